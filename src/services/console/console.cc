#include "services/console/console.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>

namespace varnoke {
namespace {

using namespace std::chrono_literals;

constexpr int R = kScreenRows;
constexpr int C = kScreenColumns;

// Pauses from this many seconds on have no time limit.
constexpr std::int32_t kUntimedFromSeconds = 131'072;

// The PC timer ticks 1,193,182 / 65,536 times a second.
constexpr std::int64_t kTickNumerator = 65'536;
constexpr std::int64_t kTickDenominator = 1'193'182;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// A timed pause whose keyboard has gone waits in slices of this length
// when the system cannot wait for anything else without its keyboard: a
// redraw or the watched device is then seen within a tenth of a second.
constexpr std::chrono::nanoseconds kGoneSlice = 100ms;

// 18.2 ticks a second, rounded to the nearest whole tick.
std::uint32_t ticksOf(std::int32_t seconds) {
  std::uint32_t s = static_cast<std::uint32_t>(seconds);
  return 18 * s + s / 5 + (s % 5 == 3 || s % 5 == 4 ? 1 : 0);
}

// The time of the tick-th tick after the start, rounded up to the
// nanosecond so that a pause never ends before its tick has come. Split so
// that 2,385,492 ticks do not overflow.
std::int64_t nanosOfTicks(std::uint32_t ticks) {
  std::int64_t units = std::int64_t{ticks} * kTickNumerator;
  std::int64_t whole = units / kTickDenominator;
  std::int64_t rest = units % kTickDenominator;
  return whole * kNanosPerSecond +
         (rest * kNanosPerSecond + kTickDenominator - 1) / kTickDenominator;
}

bool isControlCode(std::uint8_t code) {
  switch (code) {
    case 7: case 9: case 10: case 11: case 12: case 13:
    case 28: case 29: case 30: case 31:
      return true;
    default:
      return false;
  }
}

std::uint8_t u8(int value) { return static_cast<std::uint8_t>(value); }

// The display's teletype, at the mark: what a command prints and the
// failure report go through it. Counts the bells it rings.
void teletype(ScreenGrid& grid, ConsoleState& s, std::uint8_t code, int& bells) {
  auto lineDown = [&] {
    if (s.markRow < R) {
      ++s.markRow;
    } else {
      // The PC's teletype fills the new row with the attribute under its
      // cursor.
      std::uint8_t attribute = grid.at(R, std::min<int>(s.markColumn, C)).attribute;
      grid.scrollUp(1, R, attribute);
    }
  };
  switch (code) {
    case 13:
      s.markColumn = 1;
      break;
    case 10:
      lineDown();
      break;
    case 8:
      if (s.markColumn > 1) --s.markColumn;
      break;
    case 7:
      ++bells;
      break;
    case 9:
      s.markColumn = u8(std::min(C, (s.markColumn - 1) / 8 * 8 + 9));
      break;
    default:
      if (s.markColumn > C) {
        s.markColumn = 1;
        lineDown();
      }
      grid.put(s.markRow, s.markColumn, Cell{code, grid.at(s.markRow, s.markColumn).attribute});
      ++s.markColumn;
      break;
  }
}

// The failure report through the teletype; the console's cursor follows
// each LF as newLine would, but scrolls nothing.
void writeReportOn(ScreenGrid& grid, ConsoleState& s, std::string_view bytes, int& bells) {
  for (char byte : bytes) {
    teletype(grid, s, static_cast<std::uint8_t>(byte), bells);
    if (byte == '\n') {
      s.cursorColumn = 1;
      if (s.cursorRow == R) {
        s.cursorRow = s.windowBottom;
      } else if (s.cursorRow != s.windowBottom) {
        ++s.cursorRow;
      }
    }
  }
}

}  // namespace

Console::Console(ConsoleRoles system) : Console(system, GridPosition{1, 1}) {}

Console::Console(ConsoleRoles system, GridPosition startCursor)
    : system_(system), mirror_(system.terminal, system.processes.environment()) {
  state_.screenRows = u8(R);
  state_.screenColumns = u8(C);
  state_.windowTop = 1;
  state_.windowBottom = u8(R - 1);
  state_.outputRedirected = !system_.terminal.standardOutputIsConsole();
  int row = std::clamp(startCursor.row, 1, R);
  int column = std::clamp(startCursor.column, 1, C);
  if (row == R) {
    // The window scrolls at the first screen operation, which brings the
    // display's cursor line up with it.
    row = R - 1;
    scrollPending_ = true;
  }
  state_.cursorRow = state_.markRow = u8(row);
  state_.cursorColumn = state_.markColumn = u8(column);
}

// --- Framing of every operation ----------------------------------------------

void Console::beginScreenOperation() {
  takeKeyboard();
  if (screenUsed_) return;
  screenUsed_ = true;
  // The PC loaded its standard palette here; the terminal's own palette is
  // never changed (the mirror sends the exact colours where it can).
  if (scrollPending_) {
    scrollPending_ = false;
    scrollWindow();
  }
}

// Taken at the first screen operation or pause, whichever comes first, so
// that keys typed while the first lines are drawn are not echoed over them.
void Console::takeKeyboard() {
  if (keyboardTaken_) return;
  keyboardTaken_ = true;
  system_.terminal.enterRawMode();
}

std::optional<GridPosition> Console::shownCursor(const ConsoleState& state) const {
  if (!commandRunning_) return std::nullopt;
  return GridPosition{state.markRow, state.markColumn};
}

void Console::flushDisplay() {
  mirror_.flush(grid_, shownCursor(state_));
  // Every change of the grid is followed by a flush, so its marks tell what
  // changed since the last one, and so since the listener last heard.
  const bool gridChanged = grid_.anyRowChanged();
  grid_.clearChangedRows();
  if (displayListener_ && previewsMayHaveChanged(gridChanged)) displayListener_();
}

bool Console::previewsMayHaveChanged(bool gridChanged) {
  const ConsoleState& s = state_;
  const PreviewBasis now{s.cursorRow, s.cursorColumn, s.markRow,
                         s.markColumn, s.windowBottom, mirror_.revision()};
  if (!gridChanged && previewBasis_ == now) return false;
  previewBasis_ = now;
  return true;
}

void Console::finishOperation() {
  flushDisplay();
  if (int signal = system_.lifetime.pendingTerminationSignal(); signal != 0) {
    endOnTerminationRequest(signal);
  }
}

// --- Cursor, window and line advance -------------------------------------------

void Console::placeMark() {
  state_.markRow = state_.cursorRow;
  state_.markColumn = state_.cursorColumn;
}

bool Console::insideWindow() const {
  return state_.cursorRow >= state_.windowTop && state_.cursorRow <= state_.windowBottom;
}

void Console::scrollWindow() {
  grid_.scrollUp(state_.windowTop, state_.windowBottom, state_.attribute);
}

void Console::advanceLine() {
  state_.cursorColumn = 1;
  if (state_.cursorRow == R) {
    state_.cursorRow = state_.windowBottom;
    scrollWindow();
  } else if (state_.cursorRow == state_.windowBottom) {
    scrollWindow();
  } else {
    // Also a row outside the window that a command left the cursor on: it
    // steps down until it reaches the window's bottom or row R.
    ++state_.cursorRow;
  }
}

void Console::newLine() {
  beginScreenOperation();
  advanceLine();
  placeMark();
  finishOperation();
}

void Console::clearWindow() {
  beginScreenOperation();
  grid_.blankRows(state_.windowTop, state_.windowBottom, state_.attribute);
  grid_.blankRows(R, R, state_.attribute);
  state_.cursorRow = state_.windowTop;
  state_.cursorColumn = 1;
  placeMark();
  finishOperation();
}

void Console::setColors(int foreground, int background, CallSite site) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    reportFailure(errors::kIllegalFunctionCall, site);
  }
  state_.foreground = u8(foreground);
  state_.background = u8(background);
  state_.attribute = u8((foreground >= 16 ? 0x80 : 0) + 16 * (background % 8) + foreground % 16);
  finishOperation();
}

