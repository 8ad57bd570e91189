// PosixSystem: file identity, process ids, exclusive creation and the locks
// that keep a device to one user at a time.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "services/system/posix_at_path.h"
#include "services/system/posix_support.h"
#include "services/system/posix_system.h"

namespace varnoke {

using namespace posix;

namespace {

FileIdentity identityFrom(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec) * kNanosPerSecond +
                          status.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(status.st_ctim.tv_sec) * kNanosPerSecond +
                          status.st_ctim.tv_nsec};
}

// The controlling terminal's device number, from /proc/self/stat (tty_nr,
// the seventh field); nullopt without one. A descriptor opened as /dev/tty
// reports /dev/tty's own number, never this one.
std::optional<dev_t> controllingTerminal() {
  std::optional<std::string> stat = readWholeFile("/proc/self/stat");
  if (!stat) return std::nullopt;
  // The command name (field 2) may hold blanks and parentheses: the fields
  // that follow begin after its last ')': the state, the parent, the
  // group, the session and tty_nr.
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view fields = std::string_view(*stat).substr(close + 1);
  long long tty = 0;
  for (int field = 0; field < 5; ++field) {
    std::size_t start = fields.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    fields.remove_prefix(start);
    std::size_t end = std::min(fields.find(' '), fields.size());
    if (field == 4) {
      auto [next, error] = std::from_chars(fields.data(), fields.data() + end, tty);
      if (error != std::errc() || next != fields.data() + end) return std::nullopt;
    }
    fields.remove_prefix(end);
  }
  if (tty == 0) return std::nullopt;
  unsigned number = static_cast<unsigned>(tty);
  return makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
}

// The state letter of a /proc stat file ('R', 'S', 'Z'...); 0 when it
// cannot be read (the thread or process is gone).
char stateIn(const std::string& statPath) {
  std::optional<std::string> stat = readWholeFile(statPath);
  if (!stat || stat->empty()) return 0;
  const std::string line = stat->substr(0, stat->find('\n'));
  // After the command name, which may hold blanks and parentheses.
  std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

// A thread that has ended and waits only to be reaped (Z), or is being
// taken away (X).
bool threadEnded(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// createExclusiveFile writes under ".varnoke.PID.NANOS" and links that into
// place. The process id of such a name; 0 for any other name.
constexpr std::string_view kTemporaryPrefix = ".varnoke.";

int temporaryOwner(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return 0;
  name.remove_prefix(kTemporaryPrefix.size());
  int pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '.') {
    return 0;
  }
  std::string_view nanos(end + 1, static_cast<std::size_t>(name.data() + name.size() - end - 1));
  if (nanos.empty() || nanos.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return pid;
}

}  // namespace

std::optional<FileIdentity> PosixSystem::identityOf(FileHandle handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0) return std::nullopt;
  return identityFrom(status);
}

std::optional<FileIdentity> PosixSystem::identityAt(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || fstatat(at.directory(), at.name(), &status, 0) != 0) return std::nullopt;
  return identityFrom(status);
}

std::optional<std::string> PosixSystem::resolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool PosixSystem::isTerminal(FileHandle handle) { return isatty(handle) == 1; }

