#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "services/system/key_sequence.h"
#include "services/system/posix_signals.h"
#include "services/system/posix_support.h"
#include "services/system/posix_system.h"

namespace varnoke {

using namespace posix;

namespace {
// The rest of a key's escape sequence comes within this of its first byte.
constexpr std::int64_t kKeySequenceNanos = 30 * kNanosPerMilli;
}  // namespace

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
  if (display_ < 0 || displayGivenUp_) return;
  // A terminal whose output is stopped takes nothing: after one bounded
  // wait it is given up, or every console operation would wait again.
  if (writeBefore(display_, bytes, deadlineAfterMillis(kStreamWriteMillis)) ==
      HostError::kTimedOut) {
    displayGivenUp_ = true;
  }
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

void PosixSystem::writeStandardError(std::string_view bytes) {
  writeBefore(STDERR_FILENO, bytes, deadlineAfterMillis(kStreamWriteMillis));
}

void PosixSystem::writeStandardOutput(std::string_view bytes) {
  writeBefore(standardOutput_, bytes, deadlineAfterMillis(kStreamWriteMillis));
}

}  // namespace varnoke
