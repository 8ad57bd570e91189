// The console: a text screen of 25 rows by 80 columns of character cells in
// colour, a cursor, a text window (a band of whole rows to which printing,
// clearing and scrolling are confined) and timed pauses that a key cuts
// short. The cells live in a ScreenGrid owned by the program; after each
// operation and before every wait the TerminalMirror sends what changed to
// the display terminal, if there is one.
//
// Operations whose checks fail end the run with error 5 through
// reportFailure, at the caller's call site; every check comes before any
// change.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/console/console_state.h"
#include "services/console/screen_grid.h"
#include "services/console/terminal_mirror.h"
#include "services/failure/failure.h"
#include "services/system/system.h"

namespace varnoke {

class Console {
 public:
  // Takes the screen size (always 25 by 80), the redirection of the standard
  // output and the start-up cursor from the system. Draws nothing: the
  // first screen operation does.
  explicit Console(System& system);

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
  // Waits the seconds or until a key arrives; 0, negative and 131,072 or
  // more wait for a key only. A termination request ends the process.
  void pauseSeconds(std::int32_t seconds);
  // The line-advance rule.
  void newLine();

  // --- Hand-over around a command -----------------------------------------

  // Brings the display up to date and shows the terminal's cursor at the
  // console's cursor, for the command that is about to run.
  void handOverForCommand();
  // Writes what the command printed into the grid as a teletype would (CR,
  // LF with whole-screen scrolling on the last row, BS, BEL, TAB), from the
  // console's cursor on, and sends it to the display.
  void writeCommandOutput(std::string_view bytes);
  // After the command: the console's cursor is where the command left it,
  // the terminal's cursor is hidden again, and newLine is applied once when
  // that row lies below the window's bottom.
  void takeBackAfterCommand();

  // --- Failure report and exit ---------------------------------------------

  // Writes the failure report's bytes at the display's cursor mark, keeping
  // each cell's attribute: a line end moves the cursor as newLine would but
  // scrolls nothing. Used only while the standard output is the console.
  void writeReport(std::string_view bytes);
  // Puts the display back for the end of the program: colours reset, the
  // terminal's cursor shown at the console's cursor. Draws nothing else.
  void restoreDisplayForExit();

  const ConsoleState& state() const { return state_; }
  const ScreenGrid& screen() const { return grid_; }

 private:
  // (implementation detail)
  System& system_;
  ConsoleState state_;
  ScreenGrid grid_;
  TerminalMirror mirror_;
};

}  // namespace varnoke
