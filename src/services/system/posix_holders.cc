// PosixSystem: who else has a node open or locked, read from /proc as fuser
// and lslocks read it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/system/posix_support.h"
#include "services/system/posix_system.h"

namespace varnoke {

using namespace posix;

namespace {

// The process ids under /proc, in order.
std::vector<int> processIds() {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    std::string_view name = entry->d_name;
    int pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  closedir(proc);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// True when one of the process's /dev/ptmx descriptors is the other side
// of the pseudo-terminal `device` (its fdinfo names the terminal's index).
bool farEndOf(int pid, dev_t device, const std::vector<std::string>& multiplexers) {
  constexpr unsigned kFirstSlaveMajor = 136, kLastSlaveMajor = 143;
  if (major(device) < kFirstSlaveMajor || major(device) > kLastSlaveMajor) return false;
  const unsigned index = (major(device) - kFirstSlaveMajor) * 256 + minor(device);
  constexpr std::string_view kIndex = "tty-index:";
  for (const std::string& fd : multiplexers) {
    std::optional<std::string> info =
        readWholeFile("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    if (!info) continue;
    for (std::string_view line : linesOf(*info)) {
      if (!line.starts_with(kIndex)) continue;
      line.remove_prefix(kIndex.size());
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
      unsigned value = 0;
      auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (error == std::errc() && value == index) return true;
    }
  }
  return false;
}

bool isNode(const struct stat& status, NodeIdentity node) {
  return static_cast<std::uint64_t>(status.st_dev) == node.device &&
         static_cast<std::uint64_t>(status.st_ino) == node.inode;
}

}  // namespace

NodeUsers PosixSystem::processesWithOpen(NodeIdentity node) {
  NodeUsers users;
  const int self = static_cast<int>(getpid());
  for (int pid : processIds()) {
    if (pid == self) continue;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    int fds = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
      // Gone in the meantime is no holder; refused is one not looked into.
      if (errno == EACCES || errno == EPERM) ++users.notExamined;
      continue;
    }
    DIR* listing = fdopendir(fds);
    if (listing == nullptr) {
      ::close(fds);
      continue;
    }
    std::optional<dev_t> opened;            // the device, when the process has the node open
    std::vector<std::string> multiplexers;  // its descriptors of /dev/ptmx
    while (dirent* entry = readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      // Following the descriptor's link reaches the open file itself,
      // without opening it.
      struct stat status {};
      if (fstatat(dirfd(listing), entry->d_name, &status, 0) != 0) continue;
      if (isNode(status, node)) opened = status.st_rdev;
      if (S_ISCHR(status.st_mode) && status.st_rdev == makedev(5, 2)) {
        multiplexers.push_back(entry->d_name);
      }
    }
    closedir(listing);
    if (opened && !farEndOf(pid, *opened, multiplexers)) users.pids.push_back(pid);
  }
  return users;
}

std::vector<int> PosixSystem::lockHoldersOf(NodeIdentity node) {
  // "1: FLOCK  ADVISORY  WRITE 1234 00:05:88 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  std::vector<int> holders;
  std::optional<std::string> table = readWholeFile("/proc/locks");
  if (!table) return holders;
  const dev_t device = static_cast<dev_t>(node.device);
  const int self = static_cast<int>(getpid());
  for (std::string_view line : linesOf(*table)) {
    const std::string fields(line);
    char kind[16] = {};
    long pid = 0;
    unsigned fileMajor = 0, fileMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(fields.c_str(), "%*s %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &fileMajor,
                    &fileMinor, &inode) != 5 ||
        std::string_view(kind) == "->") {
      continue;
    }
    if (fileMajor != major(device) || fileMinor != minor(device) || inode != node.inode) continue;
    // An open file description's lock names no process (-1).
    if (pid <= 0 || pid == self) continue;
    if (std::find(holders.begin(), holders.end(), pid) == holders.end()) {
      holders.push_back(static_cast<int>(pid));
    }
  }
  return holders;
}

}  // namespace varnoke