void Console::moveCursor(int row, int column, CallSite site) {
  bool rowAllowed = row >= 1 && ((row >= state_.windowTop && row <= state_.windowBottom) || row == R);
  if (!rowAllowed || column < 1 || column > C) {
    reportFailure(errors::kIllegalFunctionCall, site);
  }
  beginScreenOperation();
  state_.cursorRow = u8(row);
  state_.cursorColumn = u8(column);
  placeMark();
  finishOperation();
}

void Console::setTextWindow(int topRow, int bottomRow, CallSite site) {
  if (state_.outputRedirected) return;
  if (topRow < 1 || topRow > bottomRow || bottomRow > R) {
    reportFailure(errors::kIllegalFunctionCall, site);
  }
  beginScreenOperation();
  state_.windowTop = u8(topRow);
  state_.windowBottom = u8(bottomRow);
  state_.cursorRow = u8(topRow);
  state_.cursorColumn = 1;
  placeMark();
  finishOperation();
}

// --- Printing ------------------------------------------------------------------------

void Console::printText(std::string_view text) {
  if (state_.outputRedirected) {
    printRedirected(text, false);
  } else {
    beginScreenOperation();
    writeText(text);
  }
  finishOperation();
}

void Console::printLine(std::string_view text) {
  if (state_.outputRedirected) {
    printRedirected(text, true);
  } else {
    beginScreenOperation();
    writeText(text);
    advanceLine();
    placeMark();
  }
  finishOperation();
}

