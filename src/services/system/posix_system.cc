#include "services/system/posix_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "services/system/key_sequence.h"

extern char** environ;

namespace varnoke {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;
// A terminal that takes no output (stopped by XOFF, a pseudo-terminal whose
// reader is gone) must not hold the run for long: display and standard
// output writes give up after this.
constexpr int kStreamWriteMillis = 2000;
// The rest of a key's escape sequence comes within this of its first byte.
constexpr std::int64_t kKeySequenceNanos = 30 * kNanosPerMilli;
constexpr std::int64_t kDrainStepNanos = 5 * kNanosPerMilli;
// After a launched program has ended, a program it left behind may still
// hold its output pipe open; its output is taken for this long at most.
constexpr std::int64_t kOrphanOutputNanos = 200 * kNanosPerMilli;
// Without pidfds, how often a launch with captured output looks for the end.
constexpr int kChildCheckMillis = 50;
// Writes go in pieces no larger than a pipe or a terminal takes at once
// once poll says it is writable, so that a write on a blocking descriptor
// does not block past the bound either.
constexpr std::size_t kWriteChunk = 512;

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Everything whose handling this process changes, set back to the default
// in launched programs.
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH,
                                   SIGPIPE, SIGFPE,  SIGSEGV, SIGBUS};

// --- State shared with the signal handlers -----------------------------------

volatile sig_atomic_t gPendingSignal = 0;
volatile sig_atomic_t gDisplayResized = 0;
int gWakeRead = -1;  // the self-pipe: a byte per termination request
int gWakeWrite = -1;

std::atomic<const PosixSystem::NotedModes*> gFaultModes{nullptr};
std::atomic<int> gFaultDisplay{-1};
constexpr std::size_t kFaultTextCapacity = 512;
char gDivideText[kFaultTextCapacity];
std::size_t gDivideLength = 0;
char gStackText[kFaultTextCapacity];
std::size_t gStackLength = 0;
// The memory-fault handler runs here, since a stack overflow leaves no room
// on the ordinary stack.
alignas(16) char gFaultStack[64 * 1024];

void createWakePipe() {
  if (gWakeRead >= 0) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
  }
}

void drainWakePipe() {
  char bytes[64];
  while (gWakeRead >= 0 && ::read(gWakeRead, bytes, sizeof bytes) > 0) {
  }
}

void noteTermination(int signal) {
  int savedErrno = errno;
  // The first request is the one the process ends by. The termination
  // signals are masked while this runs, so the test and set are one step.
  if (gPendingSignal == 0) gPendingSignal = signal;
  if (gWakeWrite >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(gWakeWrite, &byte, 1);
  }
  errno = savedErrno;
}

void noteResize(int) { gDisplayResized = 1; }

void putBackModes(const PosixSystem::NotedModes* modes) {
  if (modes != nullptr && modes->noted) tcsetattr(modes->terminal, TCSANOW, &modes->settings);
}

// Async-signal-safe: a bounded write for the fault handlers.
void writeInHandler(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, kStreamWriteMillis) <= 0) return;
    ssize_t count = ::write(fd, data, std::min(size, kWriteChunk));
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

[[noreturn]] void reportFault(const char* text, std::size_t length) {
  writeInHandler(STDOUT_FILENO, text, length);
  putBackModes(gFaultModes.load());
  static constexpr char kResetDisplay[] = "\x1b[0m\x1b[?25h";
  if (int display = gFaultDisplay.load(); display >= 0) {
    writeInHandler(display, kResetDisplay, sizeof kResetDisplay - 1);
  }
  _exit(255);
}

void onDivideFault(int) { reportFault(gDivideText, gDivideLength); }
void onMemoryFault(int) { reportFault(gStackText, gStackLength); }

// --- Time ----------------------------------------------------------------------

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

// --- Errors ----------------------------------------------------------------------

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
    std::string directory = parentDirectory(path);
    if (::stat(directory.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
      return HostError::kPathNotFound;
    }
  }
  return fromErrno(error);
}

