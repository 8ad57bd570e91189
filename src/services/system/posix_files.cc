#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>

#include "services/system/posix_at_path.h"
#include "services/system/posix_signals.h"
#include "services/system/posix_support.h"
#include "services/system/posix_system.h"

namespace varnoke {

using namespace posix;

namespace {

constexpr std::int64_t kDrainStepNanos = 5 * kNanosPerMilli;

// True when another process holds the open file under an exclusive lock,
// whether taken with flock or with fcntl.
bool lockedByAnother(int fd) {
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return true;
  } else {
    flock(fd, LOCK_UN);
  }
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

}  // namespace

// --- Files ---------------------------------------------------------------------------

std::string PosixSystem::currentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return ".";  // removed: it can still be used, not named
    buffer.resize(buffer.size() * 2);
  }
}

EntryKind PosixSystem::entryKind(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || fstatat(at.directory(), at.name(), &status, 0) != 0) {
    return EntryKind::kMissing;
  }
  if (S_ISREG(status.st_mode)) return EntryKind::kRegular;
  if (S_ISDIR(status.st_mode)) return EntryKind::kDirectory;
  if (S_ISCHR(status.st_mode)) return EntryKind::kCharDevice;
  if (S_ISFIFO(status.st_mode)) return EntryKind::kFifo;
  return EntryKind::kOther;
}