void Console::writeText(std::string_view text) {
  if (text.empty()) return;
  // The fit rule: a text that does not fit into the rest of the row starts
  // on the next one, unless the cursor is at the row's start already.
  if (text.size() > static_cast<std::size_t>(C - (state_.cursorColumn - 1)) &&
      state_.cursorColumn > 1) {
    advanceLine();
    placeMark();
  }
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint8_t code = static_cast<std::uint8_t>(text[i]);
    if (isControlCode(code)) {
      writeControl(code);
      placeMark();
      ++i;
      continue;
    }
    if (state_.cursorColumn == C + 1) advanceLine();  // the deferred wrap
    // The ordinary characters up to the end of the row go in one pass.
    std::size_t room = static_cast<std::size_t>(C + 1 - state_.cursorColumn);
    std::size_t run = 1;
    while (run < room && i + run < text.size() &&
           !isControlCode(static_cast<std::uint8_t>(text[i + run]))) {
      ++run;
    }
    grid_.putRun(state_.cursorRow, state_.cursorColumn, text.substr(i, run), state_.attribute);
    state_.cursorColumn = u8(state_.cursorColumn + run);
    i += run;
  }
}

void Console::writeOrdinary(std::uint8_t code) {
  if (state_.cursorColumn == C + 1) advanceLine();
  grid_.put(state_.cursorRow, state_.cursorColumn, Cell{code, state_.attribute});
  ++state_.cursorColumn;
}

