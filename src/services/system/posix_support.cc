#include "services/system/posix_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "services/system/posix_at_path.h"

namespace varnoke::posix {

std::int64_t nowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec;
}

// Milliseconds left until the deadline, rounded up so that a wait never
// ends before it; 0 once it has passed.
int millisUntil(std::int64_t deadlineNanos) {
  std::int64_t left = deadlineNanos - nowNanos();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>((left + kNanosPerMilli - 1) / kNanosPerMilli,
                                                 INT_MAX));
}

std::int64_t deadlineAfterMillis(int millis) {
  return nowNanos() + std::int64_t{std::max(millis, 0)} * kNanosPerMilli;
}

void sleepNanos(std::int64_t nanos) {
  timespec span{static_cast<time_t>(nanos / kNanosPerSecond),
                static_cast<long>(nanos % kNanosPerSecond)};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

HostError fromErrno(int error) {
  switch (error) {
    case 0:
      return HostError::kNone;
    case ENOENT:
      return HostError::kNotFound;
    case ENOTDIR:
    case ELOOP:
      return HostError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return HostError::kAccessDenied;
    case EISDIR:
      return HostError::kIsDirectory;
    case ENXIO:
    case ENODEV:
      return HostError::kNoDevice;
    case EMFILE:
    case ENFILE:
      return HostError::kTooManyOpen;
    case ENOMEM:
      return HostError::kNoMemory;
    case EIO:
      return HostError::kIoError;
    case EAGAIN:  // an open refused by a lease or a mandatory lock
      return HostError::kLocked;
    default:
      return HostError::kOther;
  }
}

// The error of a read or write that failed (not EAGAIN, which is waited on).
HostError transferError(int error) {
  return error == EIO || error == EPIPE ? HostError::kIoError : fromErrno(error);
}

std::string parentDirectory(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// ENOENT says only that something is missing: a missing last component is
// kNotFound, a missing directory on the way kPathNotFound.
HostError pathError(int error, const std::string& path) {
  if (error == ENOENT) {
    struct stat parent {};
    AtPath directory(parentDirectory(path));
    if (!directory.usable() ||
        fstatat(directory.directory(), directory.name(), &parent, 0) != 0 ||
        !S_ISDIR(parent.st_mode)) {
      return HostError::kPathNotFound;
    }
  }
  return fromErrno(error);
}

void clearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool isRegular(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool sameTerminal(int a, int b) {
  struct stat first {}, second {};
  return a >= 0 && b >= 0 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
         S_ISCHR(first.st_mode) && first.st_rdev == second.st_rdev;
}

// Writes everything before the deadline. Each piece waits for the
// descriptor to be writable first, so blocking and non-blocking descriptors
// are both held to the deadline.
HostError writeBefore(int fd, std::string_view bytes, std::int64_t deadlineNanos,
                      bool nonBlocking) {
  while (!bytes.empty()) {
    if (nonBlocking) {
      // A non-blocking write takes what fits and returns: no piece needed.
      ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        continue;
      }
      if (written == 0) return HostError::kIoError;
      if (errno != EAGAIN && errno != EINTR) return transferError(errno);
    }
    pollfd ready{fd, POLLOUT, 0};
    int count = ::poll(&ready, 1, millisUntil(deadlineNanos));
    if (count < 0) {
      if (errno == EINTR) continue;
      return transferError(errno);
    }
    if (count == 0) return HostError::kTimedOut;
    if ((ready.revents & POLLNVAL) != 0) return HostError::kOther;
    if ((ready.revents & POLLOUT) == 0) return HostError::kIoError;  // POLLERR, POLLHUP
    ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kWriteChunk));
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (nowNanos() >= deadlineNanos) return HostError::kTimedOut;
    } else {
      return written == 0 ? HostError::kIoError : transferError(errno);
    }
  }
  return HostError::kNone;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char block[4096];
  for (;;) {
    ssize_t count = ::read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(block, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// A descriptor of our own for the terminal behind fd, non-blocking, so that
// neither a stalled terminal can block a write nor our O_NONBLOCK can reach
// the file description we share with the shell. -1 when it cannot be had.
int reopenNonBlocking(int fd) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Collects a launched program's output until it has ended and its output

}  // namespace varnoke::posix
