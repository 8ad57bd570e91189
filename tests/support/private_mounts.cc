/*
 * Gives the test process its own mount namespace and mounts things inside it. Both mounting
 * functions enter the namespace first and pass its failure on, so a caller need not call
 * enterPrivateMounts before them.
 */
#include "support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnoke::testing {

namespace {
std::string failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}
}  // namespace

std::string enterPrivateMounts() {
  // The static's initialiser runs once, so a failure is remembered too and is not tried again.
  static const std::string outcome = []() -> std::string {
    if (geteuid() != 0) return "not root: no mount namespace of the test's own";
    if (unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    // A new namespace starts with copies of the mounts that may still share events with the
    // originals; without this step a later mount could spread back.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return failed("making the mounts private");
    }
    return {};
  }();
  return outcome;
}

std::string mountEmptyDirectory(const std::string& directory) {
  if (std::string why = enterPrivateMounts(); !why.empty()) return why;
  // Mode 1777 is that of /tmp: every user may create entries, but not remove those of others.
  if (mount("varnoke-test", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    return failed(("mounting a tmpfs on " + directory).c_str());
  }
  return {};
}

std::string bindOver(const std::string& source, const std::string& target) {
  if (std::string why = enterPrivateMounts(); !why.empty()) return why;
  if (access(target.c_str(), F_OK) != 0) return failed(target.c_str());
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return failed(("binding " + source + " over " + target).c_str());
  }
  return {};
}

}  // namespace varnoke::testing
