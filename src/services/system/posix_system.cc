#include "services/system/posix_system.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "services/system/posix_signals.h"
#include "services/system/posix_support.h"
#include "services/system/terminal_type.h"

namespace varnoke {

using namespace posix;

// --- Construction ------------------------------------------------------------------

PosixSystem::PosixSystem() {
  standardInputIsConsole_ = isatty(STDIN_FILENO) == 1;
  standardOutputIsConsole_ = isatty(STDOUT_FILENO) == 1;
  // A terminal type that cannot address the cursor (TERM=dumb) is no
  // display: the standard output gets plain lines, as when redirected.
  const char* type = std::getenv("TERM");
  const bool fullScreen = terminalAddressesCursor(
      type == nullptr ? "" : type,
      terminfoDirectories(std::getenv("TERMINFO"), std::getenv("HOME"),
                          std::getenv("TERMINFO_DIRS")));
  if (!fullScreen) standardOutputIsConsole_ = false;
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
  } else if (int tty = fullScreen ? ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                                  : -1;
             tty >= 0) {
    display_ = tty;
    owned_.push_back(tty);
  }
  noteFaultDisplay(display_);
  setUpKeyWait();
  noteDisplayMode();
}

PosixSystem::PosixSystem(const Terminals& terminals)
    : keyboard_(terminals.keyboard),
      display_(terminals.display),
      standardOutput_(terminals.standardOutput),
      standardOutputIsConsole_(terminals.standardOutputIsConsole),
      standardInputIsConsole_(terminals.standardInputIsConsole) {
  noteFaultDisplay(display_);
  setUpKeyWait();
  noteDisplayMode();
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

void PosixSystem::noteDisplayMode() {
  int flags = display_ >= 0 ? fcntl(display_, F_GETFL) : -1;
  displayNonBlocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// One epoll for every wait, the signals brought in by the self-pipe, so that
// neither a key typed before a wait nor a signal that arrives just before it
// is missed or spun on.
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
  // The timer is set only when the deadline changes: a pause that is woken
  // again and again (watched input) re-arms nothing.
  bool armed = deadlineTimer_ >= 0;
  if (armed && armedDeadline_ != deadlineNanos) {
    itimerspec timer{};
    if (deadlineNanos) {
      timer.it_value = {static_cast<time_t>(*deadlineNanos / kNanosPerSecond),
                        static_cast<long>(*deadlineNanos % kNanosPerSecond)};
    }
    armed = timerfd_settime(deadlineTimer_, TFD_TIMER_ABSTIME, &timer, nullptr) == 0;
    // When the setting failed the timer's state is unknown: set it next time.
    armedDeadline_ = armed ? deadlineNanos : std::optional<std::int64_t>(-1);
  }
  if (!armed) {
    return epoll_wait(keyWait_, events, capacity,
                      deadlineNanos ? millisUntil(*deadlineNanos) : -1);
  }
  int count = epoll_wait(keyWait_, events, capacity, -1);
  int waitError = errno;
  for (int i = 0; i < count; ++i) {
    if (events[i].data.fd == deadlineTimer_) {
      std::uint64_t expirations = 0;
      if (::read(deadlineTimer_, &expirations, sizeof expirations) < 0) {
        // Taken already: nothing to do.
      }
    }
  }
  errno = waitError;  // the caller looks at the wait's own error
  return count;
}

// --- Watched device ----------------------------------------------------------------

void PosixSystem::watchInput(FileHandle handle) {
  unwatch();
  if (handle < 0 || handle == keyboard_ || keyWait_ < 0) return;
  // Level-triggered: what one wake-up leaves (more than its bounded read)
  // wakes the next wait at once.
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = handle;
  // epoll refuses regular files, which are never "waiting": not watched.
  if (epoll_ctl(keyWait_, EPOLL_CTL_ADD, handle, &event) != 0) return;
  watched_ = handle;
  int flags = fcntl(handle, F_GETFL);
  watchNonBlocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

void PosixSystem::unwatch() {
  if (watched_ < 0) return;
  if (!watchResting_) epoll_ctl(keyWait_, EPOLL_CTL_DEL, watched_, nullptr);
  watched_ = -1;
  watchResting_ = false;
}

std::string PosixSystem::takeWatchedInput() {
  watchedFresh_ = false;
  return std::exchange(watchedBytes_, std::string());
}

void PosixSystem::takeInWatched() {
  if (watched_ < 0) return;
  if (!watchNonBlocking_) {
    pollfd ready{watched_, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 0) return;  // a read would block
  }
  char bytes[kWatchedInputCapacity];
  ssize_t got = ::read(watched_, bytes, sizeof bytes);
  if (got > 0) {
    watchedBytes_.append(bytes, static_cast<std::size_t>(got));
    if (watchedBytes_.size() > kWatchedInputCapacity) {
      watchedBytes_.erase(0, watchedBytes_.size() - kWatchedInputCapacity);
    }
    watchedFresh_ = true;
    // A device that sends line after line would wake the wait for each:
    // it rests out of the wait a moment instead, and what came meanwhile is
    // read when the rest ends. Keys and signals still wake the wait at once.
    if (watchResting_ || epoll_ctl(keyWait_, EPOLL_CTL_DEL, watched_, nullptr) == 0) {
      watchResting_ = true;
      watchRestsUntil_ = nowNanos() + kWatchRestNanos;
    }
    return;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
    // Nothing came during the rest: back into the wait.
    if (watchResting_) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = watched_;
      watchResting_ = false;
      if (epoll_ctl(keyWait_, EPOLL_CTL_ADD, watched_, &event) != 0) unwatch();
    }
    return;
  }
  // End of data, a hang-up (EIO on a terminal) or a failure: never spun on.
  unwatch();
}

void PosixSystem::endWatchRest() {
  if (watchResting_ && nowNanos() >= watchRestsUntil_) takeInWatched();
}

std::optional<std::int64_t> PosixSystem::wakeFor(std::optional<std::int64_t> deadlineNanos) {
  if (!watchResting_) return deadlineNanos;
  return deadlineNanos ? std::min(*deadlineNanos, watchRestsUntil_) : watchRestsUntil_;
}

// --- The shared wait ---------------------------------------------------------------

WaitOutcome PosixSystem::awaitEvents(int baseline, std::optional<std::int64_t> deadlineNanos,
                                     WaitFor what) {
  const bool keys = what != WaitFor::kDeadline && keyboard_ >= 0;
  for (;;) {
    endWatchRest();
    if (gPendingSignal != 0) return WaitOutcome::kTerminationRequest;
    if (what == WaitFor::kAnything) {
      if (takeRedraw()) return WaitOutcome::kRedraw;
      if (watchedFresh_) {
        watchedFresh_ = false;
        return WaitOutcome::kWatchedInput;
      }
    }
    if (keys) {
      int queued = 0;
      if (ioctl(keyboard_, FIONREAD, &queued) != 0) return WaitOutcome::kKeyboardGone;
      if (queued > baseline) return WaitOutcome::kKey;
    }
    if (deadlineNanos && nowNanos() >= *deadlineNanos) return WaitOutcome::kDeadline;
    if (!deadlineNanos && (what == WaitFor::kDeadline || keyboard_ < 0)) {
      return WaitOutcome::kKeyboardGone;
    }
    if (keyWait_ < 0) {
      // No epoll to be had: the self-pipe alone, by ppoll.
      pollfd wake{gWakeRead, POLLIN, 0};
      int millis = deadlineNanos ? millisUntil(*deadlineNanos) : -1;
      if (::poll(&wake, gWakeRead >= 0 ? 1 : 0, millis) > 0) drainWakePipe();
      continue;
    }
    epoll_event events[4];
    int count = waitForEvents(wakeFor(deadlineNanos), events, 4);
    if (count < 0) {
      if (errno == EINTR) continue;
      return keys ? WaitOutcome::kKeyboardGone : WaitOutcome::kDeadline;
    }
    for (int i = 0; i < count; ++i) {
      int fd = events[i].data.fd;
      if (fd == gWakeRead) {
        drainWakePipe();
      } else if (fd == watched_) {
        takeInWatched();
      } else if (fd == keyboard_ && keys &&
                 (events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
        // A terminal that closes sends its SIGHUP before the wait sees the
        // hang-up: the request comes first.
        return gPendingSignal != 0 ? WaitOutcome::kTerminationRequest
                                   : WaitOutcome::kKeyboardGone;
      } else if (fd == keyboard_ && keys && baseline == 0 &&
                 (events[i].events & EPOLLIN) != 0 && gPendingSignal == 0) {
        // The queue was empty and holds bytes now: a key, told without
        // FIONREAD, which would wait for the terminal's lock that the
        // delivery of the key still holds as it wakes this wait.
        return WaitOutcome::kKey;
      }
    }
  }
}

// --- Clock -----------------------------------------------------------------------

std::chrono::nanoseconds PosixSystem::monotonicNanos() {
  return std::chrono::nanoseconds(nowNanos());
}

void PosixSystem::sleepUntil(std::chrono::nanoseconds deadline) {
  awaitEvents(0, deadline.count(), WaitFor::kDeadline);
}

}  // namespace varnoke