LaunchOutcome spawnError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return LaunchOutcome::kNotFound;
    case ENOMEM:
    case EAGAIN:
      return LaunchOutcome::kNoResources;
    default:  // EACCES, ENOEXEC, EPERM, EISDIR, ETXTBSY, ...
      return LaunchOutcome::kNotExecutable;
  }
}

// --- Files ----------------------------------------------------------------------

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
HostError writeBefore(int fd, std::string_view bytes, std::int64_t deadlineNanos) {
  while (!bytes.empty()) {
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

// A descriptor of our own for the terminal behind fd, non-blocking, so that
// neither a stalled terminal can block a write nor our O_NONBLOCK can reach
// the file description we share with the shell. -1 when it cannot be had.
int reopenNonBlocking(int fd) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Collects a launched program's output until it has ended and its output
// pipe is closed, or a little after its end when something else holds it.
void collectOutput(pid_t child, int output,
                   const std::function<void(std::string_view)>& onOutput) {
  // Readable once the child has ended. (Called by number: the header of
  // this call lacks C linkage in some C libraries.)
  struct ChildEnd {
    int fd;
    ~ChildEnd() {
      if (fd >= 0) ::close(fd);
    }
  } childEnd{static_cast<int>(syscall(SYS_pidfd_open, child, 0))};
  pollfd watched[3] = {{output, POLLIN, 0}, {gWakeRead, POLLIN, 0}, {childEnd.fd, POLLIN, 0}};
  std::optional<std::int64_t> giveUpAt;
  char bytes[4096];
  for (;;) {
    int timeout = giveUpAt ? millisUntil(*giveUpAt) : childEnd.fd < 0 ? kChildCheckMillis : -1;
    int count = ::poll(watched, 3, timeout);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A termination request is noted by its handler and acted on at the
    // next wait; the pipe byte only woke us.
    if ((watched[1].revents & POLLIN) != 0) drainWakePipe();
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::read(output, bytes, sizeof bytes);
      if (got > 0) {
        onOutput(std::string_view(bytes, static_cast<std::size_t>(got)));
        continue;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) return;
    }
    if (!giveUpAt) {
      siginfo_t info{};
      bool ended = childEnd.fd >= 0
                       ? (watched[2].revents & POLLIN) != 0
                       : waitid(P_PID, static_cast<id_t>(child), &info,
                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                             info.si_pid == child;
      if (ended) {
        giveUpAt = nowNanos() + kOrphanOutputNanos;
        watched[2].fd = -1;
      }
    } else if (nowNanos() >= *giveUpAt) {
      return;
    }
  }
}

}  // namespace

// --- Construction ------------------------------------------------------------------

PosixSystem::PosixSystem() {
  standardInputIsConsole_ = isatty(STDIN_FILENO) == 1;
  standardOutputIsConsole_ = isatty(STDOUT_FILENO) == 1;
  if (standardInputIsConsole_) {
    keyboard_ = STDIN_FILENO;
  } else if (int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
    keyboard_ = tty;
    owned_.push_back(tty);
  }
  if (standardOutputIsConsole_) {
    int own = reopenNonBlocking(STDOUT_FILENO);
    if (own >= 0) owned_.push_back(own);
    display_ = own >= 0 ? own : STDOUT_FILENO;
    standardOutput_ = display_;  // the same terminal
  } else if (int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
             tty >= 0) {
    display_ = tty;
    owned_.push_back(tty);
  }
  gFaultDisplay.store(display_);
  setUpKeyWait();
}

PosixSystem::PosixSystem(const Terminals& terminals)
    : keyboard_(terminals.keyboard),
      display_(terminals.display),
      standardOutput_(terminals.standardOutput),
      standardOutputIsConsole_(terminals.standardOutputIsConsole),
      standardInputIsConsole_(terminals.standardInputIsConsole) {
  gFaultDisplay.store(display_);
  setUpKeyWait();
}

PosixSystem::~PosixSystem() {
  restoreTerminalModes();
  const NotedModes* ours = &modes_;
  gFaultModes.compare_exchange_strong(ours, nullptr);
  int display = display_;
  gFaultDisplay.compare_exchange_strong(display, -1);
  if (keyWait_ >= 0) ::close(keyWait_);
  if (deadlineTimer_ >= 0) ::close(deadlineTimer_);
  for (int fd : owned_) ::close(fd);
}

void PosixSystem::setUpKeyWait() {
  createWakePipe();
  keyWait_ = epoll_create1(EPOLL_CLOEXEC);
  if (keyWait_ < 0) return;
  auto watch = [this](int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    epoll_ctl(keyWait_, EPOLL_CTL_ADD, fd, &event);
  };
  if (gWakeRead >= 0) watch(gWakeRead, EPOLLIN);
  // Deadlines come from a timer rather than the wait's own timeout, which
  // the kernel may let run late by a thousandth of its length.
  deadlineTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (deadlineTimer_ >= 0) watch(deadlineTimer_, EPOLLIN);
  // Edge-triggered: a wake-up means new bytes arrived, so keys that were
  // already waiting do not wake the wait again and again.
  if (keyboard_ >= 0) watch(keyboard_, EPOLLIN | EPOLLET | EPOLLRDHUP);
}

int PosixSystem::waitForEvents(std::optional<std::int64_t> deadlineNanos,
                               ::epoll_event* events, int capacity) {
  itimerspec timer{};
  if (deadlineNanos) {
    timer.it_value = {static_cast<time_t>(*deadlineNanos / kNanosPerSecond),
                      static_cast<long>(*deadlineNanos % kNanosPerSecond)};
  }
  if (deadlineTimer_ < 0 ||
      timerfd_settime(deadlineTimer_, TFD_TIMER_ABSTIME, &timer, nullptr) != 0) {
    return epoll_wait(keyWait_, events, capacity,
                      deadlineNanos ? millisUntil(*deadlineNanos) : -1);
  }
  int count = epoll_wait(keyWait_, events, capacity, -1);
  int waitError = errno;
  std::uint64_t expirations = 0;
  if (::read(deadlineTimer_, &expirations, sizeof expirations) < 0) {
    // Not expired: nothing to take.
  }
  errno = waitError;  // the caller looks at the wait's own error
  return count;
}

// --- Clock -----------------------------------------------------------------------

std::int64_t PosixSystem::monotonicNanos() { return nowNanos(); }

bool PosixSystem::sleepWatchingSignals(std::int64_t deadlineNanos) {
  for (;;) {
    if (gPendingSignal != 0) return false;
    std::int64_t left = deadlineNanos - nowNanos();
    if (left <= 0) return true;
    // The self-pipe rather than EINTR: a signal that comes just before the
    // sleep starts still ends it.
    if (keyWait_ >= 0) {
      epoll_event events[3];
      int count = waitForEvents(deadlineNanos, events, 3);
      for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == gWakeRead) drainWakePipe();
      }
      continue;
    }
    timespec span{static_cast<time_t>(left / kNanosPerSecond),
                  static_cast<long>(left % kNanosPerSecond)};
    pollfd wake{gWakeRead, POLLIN, 0};
    if (::ppoll(&wake, gWakeRead >= 0 ? 1 : 0, &span, nullptr) > 0) drainWakePipe();
  }
}