namespace {

// The name in a colon-separated database (/etc/group, /etc/passwd) whose
// third field is the number. Read directly rather than through the name
// service switch, which a statically linked program cannot load.
std::optional<std::string> nameInDatabase(const char* path, unsigned number) {
  std::ifstream database(path);
  std::string line;
  const std::string wanted = std::to_string(number);
  while (std::getline(database, line)) {
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    std::size_t third = second == std::string::npos ? second : line.find(':', second + 1);
    if (third == std::string::npos) continue;
    if (line.compare(second + 1, third - second - 1, wanted) == 0) return line.substr(0, first);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PosixSystem::groupOf(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || ::fstatat(at.directory(), at.name(), &status, 0) != 0) return std::nullopt;
  return nameInDatabase("/etc/group", status.st_gid).value_or(std::to_string(status.st_gid));
}

std::optional<std::string> PosixSystem::ownerOf(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || ::fstatat(at.directory(), at.name(), &status, 0) != 0) return std::nullopt;
  return nameInDatabase("/etc/passwd", status.st_uid).value_or(std::to_string(status.st_uid));
}

std::string PosixSystem::userName() { return nameInDatabase("/etc/passwd", geteuid()).value_or(""); }

std::optional<std::string> PosixSystem::symbolicLinkTarget(const std::string& path) {
  char target[PATH_MAX];
  AtPath at(path);
  if (!at.usable()) return std::nullopt;
  ssize_t length = readlinkat(at.directory(), at.name(), target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::vector<std::string>> PosixSystem::listDirectory(const std::string& path) {
  AtPath at(path);
  int fd = at.usable() ? openat(at.directory(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* directory = fd >= 0 ? fdopendir(fd) : nullptr;
  if (directory == nullptr) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(directory)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(directory);
  return names;
}

OpenOutcome PosixSystem::openForReading(const std::string& path) {
  // O_NONBLOCK: a FIFO without a writer or a serial line without carrier
  // must not hold the open.
  AtPath at(path);
  if (!at.usable()) return OpenOutcome{-1, pathError(at.error(), path)};
  int fd = ::openat(at.directory(), at.name(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return OpenOutcome{-1, pathError(errno, path)};
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    int error = errno;
    ::close(fd);
    return OpenOutcome{-1, fromErrno(error)};
  }
  if (S_ISDIR(status.st_mode)) {
    ::close(fd);
    return OpenOutcome{-1, HostError::kIsDirectory};
  }
  if (S_ISREG(status.st_mode)) {
    if (lockedByAnother(fd)) {
      ::close(fd);
      return OpenOutcome{-1, HostError::kLocked};
    }
    clearNonBlocking(fd);
    openedForReading_[fd] = true;
  } else {
    openedForReading_[fd] = false;
  }
  return OpenOutcome{fd, HostError::kNone};
}

bool PosixSystem::isCharacterDevice(FileHandle handle) {
  struct stat status {};
  return fstat(handle, &status) == 0 && S_ISCHR(status.st_mode);
}

HostError PosixSystem::setRawMode(FileHandle handle) {
  // The keyboard's own modes belong to the run's raw mode, not to a file.
  if (isatty(handle) != 1 || sameTerminal(handle, keyboard_)) return HostError::kNone;
  termios settings{};
  if (tcgetattr(handle, &settings) != 0) return HostError::kIoError;
  deviceModes_.try_emplace(handle, settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return tcsetattr(handle, TCSANOW, &settings) == 0 ? HostError::kNone : HostError::kIoError;
}

ReadOutcome PosixSystem::read(FileHandle handle, char* buffer, std::size_t size,
                              std::chrono::milliseconds timeout) {
  auto opened = openedForReading_.find(handle);
  if (opened != openedForReading_.end() ? opened->second : isRegular(handle)) {
    for (;;) {
      ssize_t got = ::read(handle, buffer, size);
      if (got >= 0) return ReadOutcome{static_cast<std::size_t>(got), HostError::kNone};
      if (errno != EINTR) return ReadOutcome{0, transferError(errno)};
    }
  }
  // A device or a FIFO: bytes that are there already are taken without a
  // wait. An end (0) is only believed after the wait below, since a FIFO
  // that no writer has opened yet reads as ended but is waited for.
  if (opened != openedForReading_.end() && gPendingSignal == 0) {
    ssize_t got = ::read(handle, buffer, size);
    if (got > 0) return ReadOutcome{static_cast<std::size_t>(got), HostError::kNone};
    if (got < 0 && errno != EINTR && errno != EAGAIN) return ReadOutcome{0, transferError(errno)};
  }
  // It may never send anything: wait for the first byte no longer than the
  // timeout. A termination request ends the wait at once (the self-pipe).
  std::int64_t deadline = deadlineAfterMillis(static_cast<int>(timeout.count()));
  for (;;) {
    if (gPendingSignal != 0) return ReadOutcome{0, HostError::kInterrupted};
    pollfd ready[2] = {{handle, POLLIN, 0}, {gWakeRead, POLLIN, 0}};
    int count = ::poll(ready, 2, millisUntil(deadline));
    if (count < 0 && errno != EINTR) return ReadOutcome{0, transferError(errno)};
    if (count == 0) return ReadOutcome{0, HostError::kTimedOut};
    if (count < 0) continue;
    if ((ready[1].revents & POLLIN) != 0) {
      drainWakePipe();
      continue;
    }
    if ((ready[0].revents & POLLNVAL) != 0) return ReadOutcome{0, HostError::kOther};
    ssize_t got = ::read(handle, buffer, size);
    if (got >= 0) return ReadOutcome{static_cast<std::size_t>(got), HostError::kNone};
    if (errno != EINTR && errno != EAGAIN) return ReadOutcome{0, transferError(errno)};
    if (nowNanos() >= deadline) return ReadOutcome{0, HostError::kTimedOut};
  }
}

OpenOutcome PosixSystem::openForWriting(const std::string& path, WriteMode mode) {
  // Only a regular file (or a missing name, which becomes one) is created
  // or truncated; a device is opened as it is.
  struct stat status {};
  AtPath at(path);
  if (!at.usable()) return OpenOutcome{-1, pathError(at.error(), path)};
  bool regularTarget =
      fstatat(at.directory(), at.name(), &status, 0) != 0 || S_ISREG(status.st_mode);
  int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (mode == WriteMode::kAppend) flags |= O_APPEND;
  if (regularTarget) flags |= O_CREAT | (mode == WriteMode::kTruncate ? O_TRUNC : 0);
  int fd = ::openat(at.directory(), at.name(), flags, 0666);
  if (fd < 0) return OpenOutcome{-1, pathError(errno, path)};
  if (isRegular(fd)) clearNonBlocking(fd);
  return OpenOutcome{fd, HostError::kNone};
}

void PosixSystem::prepareSerialLine(FileHandle handle) {
  termios settings{};
  if (isatty(handle) != 1 || tcgetattr(handle, &settings) != 0) return;
  // The output processing is the operator's again at the close; CLOCAL
  // and HUPCL stay, so that the close leaves the modem's line as it is.
  if ((settings.c_oflag & OPOST) != 0) outputProcessed_.insert(handle);
  settings.c_cflag |= CLOCAL;
  settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(handle, TCSANOW, &settings);
}

HostError PosixSystem::write(FileHandle handle, std::string_view bytes,
                             std::chrono::milliseconds timeout) {
  return writeBefore(handle, bytes, deadlineAfterMillis(static_cast<int>(timeout.count())));
}

HostError PosixSystem::drainOutput(FileHandle handle, std::chrono::milliseconds timeout) {
  if (isatty(handle) != 1) return HostError::kNone;
  std::int64_t deadline = deadlineAfterMillis(static_cast<int>(timeout.count()));
  for (;;) {
    int pending = 0;
    // Drained: nothing to discard. On a pseudo-terminal the queue reads as
    // empty at once, and a flush would throw away bytes still on their way
    // to the other side.
    if (ioctl(handle, TIOCOUTQ, &pending) != 0 || pending <= 0) return HostError::kNone;
    std::int64_t left = deadline - nowNanos();
    if (left <= 0) break;
    sleepNanos(std::min(left, kDrainStepNanos));
  }
  // Held back (flow control, XOFF): what is discarded never reached the
  // line.
  tcflush(handle, TCOFLUSH);
  return HostError::kTimedOut;
}

HostError PosixSystem::close(FileHandle handle) {
  openedForReading_.erase(handle);
  if (auto noted = deviceModes_.find(handle); noted != deviceModes_.end()) {
    tcsetattr(handle, TCSANOW, &noted->second);
    deviceModes_.erase(noted);
  }
  if (outputProcessed_.erase(handle) != 0) {
    termios settings{};
    if (tcgetattr(handle, &settings) == 0) {
      settings.c_oflag |= OPOST;
      tcsetattr(handle, TCSANOW, &settings);
    }
  }
  // On Linux the descriptor is gone even when close reports EINTR.
  if (::close(handle) == 0 || errno == EINTR) return HostError::kNone;
  return errno == EBADF ? HostError::kOther : transferError(errno);
}

HostError PosixSystem::removeFile(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable()) return pathError(at.error(), path);
  if (fstatat(at.directory(), at.name(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return pathError(errno, path);
  }
  if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return HostError::kAccessDenied;
  if (unlinkat(at.directory(), at.name(), 0) != 0) return pathError(errno, path);
  return HostError::kNone;
}

}  // namespace varnoke
