// The console: a 25 by 80 colour text screen with a cursor, a text window (a
// band of whole rows to which printing, clearing and scrolling are confined)
// and pauses that a key cuts short. The cells live in a ScreenGrid; after each
// operation and before every wait the TerminalMirror sends what changed to
// the display terminal, if there is one.
//
// A failed check ends the run with error 5 through reportFailure at the
// caller's call site, before any change. The terminal is in the run's raw
// mode from the first screen operation or pause on, except while a command
// runs; the common exit puts it back. A termination request ends the process
// at the end of the next operation, or at once during a pause. The display
// is drawn again whole after every command, on a resize and on a continue
// after a stop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/console/console_state.h"
#include "services/console/screen_grid.h"
#include "services/console/terminal_mirror.h"
#include "services/failure/failure.h"
#include "services/system/clock.h"
#include "services/system/lifetime.h"
#include "services/system/processes.h"
#include "services/system/terminal.h"

namespace varnoke {

// How a pause ended.
struct PauseEnd {
  bool byKey = false;
  std::int64_t elapsedNanos = 0;
};

// The roles that the console uses: the terminal and the clock of its waits,
// the termination requests that end them, and the environment that tells
// how the display draws.
struct ConsoleRoles {
  template <HostOf<Clock, Terminal, Processes, Lifetime> Host>
  ConsoleRoles(Host& host) : clock(host), terminal(host), processes(host), lifetime(host) {}
  Clock& clock;
  Terminal& terminal;
  Processes& processes;
  Lifetime& lifetime;
};

class Console {
 public:
  // Takes the screen size (always 25 by 80) and the redirection of the
  // standard output from the system; draws nothing. The start-up cursor is
  // row 1, column 1: a terminal's cursor cannot be asked without reading
  // the keyboard.
  explicit Console(ConsoleRoles system);
  // The same with a given start-up cursor. On row 25 the console starts on
  // row 24 and scrolls the window up by one row at its first screen
  // operation.
  Console(ConsoleRoles system, GridPosition startCursor);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Blanks the window and the last screen row in the current colours; the
  // cursor goes to the window's top row, column 1.
  void clearWindow();
  // Foreground 0-31 (16-31 blink), background 0-15; error 5 otherwise.
  void setColors(int foreground, int background, CallSite site = CallSite::current());
  // A cell of the window or of the last screen row; error 5 otherwise.
  void moveCursor(int row, int column, CallSite site = CallSite::current());
  // Rows 1 <= top <= bottom <= 25; error 5 otherwise. Nothing at all when
  // the standard output is redirected.
  void setTextWindow(int topRow, int bottomRow, CallSite site = CallSite::current());
  // Writes the text from the cursor (or from the next row, by the fit rule).
  void printText(std::string_view text);
  // printText, then newLine.
  void printLine(std::string_view text);
  // Waits the seconds (ending at the T-th tick of 18.2 a second) or until a
  // key arrives during the pause, which is left unread; 0, negative and
  // 131,072 or more wait for a key only. Without a keyboard an untimed pause
  // ends at once and a timed one waits its time. A termination request ends
  // the process; a redraw or watched input is handled and the pause goes on.
  // Says whether a key ended it and how long it lasted.
  PauseEnd pauseSeconds(std::int32_t seconds);
  // Called in a pause when the system reports watched input (the listener
  // takes it with System::takeWatchedInput). It may end the run through
  // reportFailure. Without one, watched input changes nothing.
  void setWatchedInputListener(std::function<void()> listener) {
    watchedInputListener_ = std::move(listener);
  }
  // Called when the display has been brought up to date (after an
  // operation, before a wait, after a piece of a command's output) and what
  // the previews below give may have changed since the last call: the grid,
  // the cursor, the mark, the window, a command's start or end, or what the
  // terminal shows. Without one, nothing is called.
  void setDisplayListener(std::function<void()> listener) {
    displayListener_ = std::move(listener);
    previewBasis_.reset();
  }
  // Clears the terminal and draws the whole grid again, now (with the
  // terminal's cursor shown at the mark while a command runs).
  void redrawAll();
  // The line-advance rule.
  void newLine();