void PosixSystem::sleepUntil(std::int64_t deadlineNanos) {
  sleepWatchingSignals(deadlineNanos);
}

// --- Keyboard ----------------------------------------------------------------------

int PosixSystem::queuedKeyBytes() {
  int queued = 0;
  if (keyboard_ < 0 || ioctl(keyboard_, FIONREAD, &queued) != 0) return 0;
  return queued;
}

WaitOutcome PosixSystem::waitForKey(int baseline,
                                    std::optional<std::int64_t> deadlineNanos) {
  if (keyboard_ < 0) {
    if (!deadlineNanos) {
      return gPendingSignal != 0 ? WaitOutcome::kTerminationRequest : WaitOutcome::kKeyboardGone;
    }
    return sleepWatchingSignals(*deadlineNanos) ? WaitOutcome::kDeadline
                                                : WaitOutcome::kTerminationRequest;
  }
  for (;;) {
    if (gPendingSignal != 0) return WaitOutcome::kTerminationRequest;
    int queued = 0;
    if (ioctl(keyboard_, FIONREAD, &queued) != 0) return WaitOutcome::kKeyboardGone;
    if (queued > baseline) return WaitOutcome::kKey;
    if (deadlineNanos && nowNanos() >= *deadlineNanos) return WaitOutcome::kDeadline;
    epoll_event events[3];
    int count = waitForEvents(deadlineNanos, events, 3);
    if (count < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::kKeyboardGone;
    }
    for (int i = 0; i < count; ++i) {
      if (events[i].data.fd == gWakeRead) {
        drainWakePipe();
      } else if ((events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
        // A terminal that closes sends its SIGHUP before the wait sees the
        // hang-up: the request comes first.
        return gPendingSignal != 0 ? WaitOutcome::kTerminationRequest
                                   : WaitOutcome::kKeyboardGone;
      }
    }
  }
}

void PosixSystem::discardTypedKeys() {
  if (keyboard_ >= 0) tcflush(keyboard_, TCIFLUSH);
}

bool PosixSystem::readKeyByte(std::optional<std::int64_t> deadlineNanos, char& byte) {
  for (;;) {
    // The read follows a key in the queue, so it does not block.
    if (waitForKey(0, deadlineNanos) != WaitOutcome::kKey) return false;
    ssize_t count = ::read(keyboard_, &byte, 1);
    if (count == 1) return true;
    if (count < 0 && errno == EINTR) continue;
    return false;  // end of file, or the terminal hung up
  }
}

bool PosixSystem::readOneKey() {
  // A process outside the terminal's foreground group would be stopped by
  // the read (SIGTTIN) rather than get a key.
  if (keyboard_ < 0 || !ownsTerminal()) return false;
  std::string key(1, '\0');
  if (!readKeyByte(std::nullopt, key[0])) return false;
  std::int64_t restBy = nowNanos() + kKeySequenceNanos;
  char byte = 0;
  while (keyByteLength(key) == 0 && readKeyByte(restBy, byte)) key += byte;
  return gPendingSignal == 0;
}

// --- Terminal modes -------------------------------------------------------------------

bool PosixSystem::ownsTerminal() {
  return keyboard_ >= 0 && tcgetpgrp(keyboard_) == getpgrp();
}

void PosixSystem::enterRawMode() {
  if (keyboard_ < 0 || !ownsTerminal()) return;
  if (!modes_.noted) {
    if (tcgetattr(keyboard_, &modes_.settings) != 0) return;
    modes_.terminal = keyboard_;
    // The settings are whole before a signal handler can see them noted.
    std::atomic_signal_fence(std::memory_order_release);
    modes_.noted = true;
    gFaultModes.store(&modes_);
  }
  termios raw = modes_.settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(keyboard_, TCSANOW, &raw);
}

void PosixSystem::restoreTerminalModes() { putBackModes(&modes_); }

// --- Display and standard streams -----------------------------------------------------

void PosixSystem::writeDisplay(std::string_view bytes) {
  if (display_ >= 0) writeBefore(display_, bytes, deadlineAfterMillis(kStreamWriteMillis));
}

std::optional<TerminalSize> PosixSystem::displaySize() {
  winsize size{};
  if (display_ < 0 || ioctl(display_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
      size.ws_col == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_row, size.ws_col};
}

bool PosixSystem::takeDisplayResized() {
  if (gDisplayResized == 0) return false;
  gDisplayResized = 0;
  return true;
}

void PosixSystem::writeStandardOutput(std::string_view bytes) {
  writeBefore(standardOutput_, bytes, deadlineAfterMillis(kStreamWriteMillis));
}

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
  if (::stat(path.c_str(), &status) != 0) return EntryKind::kMissing;
  if (S_ISREG(status.st_mode)) return EntryKind::kRegular;
  if (S_ISDIR(status.st_mode)) return EntryKind::kDirectory;
  if (S_ISCHR(status.st_mode)) return EntryKind::kCharDevice;
  if (S_ISFIFO(status.st_mode)) return EntryKind::kFifo;
  return EntryKind::kOther;
}

std::optional<std::string> PosixSystem::symbolicLinkTarget(const std::string& path) {
  char target[PATH_MAX];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::vector<std::string>> PosixSystem::listDirectory(const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return std::nullopt;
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
  int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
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
    readAhead_[fd] = ReadAhead{};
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
                              int timeoutMillis) {
  if (auto ahead = readAhead_.find(handle); ahead != readAhead_.end()) {
    constexpr std::size_t kReadAheadBytes = 64 * 1024;
    ReadAhead& file = ahead->second;
    if (file.position == file.bytes.size()) {
      file.bytes.resize(kReadAheadBytes);
      file.position = 0;
      for (;;) {
        ssize_t got = ::read(handle, file.bytes.data(), file.bytes.size());
        if (got >= 0) {
          file.bytes.resize(static_cast<std::size_t>(got));
          break;
        }
        if (errno != EINTR) {
          file.bytes.clear();
          return ReadOutcome{0, transferError(errno)};
        }
      }
    }
    std::size_t count = std::min(size, file.bytes.size() - file.position);
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return ReadOutcome{count, HostError::kNone};
  }
  if (!isRegular(handle)) {
    // A device or a FIFO may never send anything: wait for the first byte
    // no longer than the timeout.
    std::int64_t deadline = deadlineAfterMillis(timeoutMillis);
    for (;;) {
      pollfd ready{handle, POLLIN, 0};
      int count = ::poll(&ready, 1, millisUntil(deadline));
      if (count < 0 && errno != EINTR) return ReadOutcome{0, transferError(errno)};
      if (count == 0) return ReadOutcome{0, HostError::kTimedOut};
      if (count < 0) continue;
      if ((ready.revents & POLLNVAL) != 0) return ReadOutcome{0, HostError::kOther};
      ssize_t got = ::read(handle, buffer, size);
      if (got >= 0) return ReadOutcome{static_cast<std::size_t>(got), HostError::kNone};
      if (errno != EINTR && errno != EAGAIN) return ReadOutcome{0, transferError(errno)};
      if (nowNanos() >= deadline) return ReadOutcome{0, HostError::kTimedOut};
    }
  }
  for (;;) {
    ssize_t got = ::read(handle, buffer, size);
    if (got >= 0) return ReadOutcome{static_cast<std::size_t>(got), HostError::kNone};
    if (errno != EINTR) return ReadOutcome{0, transferError(errno)};
  }
}

OpenOutcome PosixSystem::openForWriting(const std::string& path, WriteMode mode) {
  // Only a regular file (or a missing name, which becomes one) is created
  // or truncated; a device is opened as it is.
  struct stat status {};
  bool regularTarget = ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
  int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (mode == WriteMode::kAppend) flags |= O_APPEND;
  if (regularTarget) flags |= O_CREAT | (mode == WriteMode::kTruncate ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return OpenOutcome{-1, pathError(errno, path)};
  if (isRegular(fd)) clearNonBlocking(fd);
  return OpenOutcome{fd, HostError::kNone};
}

void PosixSystem::prepareSerialLine(FileHandle handle) {
  termios settings{};
  if (isatty(handle) != 1 || tcgetattr(handle, &settings) != 0) return;
  settings.c_cflag |= CLOCAL;
  settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tcsetattr(handle, TCSANOW, &settings);
}

HostError PosixSystem::write(FileHandle handle, std::string_view bytes, int timeoutMillis) {
  return writeBefore(handle, bytes, deadlineAfterMillis(timeoutMillis));
}

void PosixSystem::drainOutput(FileHandle handle, int timeoutMillis) {
  if (isatty(handle) != 1) return;
  std::int64_t deadline = deadlineAfterMillis(timeoutMillis);
  for (;;) {
    int pending = 0;
    // Drained: nothing to discard. On a pseudo-terminal the queue reads as
    // empty at once, and a flush would throw away bytes still on their way
    // to the other side.
    if (ioctl(handle, TIOCOUTQ, &pending) != 0 || pending <= 0) return;
    std::int64_t left = deadline - nowNanos();
    if (left <= 0) break;
    sleepNanos(std::min(left, kDrainStepNanos));
  }
  tcflush(handle, TCOFLUSH);
}

HostError PosixSystem::close(FileHandle handle) {
  readAhead_.erase(handle);
  if (auto noted = deviceModes_.find(handle); noted != deviceModes_.end()) {
    tcsetattr(handle, TCSANOW, &noted->second);
    deviceModes_.erase(noted);
  }
  // On Linux the descriptor is gone even when close reports EINTR.
  if (::close(handle) == 0 || errno == EINTR) return HostError::kNone;
  return errno == EBADF ? HostError::kOther : transferError(errno);
}

HostError PosixSystem::removeFile(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return pathError(errno, path);
  if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return HostError::kAccessDenied;
  if (unlink(path.c_str()) != 0) return pathError(errno, path);
  return HostError::kNone;
}

// --- Processes and environment ---------------------------------------------------------

std::vector<std::string> PosixSystem::environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::string PosixSystem::programDirectory() {
  std::string target(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
  if (length <= 0) return ".";
  target.resize(static_cast<std::size_t>(length));
  return parentDirectory(target);
}

LaunchOutcome PosixSystem::launch(const LaunchRequest& request,
                                  const std::function<void(std::string_view)>& onOutput) {
  std::vector<char*> argv{const_cast<char*>(request.program.c_str())};
  for (const std::string& argument : request.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : request.environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : kHandledSignals) sigaddset(&defaults, signal);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int output[2] = {-1, -1};
  if (request.captureOutput) {
    if (pipe2(output, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      return LaunchOutcome::kNoResources;  // no descriptors or memory left
    }
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  }

  // As system(3) does: the terminal's interrupt and quit keys reach the
  // program, not us, while it runs.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction interruptBefore {}, quitBefore {};
  sigaction(SIGINT, &ignore, &interruptBefore);
  sigaction(SIGQUIT, &ignore, &quitBefore);

  pid_t child = -1;
  int error = posix_spawn(&child, request.program.c_str(), &actions, &attributes, argv.data(),
                          envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (output[1] >= 0) ::close(output[1]);
  if (error == 0) {
    if (output[0] >= 0) collectOutput(child, output[0], onOutput);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (output[0] >= 0) ::close(output[0]);
  sigaction(SIGINT, &interruptBefore, nullptr);
  sigaction(SIGQUIT, &quitBefore, nullptr);
  return error == 0 ? LaunchOutcome::kRan : spawnError(error);
}

// --- Termination -------------------------------------------------------------------------

void PosixSystem::installSignalHandling() {
  createWakePipe();
  struct sigaction note {};
  note.sa_handler = noteTermination;
  sigemptyset(&note.sa_mask);
  for (int signal : kTerminationSignals) sigaddset(&note.sa_mask, signal);
  note.sa_flags = SA_RESTART;
  for (int signal : kTerminationSignals) sigaction(signal, &note, nullptr);

  struct sigaction resize {};
  resize.sa_handler = noteResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int PosixSystem::pendingTerminationSignal() { return gPendingSignal; }

void PosixSystem::installFaultReports(std::string_view divideByZeroText,
                                      std::string_view stackOverflowText) {
  gDivideLength = std::min(divideByZeroText.size(), kFaultTextCapacity);
  std::memcpy(gDivideText, divideByZeroText.data(), gDivideLength);
  gStackLength = std::min(stackOverflowText.size(), kFaultTextCapacity);
  std::memcpy(gStackText, stackOverflowText.data(), gStackLength);

  stack_t faultStack{};
  faultStack.ss_sp = gFaultStack;
  faultStack.ss_size = sizeof gFaultStack;
  sigaltstack(&faultStack, nullptr);

  // SA_RESETHAND: a fault inside the handler ends the process by the
  // signal instead of looping.
  struct sigaction fault {};
  sigemptyset(&fault.sa_mask);
  fault.sa_flags = SA_ONSTACK | SA_RESETHAND;
  fault.sa_handler = onDivideFault;
  sigaction(SIGFPE, &fault, nullptr);
  fault.sa_handler = onMemoryFault;
  sigaction(SIGSEGV, &fault, nullptr);
  sigaction(SIGBUS, &fault, nullptr);
}

void PosixSystem::endBySignal(int signal) {
  restoreTerminalModes();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // a signal whose default is not to end the process
}

void PosixSystem::exitProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace varnoke