bool PosixSystem::isConsoleTerminal(FileHandle handle) {
  struct stat status {};
  if (isatty(handle) != 1 || fstat(handle, &status) != 0) return false;
  if (status.st_rdev == makedev(5, 0)) return true;  // /dev/tty itself
  // A character device of the same number as the terminal is that terminal:
  // one look at each of our streams, the keyboard and the display.
  const int streams[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, keyboard_, display_};
  for (std::size_t i = 0; i < std::size(streams); ++i) {
    const int stream = streams[i];
    if (stream < 0 || std::find(streams, streams + i, stream) != streams + i) continue;
    struct stat other {};
    if (fstat(stream, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == status.st_rdev) {
      return true;
    }
  }
  std::optional<dev_t> controlling = controllingTerminal();
  return controlling && *controlling == status.st_rdev;
}

void PosixSystem::removeAbandonedCreations(const std::string& directory) {
  // A process killed between the write and the link left its temporary
  // file behind. One of a process that still runs is in the middle of its
  // own creation; one that names this process is an earlier process's of
  // the same id, since every call removes its own before it returns.
  std::optional<std::vector<std::string>> names = listDirectory(directory);
  if (!names) return;
  for (const std::string& name : *names) {
    int owner = temporaryOwner(name);
    if (owner == 0) continue;
    if (owner != getpid() && processState(owner) == ProcessState::kRunning) continue;
    std::string left = directory + "/" + name;
    struct stat status {};
    if (::lstat(left.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(left.c_str());
  }
}

CreateOutcome PosixSystem::createExclusiveFile(const std::string& path,
                                               std::string_view bytes) {
  // Written under a name of our own first and then linked into place, so
  // that the file never exists half written: a reader that found it empty
  // could take it for stale and remove it.
  std::string directory = parentDirectory(path);
  std::string temporary = directory + "/" + std::string(kTemporaryPrefix) +
                          std::to_string(getpid()) + "." + std::to_string(nowNanos());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  0644);
  if (fd < 0) return CreateOutcome::kRefused;
  bool written = writeBefore(fd, bytes, deadlineAfterMillis(kStreamWriteMillis)) ==
                 HostError::kNone;
  // The mode is set again past the umask: other users' programs must be
  // able to read whose lock it is.
  fchmod(fd, 0644);
  written = ::close(fd) == 0 && written;
  CreateOutcome outcome = CreateOutcome::kRefused;
  if (written) {
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      outcome = CreateOutcome::kCreated;
    } else if (errno == EEXIST) {
      outcome = CreateOutcome::kExists;
    }
  }
  ::unlink(temporary.c_str());
  return outcome;
}

int PosixSystem::processId() { return static_cast<int>(getpid()); }

int PosixSystem::parentProcessId() { return static_cast<int>(getppid()); }

ProcessState PosixSystem::processState(int pid) {
  if (pid <= 0) return ProcessState::kGone;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return ProcessState::kGone;
  // Each thread's own state: the process's stat shows only the main
  // thread's, which is Z once it has ended while the others still run.
  const std::string process = "/proc/" + std::to_string(pid);
  bool ended = false;
  if (DIR* tasks = ::opendir((process + "/task").c_str())) {
    while (dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      char state = stateIn(process + "/task/" + task->d_name + "/stat");
      if (state == 0) continue;  // that thread is gone by now
      if (!threadEnded(state)) {
        ::closedir(tasks);
        return ProcessState::kRunning;
      }
      ended = true;
    }
    ::closedir(tasks);
  }
  if (ended) return ProcessState::kEnded;
  // Reaped meanwhile, or hidden from this user (no /proc, hidepid): a
  // process that is there and cannot be looked at counts as running.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return ProcessState::kGone;
  return ProcessState::kRunning;
}

std::string PosixSystem::processName(int pid) {
  if (pid <= 0) return {};
  std::optional<std::string> comm = readWholeFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return {};
  return comm->substr(0, comm->find('\n'));
}

HostError PosixSystem::lockDevice(FileHandle handle) {
  if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? HostError::kLocked : fromErrno(errno);
  }
  struct flock record {};
  record.l_type = F_RDLCK;
  record.l_whence = SEEK_SET;
  if (fcntl(handle, F_SETLK, &record) != 0) {
    int error = errno;
    flock(handle, LOCK_UN);
    return error == EAGAIN || error == EACCES ? HostError::kLocked : fromErrno(error);
  }
  return HostError::kNone;
}

DeviceLocks PosixSystem::probeDeviceLocks(FileHandle handle) {
  DeviceLocks locks;
  // A shared flock is refused only while another open file holds an
  // exclusive one; when it is granted it is given back at once.
  if (flock(handle, LOCK_SH | LOCK_NB) == 0) {
    flock(handle, LOCK_UN);
  } else {
    locks.exclusive = errno == EWOULDBLOCK;
  }
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(handle, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    locks.recordHolder = static_cast<int>(probe.l_pid);
  }
  return locks;
}

}  // namespace varnoke