void Console::writeControl(std::uint8_t code) {
  ConsoleState& s = state_;
  switch (code) {
    case 7:
      mirror_.ringBell();
      break;
    case 9:
      do {
        writeOrdinary(' ');
      } while ((s.cursorColumn - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      advanceLine();
      break;
    case 11:
      s.cursorRow = s.windowTop;
      s.cursorColumn = 1;
      break;
    case 12:
      grid_.blankRows(s.windowTop, s.windowBottom, s.attribute);
      s.cursorRow = s.windowTop;
      s.cursorColumn = 1;
      break;
    case 28:
      if (s.cursorColumn < C) {
        ++s.cursorColumn;
      } else if (insideWindow() && s.cursorRow < s.windowBottom) {
        ++s.cursorRow;
        s.cursorColumn = 1;
      }
      break;
    case 29:
      if (s.cursorColumn > 1) {
        --s.cursorColumn;
      } else if (insideWindow() && s.cursorRow > s.windowTop) {
        --s.cursorRow;
        s.cursorColumn = u8(C);
      }
      break;
    case 30:
      if (insideWindow() && s.cursorRow != s.windowTop) --s.cursorRow;
      break;
    case 31:
      if (insideWindow() && s.cursorRow != s.windowBottom) ++s.cursorRow;
      break;
    default:
      break;
  }
}

void Console::printRedirected(std::string_view text, bool endLine) {
  std::string out;
  out.reserve(text.size() + 4);
  if (!text.empty() &&
      static_cast<std::int64_t>(text.size()) > C - (redirectedColumn_ - 1) &&
      redirectedColumn_ > 1) {
    out += "\r\n";
    redirectedColumn_ = 1;
  }
  for (char byte : text) {
    switch (byte) {
      case 10:
      case 13:
        out += "\r\n";
        redirectedColumn_ = 1;
        break;
      case 11:
      case 12:
        // They still start the column anew, but no control byte from a
        // file reaches the output raw: the glyph goes out instead.
        out += mirror_.charset().glyph(static_cast<std::uint8_t>(byte));
        redirectedColumn_ = 1;
        break;
      case 9:
        out += byte;
        redirectedColumn_ = (redirectedColumn_ - 1) / 8 * 8 + 9;
        break;
      default:
        // A NUL is dropped on the way out but counted, like every other
        // character that was printed. Every byte goes out as its glyph, as
        // on the screen, so text from a file (ESC, BEL, 0x9B) can never act
        // on the terminal of whoever reads the output later.
        if (byte != 0) out += mirror_.charset().glyph(static_cast<std::uint8_t>(byte));
        ++redirectedColumn_;
        break;
    }
  }
  if (endLine) {
    out += "\r\n";
    redirectedColumn_ = 1;
  }
  if (!out.empty()) system_.terminal.writeStandardOutput(out);
}

// --- Pauses ------------------------------------------------------------------------------

PauseEnd Console::pauseSeconds(std::int32_t seconds) {
  const std::chrono::nanoseconds start = system_.clock.monotonicNanos();
  takeKeyboard();
  finishOperation();

  const bool timed = seconds >= 1 && seconds < kUntimedFromSeconds;
  const std::uint32_t ticks = timed ? ticksOf(seconds) : 0;
  std::optional<std::chrono::nanoseconds> deadline;
  if (timed) deadline = start + std::chrono::nanoseconds(nanosOfTicks(ticks));
  state_.pauseTicksLeft = ticks;
  state_.pauseTimed = timed;
  state_.pauseWaiting = true;

  // Keys already queued do not count; a key is the queue growing past them.
  const int baseline = system_.terminal.queuedKeyBytes();
  bool keyboardGone = false;
  PauseEnd end;
  auto endPause = [this] { state_.pauseWaiting = state_.pauseTimed = false; };
  while (state_.pauseWaiting) {
    switch (system_.terminal.waitForKey(baseline, deadline)) {
      case WaitOutcome::kKey:
        end.byKey = true;
        endPause();
        break;
      case WaitOutcome::kKeyboardGone:
        // Without a keyboard a pause is timed only: an untimed one ends, a
        // timed one runs its time (a call to the pager keeps its length)
        // and still hears the watched device and redraw requests. A system
        // that cannot wait without its keyboard is waited for in slices.
        if (!deadline) {
          endPause();
          break;
        }
        if (keyboardGone) {
          system_.clock.sleepUntil(
              std::min(*deadline, system_.clock.monotonicNanos() + kGoneSlice));
        }
        keyboardGone = true;
        if (int signal = system_.lifetime.pendingTerminationSignal(); signal != 0) {
          endPause();
          endOnTerminationRequest(signal);
        }
        if (system_.clock.monotonicNanos() >= *deadline) endPause();
        break;
      case WaitOutcome::kDeadline:
        if (!deadline || system_.clock.monotonicNanos() >= *deadline) endPause();
        break;
      case WaitOutcome::kRedraw:  // resized, or continued after a stop
        redrawAll();
        break;
      case WaitOutcome::kWatchedInput:
        if (watchedInputListener_) watchedInputListener_();
        break;
      case WaitOutcome::kTerminationRequest: {
        endPause();
        int signal = system_.lifetime.pendingTerminationSignal();
        endOnTerminationRequest(signal != 0 ? signal : SIGTERM);
      }
    }
  }
  if (timed) {
    // The ticks that had not come yet when the pause ended.
    std::int64_t elapsed = (system_.clock.monotonicNanos() - start).count();
    std::int64_t come = elapsed / nanosOfTicks(1);
    state_.pauseTicksLeft = come >= ticks ? 0 : static_cast<std::uint32_t>(ticks - come);
  }
  end.elapsedNanos = (system_.clock.monotonicNanos() - start).count();
  return end;
}

// --- Hand-over around a command ------------------------------------------------------------

void Console::handOverForCommand() {
  placeMark();
  commandRunning_ = true;
  flushDisplay();
  if (keyboardTaken_) system_.terminal.restoreTerminalModes();
}

void Console::writeCommandOutput(std::string_view bytes) {
  int bells = 0;
  for (char byte : bytes) teletype(grid_, state_, static_cast<std::uint8_t>(byte), bells);
  ringBells(bells);
  flushDisplay();
}

void Console::ringBells(int bells) {
  for (; bells > 0; --bells) mirror_.ringBell();
}

void Console::redrawAll() {
  mirror_.invalidate();
  flushDisplay();
}

void Console::takeBackAfterCommand() {
  commandRunning_ = false;
  // The terminal echoed what was typed during the command, and the
  // interpreter may have drawn on it: nothing it shows can be trusted.
  mirror_.invalidate();
  if (keyboardTaken_) system_.terminal.enterRawMode();
  state_.cursorRow = state_.markRow;
  state_.cursorColumn = state_.markColumn;
  if (state_.cursorRow > state_.windowBottom) {
    advanceLine();
    placeMark();
  }
  flushDisplay();
}

// --- Failure report and exit ---------------------------------------------------------------

void Console::writeReport(std::string_view bytes) {
  int bells = 0;
  writeReportOn(grid_, state_, bytes, bells);
  ringBells(bells);
  flushDisplay();
}

void Console::restoreDisplayForExit() {
  // Every operation has brought the display up to date already.
  commandRunning_ = false;
  mirror_.release(GridPosition{state_.cursorRow, state_.cursorColumn});
}

std::string Console::previewReportAndExit(std::string_view bytes) const {
  ScreenGrid grid = grid_;
  ConsoleState state = state_;
  int bells = 0;
  writeReportOn(grid, state, bytes, bells);
  return mirror_.previewFlushAndRelease(grid, shownCursor(state), bells,
                                        GridPosition{state.cursorRow, state.cursorColumn});
}

std::string Console::previewExit() const {
  return mirror_.previewRelease(GridPosition{state_.cursorRow, state_.cursorColumn});
}

}  // namespace varnoke
