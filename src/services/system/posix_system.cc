#include "services/system/posix_system.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "services/system/posix_signals.h"
#include "services/system/posix_support.h"

namespace varnoke {

using namespace posix;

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

}  // namespace varnoke
