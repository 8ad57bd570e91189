#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

namespace {

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISCHR(mode)) return EntryKind::kCharDevice;
  if (S_ISFIFO(mode)) return EntryKind::kFifo;
  return EntryKind::kOther;
}

}  // namespace

EntryKind PosixSystem::entryKind(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || fstatat(at.directory(), at.name(), &status, 0) != 0) {
    return EntryKind::kMissing;
  }
  return kindOf(status.st_mode);
}

namespace {

// The name in a colon-separated database (/etc/group, /etc/passwd) whose
// third field is the number. Read directly rather than through the name
// service switch, which a statically linked program cannot load.
std::optional<std::string> nameInDatabase(const char* path, unsigned number) {
  std::optional<std::string> database = readWholeFile(path);
  if (!database) return std::nullopt;
  const std::string wanted = std::to_string(number);
  for (std::string_view line : linesOf(*database)) {
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    std::size_t third = second == std::string::npos ? second : line.find(':', second + 1);
    if (third == std::string::npos) continue;
    if (line.compare(second + 1, third - second - 1, wanted) == 0) {
      return std::string(line.substr(0, first));
    }
  }
  return std::nullopt;
}

std::string userNamed(uid_t uid) {
  return nameInDatabase("/etc/passwd", uid).value_or(std::to_string(uid));
}

std::string groupNamed(gid_t gid) {
  return nameInDatabase("/etc/group", gid).value_or(std::to_string(gid));
}

// True when this process's effective or supplementary groups hold gid.
bool inGroup(gid_t gid) {
  if (getegid() == gid) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

EntryPermissions permissionsFrom(const struct stat& status) {
  EntryPermissions permissions;
  permissions.mode = status.st_mode & 07777;
  permissions.owner = userNamed(status.st_uid);
  permissions.group = groupNamed(status.st_gid);
  permissions.inGroup = inGroup(status.st_gid);
  return permissions;
}

}  // namespace

DirectoryEntry PosixSystem::directoryEntry(const std::string& path) {
  DirectoryEntry entry;
  struct stat own {};
  AtPath at(path);
  if (!at.usable() || fstatat(at.directory(), at.name(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
    return entry;
  }
  entry.symbolicLink = S_ISLNK(own.st_mode);
  struct stat target {};
  if (!entry.symbolicLink) {
    entry.kind = kindOf(own.st_mode);
  } else if (fstatat(at.directory(), at.name(), &target, 0) == 0) {
    entry.kind = kindOf(target.st_mode);
  }
  entry.owner = userNamed(own.st_uid);
  // The kernel's rule for unlink: write and search permission on the
  // directory, and in a sticky one the entry or the directory ours (or
  // root, who has CAP_FOWNER).
  struct stat directory {};
  AtPath parent(parentDirectory(path));
  if (parent.usable() && fstatat(parent.directory(), parent.name(), &directory, 0) == 0 &&
      faccessat(parent.directory(), parent.name(), W_OK | X_OK, AT_EACCESS) == 0) {
    uid_t self = geteuid();
    entry.removable = (directory.st_mode & S_ISVTX) == 0 || self == 0 || self == own.st_uid ||
                      self == directory.st_uid;
  }
  return entry;
}

DirectoryAccess PosixSystem::directoryAccess(const std::string& path) {
  DirectoryAccess access;
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || fstatat(at.directory(), at.name(), &status, 0) != 0 ||
      !S_ISDIR(status.st_mode)) {
    return access;
  }
  static_cast<EntryPermissions&>(access) = permissionsFrom(status);
  struct statvfs room {};
  int fd = openat(at.directory(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool measured = fd >= 0 && fstatvfs(fd, &room) == 0;
  if (fd >= 0) ::close(fd);
  if (measured && (room.f_flag & ST_RDONLY) != 0) {
    access.state = DirectoryAccess::State::kReadOnly;
    return access;
  }
  if (faccessat(at.directory(), at.name(), W_OK | X_OK, AT_EACCESS) != 0) {
    access.state = errno == EROFS ? DirectoryAccess::State::kReadOnly
                                  : DirectoryAccess::State::kRefused;
    return access;
  }
  // Root may use the blocks and inodes kept back from everyone else.
  const bool root = geteuid() == 0;
  if (measured && (root ? room.f_bfree : room.f_bavail) == 0) {
    access.state = DirectoryAccess::State::kNoSpace;
  } else if (measured && room.f_files > 0 && (root ? room.f_ffree : room.f_favail) == 0) {
    access.state = DirectoryAccess::State::kNoInodes;
  } else {
    access.state = DirectoryAccess::State::kWritable;
  }
  return access;
}

std::optional<EntryPermissions> PosixSystem::permissionsOf(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || fstatat(at.directory(), at.name(), &status, 0) != 0) return std::nullopt;
  return permissionsFrom(status);
}

std::optional<std::string> PosixSystem::groupOf(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || ::fstatat(at.directory(), at.name(), &status, 0) != 0) return std::nullopt;
  return groupNamed(status.st_gid);
}

std::optional<std::string> PosixSystem::ownerOf(const std::string& path) {
  struct stat status {};
  AtPath at(path);
  if (!at.usable() || ::fstatat(at.directory(), at.name(), &status, 0) != 0) return std::nullopt;
  return userNamed(status.st_uid);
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
  return adoptForReading(fd);
}

OpenOutcome PosixSystem::adoptForReading(int fd) {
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

OpenOutcome PosixSystem::openNode(const std::string& path, NodeIdentity node,
                                  NodeAccess access) {
  // O_PATH opens nothing that the name leads to: a serial line's DTR stays
  // as it is until the node is known to be the one expected.
  AtPath at(path);
  if (!at.usable()) return OpenOutcome{-1, pathError(at.error(), path)};
  int found = ::openat(at.directory(), at.name(), O_PATH | O_CLOEXEC);
  if (found < 0) return OpenOutcome{-1, pathError(errno, path)};
  struct stat status {};
  const bool same = fstat(found, &status) == 0 &&
                    NodeIdentity{static_cast<std::uint64_t>(status.st_dev),
                                 static_cast<std::uint64_t>(status.st_ino)} == node;
  if (!same) {
    ::close(found);
    return OpenOutcome{-1, HostError::kReplaced};
  }
  int flags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  flags |= access == NodeAccess::kRead ? O_RDONLY : O_WRONLY | O_APPEND;
  // Reopened through the descriptor, never through the name again: what
  // the name leads to by now does not matter.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(found);
  int fd = ::open(byDescriptor.c_str(), flags);
  // Without /proc the name is opened once more and the node compared after
  // the open: a name changed in between is still never written to.
  if (fd < 0 && errno == ENOENT) fd = ::openat(at.directory(), at.name(), flags);
  const int error = errno;
  ::close(found);
  if (fd < 0) return OpenOutcome{-1, pathError(error, path)};
  if (fstat(fd, &status) != 0 ||
      NodeIdentity{static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino)} != node) {
    ::close(fd);
    return OpenOutcome{-1, HostError::kReplaced};
  }
  if (access == NodeAccess::kRead) return adoptForReading(fd);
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

void PosixSystem::hangUpOnClose(FileHandle handle) {
  if (isatty(handle) == 1) hangUpOnClose_.insert(handle);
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
  if (hangUpOnClose_.erase(handle) != 0) {
    // After the modes found at the open are back: whatever they said of
    // HUPCL, this close drops the line, and nothing queued holds it up.
    termios settings{};
    if (tcgetattr(handle, &settings) == 0) {
      settings.c_cflag |= HUPCL;
      tcsetattr(handle, TCSANOW, &settings);
    }
    tcflush(handle, TCOFLUSH);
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
