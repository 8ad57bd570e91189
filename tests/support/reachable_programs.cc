#include "support/reachable_programs.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kEveryoneMayRun = fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec;

// The directory of the copies, removed when the process that made it ends
// (not by the children it forks, which end with _exit).
class CopyDirectory {
 public:
  CopyDirectory() {
    std::string pattern = (fs::temp_directory_path() / "varnoke-programs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no directory for the programs' copies");
    }
    path_ = pattern;
    try {
      fs::permissions(path_, kEveryoneMayRun);
      for (const char* program : {VARNOKE_PROGRAM, VARNOKE_COMMAND_PROGRAM}) copy(program);
    } catch (...) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
      throw;
    }
  }
  ~CopyDirectory() {
    if (getpid() != maker_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  CopyDirectory(const CopyDirectory&) = delete;
  CopyDirectory& operator=(const CopyDirectory&) = delete;

  // The copy of the program, made now unless it is there already.
  std::string copy(const fs::path& program) {
    fs::path copied = path_ / program.filename();
    std::error_code error;
    if (!fs::exists(copied, error)) {
      fs::copy_file(program, copied, error);
      if (!error) fs::permissions(copied, kEveryoneMayRun, error);
      if (error) {
        throw std::runtime_error("cannot copy " + program.string() + " to " + copied.string() +
                                 ": " + error.message());
      }
    }
    return copied.string();
  }

 private:
  fs::path path_;
  pid_t maker_ = getpid();
};

}  // namespace

std::string reachableCopyOf(const std::string& builtProgram) {
  static CopyDirectory directory;
  return directory.copy(builtProgram);
}

}  // namespace varnoke::testing
