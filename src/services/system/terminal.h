// The terminal: the keyboard and its waits, the watched input, the terminal's
// modes, the display and the standard streams.
//
// The keyboard is the controlling terminal: the standard input when it is a
// terminal, otherwise /dev/tty. No wait is without a bound: each ends at its
// deadline, at a key, when the terminal goes away or when a termination
// request arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/system/host_types.h"

namespace varnoke {

// The most bytes of the watched device kept for takeWatchedInput.
inline constexpr std::size_t kWatchedInputCapacity = 4096;

// How long the way out tries to reach a display that was given up on
// (writeDisplayForExit), and a fault report such a display.
inline constexpr std::chrono::milliseconds kGivenUpDisplayAttempt{200};

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// Why a wait for a key ended.
enum class WaitOutcome {
  kKey,                 // new bytes arrived in the keyboard's input queue
  kDeadline,            // the deadline passed
  kKeyboardGone,        // there is no keyboard, or the terminal hung up
  kTerminationRequest,  // SIGTERM, SIGHUP, SIGINT or SIGQUIT arrived
  kWatchedInput,        // bytes of the watched device were taken in (takeWatchedInput)
  kRedraw,              // the display was resized, or the program continued after a stop
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // --- Keyboard ------------------------------------------------------------

  // The bytes waiting in the keyboard's input queue (FIONREAD), consuming
  // none; 0 without a keyboard.
  virtual int queuedKeyBytes() = 0;

  // Sleeps until the queue holds more than `baseline` bytes (kKey), the
  // monotonic deadline passes (kDeadline; none means no bound but the
  // others), the terminal goes away or there is no keyboard (kKeyboardGone),
  // or a termination request arrives. Never reads keys, never spins. Without
  // a keyboard and with a deadline it sleeps to the deadline (kDeadline).
  // Returns kWatchedInput once after taking in bytes of the watched device,
  // and kRedraw once after each resize of the display and each continuation
  // in the foreground after a stop; the caller then waits again.
  virtual WaitOutcome waitForKey(int baseline,
                                 std::optional<std::chrono::nanoseconds> deadline) = 0;

  // Discards every byte in the keyboard's input queue (input only).
  virtual void discardTypedKeys() = 0;

  // Waits for one key and reads it without echo; a key sent as several bytes
  // (an escape sequence, a UTF-8 character) is read whole. False when the
  // keyboard is gone, a termination request arrived, or this process is not
  // in the terminal's foreground (where reading would stop it). While it
  // waits, each resize of the display and each continuation in the
  // foreground after a stop calls onRedraw, when one is given (without one
  // the redraw stays pending); watched input is taken in and kept.
  virtual bool readOneKey(const std::function<void()>& onRedraw = {}) = 0;

  // --- Watched input -------------------------------------------------------

  // Adds a device (a terminal or a FIFO opened for reading, never the
  // keyboard) to every wait from now on (waitForKey, sleepUntil, readOneKey,
  // the wait of a launch); a second call replaces the first, -1 ends the
  // watch. Each wake-up takes in a bounded amount, then the device rests out
  // of the waits for 0.2 s, so a flood never holds back a key or a signal. A
  // device that hangs up, fails or ends is dropped from the watch. The handle
  // stays the caller's; close it only after ending the watch.
  virtual void watchInput(FileHandle handle) = 0;

  // The bytes taken in from the watched device since the last call, oldest
  // first; at most kWatchedInputCapacity, the oldest dropped beyond that.
  virtual std::string takeWatchedInput() = 0;

  // --- Modes ---------------------------------------------------------------

  // Notes the keyboard terminal's settings (at the first call), then sets the
  // raw mode of the run: no line buffering, echo, signal keys, flow control
  // or CR-to-LF translation; VMIN 1, VTIME 0. Nothing without a keyboard or
  // when the terminal is not in our foreground.
  virtual void enterRawMode() = 0;

  // Puts back the settings noted by enterRawMode (TCSANOW, no flush); nothing
  // when enterRawMode changed nothing. Async-signal-safe in PosixSystem.
  virtual void restoreTerminalModes() = 0;

  // --- Display -------------------------------------------------------------

  // True when a terminal is there to draw the console on: the standard
  // output when it is a terminal, otherwise /dev/tty when it opens; none for
  // a terminal type that cannot address the cursor (TERM=dumb).
  virtual bool hasDisplay() = 0;

  // Writes bytes to the display, ignoring failures; nothing without one. A
  // write not taken within two seconds gives the display up for the rest of
  // the run (this and later writes return at once); hasDisplay stays.
  virtual void writeDisplay(std::string_view bytes) = 0;

  // Writes what puts the display back for the end of the program, as
  // writeDisplay does. A display given up on still gets this one attempt,
  // bounded by kGivenUpDisplayAttempt: it may take bytes again by now, and a
  // terminal that went on stalling costs the way out no more than that.
  virtual void writeDisplayForExit(std::string_view bytes) = 0;

  // The display's size, when it can be asked.
  virtual std::optional<TerminalSize> displaySize() = 0;

  // True once after each change of the display's size.
  virtual bool takeDisplayResized() = 0;

  // --- Standard streams ----------------------------------------------------

  // True when the standard output, or the standard input, is the terminal.
  virtual bool standardOutputIsConsole() = 0;
  virtual bool standardInputIsConsole() = 0;

  // Write bytes to the standard output or error with writeDisplay's
  // two-second bound; a failure (a closed pipe, a full disk) loses the rest.
  // writeStandardOutput is true when every byte was written.
  virtual bool writeStandardOutput(std::string_view bytes) = 0;
  virtual void writeStandardError(std::string_view bytes) = 0;
};

}  // namespace varnoke