  // --- Hand-over around a command -----------------------------------------

  // For the command about to run: brings the display up to date, puts the
  // terminal's settings found at start back (when the console had taken the
  // keyboard) and shows the terminal's cursor at the console's cursor.
  void handOverForCommand();
  // Writes what the command printed into the grid as a teletype would, from
  // the terminal's cursor on, and sends it to the display: CR to column 1,
  // LF one row down (scrolling the whole screen on the last row), BS one
  // column left, BEL, TAB to the next multiple of 8; a character written
  // into the last column leaves the cursor after it, and the next one goes
  // to the next row. Characters keep the attribute already in their cell,
  // as on the PC's display.
  void writeCommandOutput(std::string_view bytes);
  // After the command: the console's cursor is where the command left it,
  // the terminal's cursor is hidden again, the raw mode is back (when the
  // console had taken the keyboard), newLine is applied once when that row
  // lies below the window's bottom, and the whole grid is drawn again.
  void takeBackAfterCommand();

  // --- Failure report and exit ---------------------------------------------

  // Writes the failure report at the display's cursor mark as
  // writeCommandOutput does, so no line of it is written over another. The
  // console's cursor follows each LF as newLine would but scrolls nothing
  // (from row 25 to the window's bottom). Only while the standard output is
  // the console.
  void writeReport(std::string_view bytes);
  // Puts the display back for the end of the program: colours reset, the
  // terminal's cursor shown at the console's cursor. Draws nothing else
  // (when nothing was ever drawn, the cursor is not moved either).
  void restoreDisplayForExit();

  // What the display would get now from writeReport(bytes) and then
  // restoreDisplayForExit, and from restoreDisplayForExit alone; nothing is
  // sent and nothing changes. For a report that cannot be drawn when it is
  // due (a fault's, in a signal handler).
  std::string previewReportAndExit(std::string_view bytes) const;
  std::string previewExit() const;

  const ConsoleState& state() const { return state_; }
  const ScreenGrid& screen() const { return grid_; }

 private:
  // The first screen operation's extra work, and taking the keyboard.
  void beginScreenOperation();
  void takeKeyboard();
  // Brings the display up to date and acts on a termination request.
  void finishOperation();
  void flushDisplay();
  // True when something the previews are made of (the grid, when it
  // changed since the last flush) changed since the display listener was
  // last called, and notes it as the listener's from now on.
  bool previewsMayHaveChanged(bool gridChanged);
  // Where the terminal's cursor shows: at the state's mark while a command
  // runs, nowhere otherwise.
  std::optional<GridPosition> shownCursor(const ConsoleState& state) const;
  void ringBells(int bells);

  // newLine without moving the mark (the wrap inside a text).
  void advanceLine();
  void scrollWindow();
  void placeMark();
  bool insideWindow() const;
  void writeText(std::string_view text);
  void writeOrdinary(std::uint8_t code);
  void writeControl(std::uint8_t code);
  void printRedirected(std::string_view text, bool endLine);

  // What the previews were made of when the display listener was last
  // called, but for the grid, whose changes its marks tell. The mirror's
  // revision stands for what the terminal shows, its cursor's state
  // included (a command's start and end change it).
  struct PreviewBasis {
    std::uint8_t cursorRow, cursorColumn, markRow, markColumn, windowBottom;
    std::uint64_t mirrorRevision;
    friend bool operator==(const PreviewBasis&, const PreviewBasis&) = default;
  };

  ConsoleRoles system_;
  std::function<void()> watchedInputListener_;
  std::function<void()> displayListener_;
  std::optional<PreviewBasis> previewBasis_;
  ConsoleState state_;
  ScreenGrid grid_;
  TerminalMirror mirror_;
  int redirectedColumn_ = 1;  // the column count of redirected output
  bool screenUsed_ = false;   // the first screen operation has been done
  bool scrollPending_ = false;
  bool keyboardTaken_ = false;
  bool commandRunning_ = false;
};

}  // namespace varnoke
