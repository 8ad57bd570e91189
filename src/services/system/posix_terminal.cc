#include <chrono>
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
                                    std::optional<std::chrono::nanoseconds> deadline) {
  std::optional<std::int64_t> deadlineNanos;
  if (deadline) deadlineNanos = deadline->count();
  return awaitEvents(baseline, deadlineNanos, WaitFor::kAnything);
}

void PosixSystem::discardTypedKeys() {
  // The queue of a terminal we do not own holds the foreground job's keys.
  if (keyboard_ >= 0 && !inBackgroundOf(keyboard_)) tcflush(keyboard_, TCIFLUSH);
}

bool PosixSystem::readKeyByte(std::optional<std::int64_t> deadlineNanos, char& byte) {
  for (;;) {
    // The read follows a key in the queue, so it does not block.
    if (awaitEvents(0, deadlineNanos, WaitFor::kKey) != WaitOutcome::kKey) return false;
    ssize_t count = ::read(keyboard_, &byte, 1);
    if (count == 1) return true;
    if (count < 0 && errno == EINTR) continue;
    return false;  // end of file, or the terminal hung up
  }
}

bool PosixSystem::readOneKey(const std::function<void()>& onRedraw) {
  // A process outside the terminal's foreground group would be stopped by
  // the read (SIGTTIN) rather than get a key.
  if (keyboard_ < 0 || !ownsTerminal()) return false;
  for (;;) {
    WaitOutcome outcome =
        awaitEvents(0, std::nullopt, onRedraw ? WaitFor::kAnything : WaitFor::kKey);
    if (outcome == WaitOutcome::kRedraw) {
      onRedraw();
    } else if (outcome != WaitOutcome::kWatchedInput) {
      if (outcome != WaitOutcome::kKey) return false;
      break;
    }
  }
  std::string key(1, '\0');
  if (!readKeyByte(std::nullopt, key[0])) return false;
  std::int64_t restBy = nowNanos() + kKeySequenceNanos;
  char byte = 0;
  while (keyByteLength(key) == 0 && readKeyByte(restBy, byte)) key += byte;
  return gPendingSignal == 0;
}

// --- Terminal modes -------------------------------------------------------------------

bool PosixSystem::ownsTerminal() { return ownsTerminalOf(keyboard_); }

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
  // The continue handler may read it from here on; it only acts while
  // rawActive is set.
  modes_.rawActive = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  modes_.raw = raw;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tcsetattr(keyboard_, TCSANOW, &raw);
  modes_.rawActive = 1;
}

void PosixSystem::restoreTerminalModes() {
  modes_.rawActive = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  putBackModes(&modes_);
}

// --- Display and standard streams -----------------------------------------------------

void PosixSystem::writeDisplay(std::string_view bytes) {
  if (display_ < 0 || displayGivenUp_) return;
  // A terminal whose output is stopped takes nothing: after one bounded
  // wait it is given up, or every console operation would wait again.
  if (writeBefore(display_, bytes, deadlineAfterMillis(kStreamWriteMillis),
                  displayNonBlocking_) == HostError::kTimedOut) {
    displayGivenUp_ = true;
    if (gFaultDisplay.load() == display_) gFaultDisplayGivenUp.store(true);
  }
}

void PosixSystem::writeDisplayForExit(std::string_view bytes) {
  if (display_ < 0) return;
  if (!displayGivenUp_) {
    writeDisplay(bytes);
    return;
  }
  writeBefore(display_, bytes,
              deadlineAfterMillis(static_cast<int>(kGivenUpDisplayAttempt.count())));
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

bool PosixSystem::takeRedraw() {
  if (gResizeRedraw == 0 && gContinued == 0) return false;
  gResizeRedraw = 0;
  gContinued = 0;
  return true;
}

bool PosixSystem::writeStandardOutput(std::string_view bytes) {
  return writeBefore(standardOutput_, bytes, deadlineAfterMillis(kStreamWriteMillis),
                     standardOutput_ == display_ && displayNonBlocking_) == HostError::kNone;
}

}  // namespace varnoke
