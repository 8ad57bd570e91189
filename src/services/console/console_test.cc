/*
 * Drives a real Console against a scripted FakeSystem and compares the screen grid, the cursor,
 * the mark and the bytes sent to the display or the standard output with worked-out results. Most
 * tests are tables: each case gets a new Console, runs its steps as a lambda and is checked by its
 * name. Time is the fake's own clock, so pauses of days take no real time and their lengths can be
 * compared to the nanosecond. Failures and termination requests arrive as the exceptions
 * ReportedFailure and TerminationRequested, which lets a test look at the console after what would
 * have ended the run. The second half swaps in a system that also scripts redraws and watched
 * input.
 */
#include "services/console/console.h"

#include <chrono>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "services/system/fake_system.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

using Position = std::pair<int, int>;
using Rows = std::map<int, std::string>;  // row number -> text, trailing blanks cut

// Held in nanoseconds so that multiples of it compare directly with differences of monotonicNanos.
constexpr std::chrono::nanoseconds kSecond = 1s;

std::string rowText(const Console& console, int row) {
  std::string text = console.screen().rowCodes(row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the row reads as "". Blanks that were really written at a row's end are cut too; a
  // test that cares about them has to look at the cells or at the cursor.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The state keeps these as 8-bit numbers; as a pair of int they print as numbers when a check
// fails. Column 81 is a valid result: it means that the row's last cell has just been written and
// the wrap is still to come.
Position cursorOf(const Console& console) {
  return {console.state().cursorRow, console.state().cursorColumn};
}

Position markOf(const Console& console) {
  return {console.state().markRow, console.state().markColumn};
}

// Every row as listed, every other row blank.
void expectRows(const Console& console, const Rows& rows, const std::string& name) {
  // Goes through all 25 rows and not just the listed ones, so a stray character anywhere on the
  // screen fails the case.
  for (int row = 1; row <= kScreenRows; ++row) {
    auto listed = rows.find(row);
    EXPECT_EQ(rowText(console, row), listed == rows.end() ? "" : listed->second)
        << name << ", row " << row;
  }
}

std::string repeat(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

// GoogleTest builds this anew for each test, but the consoles that one test makes in a loop share
// the system, and with it the clock, the raw mode and the display bytes. No test uses the failure
// handler by name; it has to exist while a test runs so that reportFailure comes back as a
// ReportedFailure.
class ConsoleTest : public ::testing::Test {
 protected:
  FakeSystem system;
  ThrowingFailureHandler failures;
};

struct ScreenCase {
  const char* name;
  std::function<void(Console&)> steps;  // after a clearWindow
  Rows rows;
  Position cursor;
};

// Every case starts from the same place: a new console with window 1 to 24 and attribute 7,
// cleared so that the cursor is at row 1, column 1. Cases therefore don't depend on their order.
void runScreenCases(FakeSystem& system, const std::vector<ScreenCase>& cases) {
  for (const ScreenCase& c : cases) {
    Console console(system);
    console.clearWindow();
    c.steps(console);
    expectRows(console, c.rows, c.name);
    EXPECT_EQ(cursorOf(console), c.cursor) << c.name;
  }
}

// --- Fit rule and wrap ------------------------------------------------------------

TEST_F(ConsoleTest, FitRuleAndDeferredWrap) {
  // The rule being traced: a text that doesn't fit in the rest of the row starts on the next one,
  // unless the cursor is at column 1 already. After "abc", 77 more make exactly 80 and stay, while
  // 78 would make 81 and move to row 2. A text of 100 can't fit on any row, so from column 1 it
  // starts there, wraps after 80 and leaves the cursor at column 21. Control codes count although
  // they draw nothing: 78 + 3 is 81, so "\a\ae" moves down.
  const std::string a80 = repeat('a', 80);
  runScreenCases(system, {
      {"a line of 80 leaves no empty row", [&](Console& c) { c.printLine(a80); },
       {{1, a80}}, {2, 1}},
      {"80 then a line: the dot starts the next row",
       [&](Console& c) { c.printText(a80); c.printLine("."); }, {{1, a80}, {2, "."}}, {3, 1}},
      {"80 leaves the cursor after the last column", [&](Console& c) { c.printText(a80); },
       {{1, a80}}, {1, 81}},
      {"78 after 3 starts a new row",
       [](Console& c) { c.printText("abc"); c.printText(repeat('b', 78)); },
       {{1, "abc"}, {2, repeat('b', 78)}}, {2, 79}},
      {"77 after 3 stays on the row",
       [](Console& c) { c.printText("abc"); c.printText(repeat('b', 77)); },
       {{1, "abc" + repeat('b', 77)}}, {1, 81}},
      {"100 from column 1 wraps after 80", [](Console& c) { c.printText(repeat('c', 100)); },
       {{1, repeat('c', 80)}, {2, repeat('c', 20)}}, {2, 21}},
      {"100 after 5 starts a new row, then wraps",
       [](Console& c) { c.printText("12345"); c.printText(repeat('c', 100)); },
       {{1, "12345"}, {2, repeat('c', 80)}, {3, repeat('c', 20)}}, {3, 21}},
      {"one character at column 81 goes to the next row",
       [&](Console& c) { c.printText(a80); c.printText("x"); }, {{1, a80}, {2, "x"}}, {2, 2}},
      {"an empty text does nothing, even at column 81",
       [&](Console& c) { c.printText(a80); c.printText(""); }, {{1, a80}}, {1, 81}},
      {"an empty line only advances", [](Console& c) { c.printLine(""); }, {}, {2, 1}},
      {"a control code counts in the length",
       [](Console& c) { c.printText(repeat('d', 78)); c.printText("\a\ae"); },
       {{1, repeat('d', 78)}, {2, "e"}}, {2, 2}},
  });
}

// --- Control codes ------------------------------------------------------------------

TEST_F(ConsoleTest, ControlCodes) {
  // Tab stops are columns 1, 9, 17 and so on up to 73, then 81, so a tab from column 75 ends in
  // the deferred wrap and one from 81 first wraps and then goes to column 9. Codes 13 and 10 each
  // advance a line, so the pair moves two rows. Some literals are cut in two because a hex escape
  // takes in every hex digit that follows: "\x1cb" would be one escape. The text with a zero byte
  // needs its length of 7 given, or it would end at the zero.
  runScreenCases(system, {
      {"tab from column 1 goes to column 9", [](Console& c) { c.printText("\tx"); },
       {{1, repeat(' ', 8) + "x"}}, {1, 10}},
      {"tab from column 9 goes to column 17", [](Console& c) { c.printText("12345678\t"); },
       {{1, "12345678"}}, {1, 17}},
      {"tab from column 75 ends on column 81",
       [](Console& c) { c.printText(repeat('t', 74)); c.printText("\t"); },
       {{1, repeat('t', 74)}}, {1, 81}},
      {"tab from column 81 wraps, then tabs",
       [](Console& c) { c.printText(repeat('t', 80)); c.printText("\t"); },
       {{1, repeat('t', 80)}}, {2, 9}},
      {"code 8 is a glyph, no backspace", [](Console& c) { c.printText("ab\bc"); },
       {{1, "ab\bc"}}, {1, 5}},
      {"code 27 is a glyph, no escape", [](Console& c) { c.printText("\x1b[2J"); },
       {{1, "\x1b[2J"}}, {1, 5}},
      {"13 then 10 advances two rows", [](Console& c) { c.printText("a\r\nb"); },
       {{1, "a"}, {3, "b"}}, {3, 2}},
      {"10 alone advances", [](Console& c) { c.printText("a\nb"); }, {{1, "a"}, {2, "b"}},
       {2, 2}},
      {"bell draws nothing and does not move", [](Console& c) { c.printText("a\ab"); },
       {{1, "ab"}}, {1, 3}},
      {"11 goes to the window's top",
       [](Console& c) { c.printLine("one"); c.printText("two\vX"); },
       {{1, "Xne"}, {2, "two"}}, {1, 2}},
      {"12 blanks the window, not row 25",
       [](Console& c) {
         c.printLine("gone");
         // Row 25 lies outside the window of 1 to 24 but may still be written to.
         c.moveCursor(25, 1);
         c.printText("kept");
         c.moveCursor(3, 1);
         // The "x" and the earlier "gone" are both blanked by code 12, which takes the cursor to
         // the window's top for the "y". Row 25 keeps its text, whereas clearWindow would have
         // blanked it as well.
         c.printText("x\fy");
       },
       {{1, "y"}, {25, "kept"}}, {1, 2}},
      {"28 moves right", [](Console& c) { c.printText("a\x1c" "b"); }, {{1, "a b"}}, {1, 4}},
      {"28 at column 80 goes to the next row",
       [](Console& c) { c.moveCursor(1, 80); c.printText("\x1c"); }, {}, {2, 1}},
      {"28 at column 81 goes to the next row",
       [](Console& c) { c.printText(repeat('r', 80) + "\x1c"); },
       {{1, repeat('r', 80)}}, {2, 1}},
      {"28 at the window's bottom, column 80, stays",
       [](Console& c) { c.moveCursor(24, 80); c.printText("\x1c"); }, {}, {24, 80}},
      {"28 on row 25 moves inside the row",
       [](Console& c) { c.moveCursor(25, 5); c.printText("\x1c"); }, {}, {25, 6}},
      {"28 on row 25, column 80, stays",
       [](Console& c) { c.moveCursor(25, 80); c.printText("\x1c"); }, {}, {25, 80}},
      {"29 moves left", [](Console& c) { c.moveCursor(2, 5); c.printText("\x1d"); }, {},
       {2, 4}},
      {"29 at column 1 goes to the row above",
       [](Console& c) { c.moveCursor(2, 1); c.printText("\x1d"); }, {}, {1, 80}},
      {"29 at the window's top, column 1, stays", [](Console& c) { c.printText("\x1d"); },
       {}, {1, 1}},
      {"29 at column 81 goes to column 80",
       [](Console& c) { c.printText(repeat('l', 80) + "\x1d" "Z"); },
       {{1, repeat('l', 79) + "Z"}}, {1, 81}},
      {"30 moves up", [](Console& c) { c.moveCursor(3, 7); c.printText("\x1e"); }, {}, {2, 7}},
      {"30 at the window's top stays", [](Console& c) { c.moveCursor(1, 7); c.printText("\x1e"); },
       {}, {1, 7}},
      {"30 on row 25 stays", [](Console& c) { c.moveCursor(25, 7); c.printText("\x1e"); }, {},
       {25, 7}},
      {"31 moves down", [](Console& c) { c.moveCursor(3, 7); c.printText("\x1f"); }, {},
       {4, 7}},
      {"31 at the window's bottom stays",
       [](Console& c) { c.moveCursor(24, 7); c.printText("\x1f"); }, {}, {24, 7}},
      {"31 on row 25 stays", [](Console& c) { c.moveCursor(25, 7); c.printText("\x1f"); }, {},
       {25, 7}},
      {"other low codes and 127 to 255 are glyphs",
       [](Console& c) { c.printText(std::string("\0\x01\x08\x1b\x7f\xb0\xff", 7)); },
       {{1, std::string("\0\x01\x08\x1b\x7f\xb0\xff", 7)}}, {1, 8}},
  });
}

TEST_F(ConsoleTest, BellReachesTheDisplayAsBel) {
  Console console(system);
  console.clearWindow();
  // Drops what the clearing sent, so that a BEL found afterwards can only come from the printed
  // text.
  system.clearDisplayBytes();
  console.printText("a\ab");
  EXPECT_NE(system.displayBytes().find('\a'), std::string::npos);
}

// --- Window, scrolling and row R ------------------------------------------------------

TEST_F(ConsoleTest, ALineOnTheWindowsBottomScrollsOnlyTheWindow) {
  Console console(system);
  console.clearWindow();
  // Marks every screen row with its own number, so that any row moved by the later scroll shows
  // up, those next to the window included.
  for (int row = 1; row <= 25; ++row) {
    console.moveCursor(row, 1);
    console.printText("row " + std::to_string(row));
  }
  console.setTextWindow(4, 20);
  // Blanks rows 4 to 20 only; clearWindow would take row 25 with it and lose "row 25".
  console.printText("\f");
  for (int row = 4; row <= 20; ++row) {
    console.moveCursor(row, 1);
    console.printText("in " + std::to_string(row));
  }

  // The cursor is still on row 20 after "in 20", so the line end scrolls rows 4 to 20 up by one:
  // "in 4" is lost, "in 5" comes to row 4 and "in 20" to row 19. Row 20 is left out of the
  // expected rows, which makes expectRows require it to be blank.
  console.printLine("");  // on row 20
  Rows expected;
  for (int row : {1, 2, 3, 21, 22, 23, 24, 25}) expected[row] = "row " + std::to_string(row);
  for (int row = 4; row <= 19; ++row) expected[row] = "in " + std::to_string(row + 1);
  expectRows(console, expected, "after the scroll");
  EXPECT_EQ(cursorOf(console), Position(20, 1));
}

TEST_F(ConsoleTest, LineAdvanceFromEachKindOfRow) {
  struct Case {
    const char* name;
    int top, bottom;
    std::function<void(Console&)> place;
    Rows rows;
    Position cursor;
  };
  // Scrolling happens only when the advance would leave the window or comes from row 25. In a
  // window of one row there is nowhere to scroll to, so each advance just blanks it. When the
  // window itself ends on row 25, that row is an ordinary bottom row and its text moves up to row
  // 24.
  const Case cases[] = {
      {"inside the window: one row down", 4, 20,
       [](Console& c) { c.moveCursor(7, 3); c.printText("x"); }, {{7, "  x"}}, {8, 1}},
      {"row 25: to the window's bottom, which scrolls", 4, 20,
       [](Console& c) {
         // Text on both rows shows which one moves: the advance from row 25 lands on row 20 and
         // scrolls the window, so "bottom" goes to row 19, while "last" stays where it is.
         c.moveCursor(20, 1);
         c.printText("bottom");
         c.moveCursor(25, 1);
         c.printText("last");
       },
       {{19, "bottom"}, {25, "last"}}, {20, 1}},
      {"a one-row window is blanked by every advance", 20, 20,
       [](Console& c) { c.printText("only"); }, {}, {20, 1}},
      {"a window ending on row 25", 24, 25,
       [](Console& c) { c.moveCursor(25, 1); c.printText("end"); }, {{24, "end"}}, {25, 1}},
  };
  for (const Case& c : cases) {
    Console console(system);
    console.clearWindow();
    console.setTextWindow(c.top, c.bottom);
    c.place(console);
    console.newLine();
    expectRows(console, c.rows, c.name);
    EXPECT_EQ(cursorOf(console), c.cursor) << c.name;
  }
}

TEST_F(ConsoleTest, ClearingBlanksTheWindowAndRow25InTheCurrentColours) {
  Console console(system);
  console.clearWindow();
  EXPECT_EQ(cursorOf(console), Position(1, 1));
  for (int row = 1; row <= 25; ++row) {
    for (int column : {1, 80}) {
      EXPECT_EQ(console.screen().at(row, column), (Cell{' ', 7})) << row << "," << column;
    }
  }

  // The window is still 1 to 24 here, so the 24th line end scrolls: the first "x" is lost, rows 1
  // to 23 hold an "x" and row 24 is blank.
  for (int row = 1; row <= 24; ++row) console.printLine("x");
  console.setTextWindow(4, 20);
  // setTextWindow has already put the cursor at row 4, column 1; it is moved away so that the
  // check after clearWindow proves that the clearing brought it back.
  console.moveCursor(9, 9);
  console.setColors(14, 1);
  console.clearWindow();
  EXPECT_EQ(cursorOf(console), Position(4, 1));
  for (int row = 1; row <= 25; ++row) {
    bool cleared = (row >= 4 && row <= 20) || row == 25;
    // Row 24 scrolled up to row 23 when the 24th line ended.
    std::string expected = cleared ? "" : row <= 23 ? "x" : "";
    EXPECT_EQ(rowText(console, row), expected) << "row " << row;
    // Column 40 never held a character, so this checks the colours of the blanks themselves.
    // Background 1 and foreground 14 give 1 * 16 + 14 = 0x1E; rows outside the cleared area keep
    // attribute 7.
    EXPECT_EQ(console.screen().at(row, 40).attribute, cleared ? 0x1E : 7) << "row " << row;
  }
}

TEST_F(ConsoleTest, StartingOnRow25StartsOnRow24AndScrollsAtTheFirstScreenOperation) {
  // The cursor already reads row 24 although nothing has been scrolled yet. The scroll stays
  // pending until an operation touches the screen, and written() tells whether a cell has been
  // touched at all, which a blank cell's text could not.
  Console console(system, GridPosition{25, 1});
  EXPECT_EQ(cursorOf(console), Position(24, 1));
  EXPECT_FALSE(console.screen().written(1, 1)) << "nothing before the first operation";
  console.setColors(7, 0);
  EXPECT_FALSE(console.screen().written(1, 1)) << "setColors leaves the screen alone";

  console.printText("x");
  EXPECT_TRUE(console.screen().written(1, 1)) << "the window scrolled";
  EXPECT_FALSE(console.screen().written(25, 1)) << "row 25 is not in the window";
  EXPECT_EQ(rowText(console, 24), "x");

  Console fromTop(system);
  fromTop.printText("x");
  EXPECT_FALSE(fromTop.screen().written(2, 1)) << "no scroll from row 1";
}

// --- Checks and failure 5 ---------------------------------------------------------------

TEST_F(ConsoleTest, OutOfRangeArgumentsFailWith5AtTheCallersCallAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Console&)> call;
  };
  // The window is 4 to 20 for all of these, so rows 1 and 21 exist on the screen but are refused,
  // and the other values lie just outside a limit or are negative.
  const Case failing[] = {
      {"moveCursor(1, 1) above the window", [](Console& c) { c.moveCursor(1, 1); }},
      {"moveCursor(21, 1) below the window", [](Console& c) { c.moveCursor(21, 1); }},
      {"moveCursor(4, 0)", [](Console& c) { c.moveCursor(4, 0); }},
      {"moveCursor(4, 81)", [](Console& c) { c.moveCursor(4, 81); }},
      {"moveCursor(0, 1)", [](Console& c) { c.moveCursor(0, 1); }},
      {"moveCursor(26, 1)", [](Console& c) { c.moveCursor(26, 1); }},
      {"setTextWindow(0, 20)", [](Console& c) { c.setTextWindow(0, 20); }},
      {"setTextWindow(5, 4)", [](Console& c) { c.setTextWindow(5, 4); }},
      {"setTextWindow(4, 26)", [](Console& c) { c.setTextWindow(4, 26); }},
      {"setTextWindow(-1, 20)", [](Console& c) { c.setTextWindow(-1, 20); }},
      {"setColors(32, 0)", [](Console& c) { c.setColors(32, 0); }},
      {"setColors(7, 16)", [](Console& c) { c.setColors(7, 16); }},
      {"setColors(-1, 0)", [](Console& c) { c.setColors(-1, 0); }},
      {"setColors(7, -1)", [](Console& c) { c.setColors(7, -1); }},
  };
  for (const Case& c : failing) {
    Console console(system);
    // Window, colours and cursor are all moved off their starting values, so a call that changed
    // or reset any of them before failing would show in the comparison.
    console.clearWindow();
    console.setTextWindow(4, 20);
    console.setColors(12, 0);
    console.printText("abc");
    // A copy, since state() returns a reference to the live record and comparing that with itself
    // would prove nothing.
    const ConsoleState before = console.state();
    std::vector<std::string> screenBefore;
    for (int row = 1; row <= 25; ++row) screenBefore.push_back(console.screen().rowCodes(row));
    try {
      c.call(console);
      // Records the failure and goes on, so the checks below and the remaining cases still run.
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const ReportedFailure& failure) {
      EXPECT_EQ(failure.error, errors::kIllegalFunctionCall) << c.name;
      // CallSite::current() is a default argument and so is evaluated where the call is written,
      // here in the lambda above. A site taken inside the console would name another file.
      EXPECT_NE(std::string(failure.site.file).find("console_test.cc"), std::string::npos)
          << c.name << ": reported at " << failure.site.file;
    }
    EXPECT_TRUE(console.state() == before) << c.name;
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(console.screen().rowCodes(row), screenBefore[row - 1]) << c.name;
    }
  }

  // The outermost accepted values. Row 25 passes although the window ends on row 20, a window may
  // be a single row or the whole screen, and colours reach 31 and 15.
  const Case allowed[] = {
      {"moveCursor(25, 1)", [](Console& c) { c.moveCursor(25, 1); }},
      {"moveCursor(20, 80)", [](Console& c) { c.moveCursor(20, 80); }},
      {"setTextWindow(20, 20)", [](Console& c) { c.setTextWindow(20, 20); }},
      {"setTextWindow(1, 25)", [](Console& c) { c.setTextWindow(1, 25); }},
      {"setColors(31, 15)", [](Console& c) { c.setColors(31, 15); }},
      {"setColors(0, 0)", [](Console& c) { c.setColors(0, 0); }},
  };
  for (const Case& c : allowed) {
    Console console(system);
    console.setTextWindow(4, 20);
    EXPECT_NO_THROW(c.call(console)) << c.name;
  }
}

TEST_F(ConsoleTest, TheReportNamesTheLineOfTheCall) {
  Console console(system);
  // The failing call must stay exactly two lines below this one; a line added or removed in
  // between breaks the comparison.
  const std::uint32_t line = __LINE__ + 2;
  try {
    console.moveCursor(0, 0);
    FAIL() << "no failure";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.site.line, line);
  }
}

TEST_F(ConsoleTest, AFailedFirstOperationDoesNotTakeTheKeyboard) {
  Console console(system);
  // The range check comes before the console takes the keyboard or draws, so a refused call leaves
  // the terminal untouched: no raw mode and not a byte sent.
  EXPECT_THROW(console.moveCursor(0, 1), ReportedFailure);
  EXPECT_FALSE(system.rawMode());
  EXPECT_EQ(system.displayBytes(), "");
  console.moveCursor(2, 1);
  EXPECT_TRUE(system.rawMode()) << "the first screen operation takes the keyboard";
}

// --- Colours and attributes ----------------------------------------------------------------

TEST_F(ConsoleTest, ColoursGiveTheAttributeOfWhatIsWrittenAfterwards) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  // The attribute is the foreground's low four bits, plus the background's low three bits times
  // 16, plus 0x80 for foregrounds from 16 on. So 30 is 16 + 14 and gives 0x80 + 0x0E = 0x8E, and
  // background 9 loses its top bit and gives 0x10, with foreground 7 making 0x17. The state keeps
  // the numbers as they were passed, even where they show as another colour.
  const Case cases[] = {
      {7, 0, 0x07},  {9, 0, 0x09},  {12, 0, 0x0C}, {14, 0, 0x0E},
      {30, 0, 0x8E},  // blinking yellow
      {7, 9, 0x17},   // background 9 shows as 1: light grey on blue
      {16, 8, 0x80}, {31, 15, 0xFF}, {0, 7, 0x70},
  };
  for (const Case& c : cases) {
    Console console(system);
    console.clearWindow();
    console.printText("a");
    console.setColors(c.foreground, c.background);
    console.printText("b");
    EXPECT_EQ(console.screen().at(1, 1), (Cell{'a', 7})) << "nothing written changes colour";
    console.printText("\f");  // blanks the window in the new colours
    console.printText("c");
    EXPECT_EQ(console.state().foreground, c.foreground);
    EXPECT_EQ(console.state().background, c.background);
    EXPECT_EQ(console.state().attribute, c.attribute) << c.foreground << "/" << c.background;
    EXPECT_EQ(console.screen().at(1, 1), (Cell{'c', c.attribute}));
    EXPECT_EQ(console.screen().at(1, 2), (Cell{' ', c.attribute}));
    // clearWindow blanked row 25 in attribute 7 before the colours changed, and code 12 stops at
    // row 24.
    EXPECT_EQ(console.screen().at(25, 1), (Cell{' ', 7})) << "row 25 keeps its colours";
  }
}

// --- Redirected output ----------------------------------------------------------------------

TEST_F(ConsoleTest, RedirectedOutputGoesToTheStandardOutputGlyphByGlyph) {
  struct Case {
    const char* name;
    std::function<void(Console&)> steps;
    std::string written;
  };
  // The column is only counted here, never drawn, and starts at 1. With 78 written, "abc" would
  // end at 81 and gets a line break; with 77 it ends at 80 and stays. The tab cases use 72
  // characters because a tab to column 9 leaves exactly 72 columns. Codes 11 and 12 put the count
  // back to 1, so "abc" follows them without a break, and a zero byte is not written but still
  // takes one column: 77 + 1 + 3 is 81.
  const std::string x77 = repeat('x', 77), x78 = repeat('x', 78);
  const Case cases[] = {
      {"a line ends in CR LF", [](Console& c) { c.printLine("abc"); }, "abc\r\n"},
      {"10 and 13 each become CR LF", [](Console& c) { c.printText("a\nb\rc"); },
       "a\r\nb\r\nc"},
      {"0 is dropped", [](Console& c) { c.printText(std::string("a\0b", 3)); }, "ab"},
      // The locale here is C: a glyph outside ASCII is "?", and no control
      // byte but the tab goes out raw.
      {"control bytes and bytes above 126 as their glyphs",
       [](Console& c) { c.printText("\a\t\v\f\x1b\x7f\x9b\xff"); }, "?\t??????"},
      {"the fit rule breaks the line", [&](Console& c) { c.printText(x78); c.printText("abc"); },
       x78 + "\r\nabc"},
      {"a text that fits stays", [&](Console& c) { c.printText(x77); c.printText("abc"); },
       x77 + "abc"},
      {"nothing wraps inside a text", [](Console& c) { c.printLine(repeat('y', 100)); },
       repeat('y', 100) + "\r\n"},
      {"a long text after column 1 starts a line",
       [](Console& c) { c.printText("a"); c.printText(repeat('y', 100)); },
       "a\r\n" + repeat('y', 100)},
      {"a tab counts to the next stop",
       [](Console& c) { c.printText("\t"); c.printText(repeat('t', 72)); c.printText("u"); },
       "\t" + repeat('t', 72) + "\r\nu"},
      {"a tab from column 8 goes to 9",
       [](Console& c) { c.printText("1234567\t"); c.printText(repeat('t', 72)); },
       "1234567\t" + repeat('t', 72)},
      {"12 starts the count again", [&](Console& c) { c.printText(x78 + "\f"); c.printText("abc"); },
       x78 + "?abc"},
      {"11 starts the count again", [&](Console& c) { c.printText(x78 + "\v"); c.printText("abc"); },
       x78 + "?abc"},
      {"a dropped 0 still counts",
       [&](Console& c) { c.printText(x77 + std::string(1, '\0')); c.printText("abc"); },
       x77 + "\r\nabc"},
      {"an empty line is CR LF", [](Console& c) { c.printLine(""); }, "\r\n"},
      {"an empty text is nothing", [](Console& c) { c.printText(""); }, ""},
  };
  for (const Case& c : cases) {
    // A system of its own for each case, because the written bytes are compared whole and would
    // otherwise pile up. The redirection is set before the console is built, since the constructor
    // takes it over into its state.
    FakeSystem redirected;
    redirected.setStandardOutputIsConsole(false);
    Console console(redirected);
    c.steps(console);
    EXPECT_EQ(redirected.standardOutputBytes(), c.written) << c.name;
    EXPECT_EQ(rowText(console, 1), "") << c.name << ": nothing drawn";
  }
}

TEST_F(ConsoleTest, RedirectedOutputInAUtf8LocaleCarriesTheScreensGlyphs) {
  FakeSystem redirected;
  redirected.setStandardOutputIsConsole(false);
  redirected.setEnvironment({"LANG=C.UTF-8"});
  Console console(redirected);
  // The bytes form sequences that a terminal would act on if they came raw; what is written holds
  // a glyph for each control byte instead: a left arrow for 27, a bullet for 7 and a cent sign for
  // 0x9B. The literal is cut before "42" so that the digits don't join the hex escape.
  console.printLine("\x1b]0;x\x07\x1b[2J\x9b" "42");
  EXPECT_EQ(redirected.standardOutputBytes(),
            "\u2190]0;x\u2022\u2190[2J\u00a2" "42\r\n");
}

TEST_F(ConsoleTest, RedirectedOutputLeavesTheWindowAloneAndTheDisplayToTheOtherOperations) {
  system.setStandardOutputIsConsole(false);
  Console console(system);
  EXPECT_TRUE(console.state().outputRedirected);
  // With the output redirected the call returns before its range check, so even rows that would
  // otherwise fail with error 5 are accepted.
  EXPECT_NO_THROW(console.setTextWindow(0, 0));
  console.setTextWindow(4, 20);
  EXPECT_EQ(console.state().windowTop, 1);
  EXPECT_EQ(console.state().windowBottom, 24);

  console.setColors(14, 1);
  console.moveCursor(3, 5);
  console.printLine("to the file");
  EXPECT_EQ(cursorOf(console), Position(3, 5)) << "printing does not move the cursor";
  console.clearWindow();
  // Row 24 has been blanked in the new colours, which shows both that clearing still draws on the
  // screen and that the window did not shrink to end at row 20.
  EXPECT_EQ(console.screen().at(24, 1), (Cell{' ', 0x1E}));
  EXPECT_EQ(system.standardOutputBytes(), "to the file\r\n");
}

// --- The hidden cursor mark -----------------------------------------------------------------

TEST_F(ConsoleTest, TheMarkFollowsLineEndsPlacementsAndControlCodesOnly) {
  struct Case {
    const char* name;
    std::function<void(Console&)> steps;  // after a clearWindow and moveCursor(3, 5)
    Position mark;
  };
  // All cases start with cursor and mark at row 3, column 5. The text of 90 doesn't fit there, so
  // the fit rule breaks the line and takes the mark to row 4, column 1; the text then wraps into
  // row 5 after 80 characters, and the mark does not follow. With code 7 the mark jumps to the
  // cursor behind "ab", column 7, and "cd" leaves it there.
  const Case cases[] = {
      {"ordinary characters leave it", [](Console& c) { c.printText("abc"); }, {3, 5}},
      {"the wrap inside a text leaves it", [](Console& c) { c.printText(repeat('w', 90)); },
       {4, 1}},
      {"the fit rule's line break moves it",
       [](Console& c) { c.printText(repeat('f', 76)); c.printText("more"); }, {4, 1}},
      {"the end of a line moves it", [](Console& c) { c.printLine("abc"); }, {4, 1}},
      {"code 13 moves it", [](Console& c) { c.printText("ab\rcd"); }, {4, 1}},
      {"code 7 brings it to the cursor", [](Console& c) { c.printText("ab\acd"); }, {3, 7}},
      {"a tab brings it to the cursor", [](Console& c) { c.printText("\tcd"); }, {3, 9}},
      {"code 28 brings it to the cursor", [](Console& c) { c.printText("ab\x1c"); }, {3, 8}},
      {"moveCursor moves it", [](Console& c) { c.moveCursor(10, 20); }, {10, 20}},
      {"setTextWindow moves it", [](Console& c) { c.setTextWindow(6, 9); }, {6, 1}},
      {"clearWindow moves it", [](Console& c) { c.printText("ab"); c.clearWindow(); }, {1, 1}},
      {"newLine moves it", [](Console& c) { c.printText("ab"); c.newLine(); }, {4, 1}},
      {"setColors leaves it", [](Console& c) { c.printText("ab"); c.setColors(9, 0); }, {3, 5}},
  };
  for (const Case& c : cases) {
    Console console(system);
    console.clearWindow();
    console.moveCursor(3, 5);
    c.steps(console);
    EXPECT_EQ(markOf(console), c.mark) << c.name;
  }
}

// --- Pauses -------------------------------------------------------------------------------------

// True when `elapsed` nanoseconds are the first whole nanosecond at or after
// the ticks-th tick of 65,536 / 1,193,182 seconds.
::testing::AssertionResult endsAtTick(std::chrono::nanoseconds elapsedTime, std::int64_t ticks) {
  // Both sides are multiplied by 1,193,182 instead of dividing, so nothing is rounded. The last
  // tick tested gives about 1.6 * 10^20, which is past 64 bits, hence the 128-bit type.
  const std::int64_t elapsed = elapsedTime.count();
  using Wide = __int128;
  Wide tickTime = Wide{ticks} * 65'536 * 1'000'000'000;  // times 1,193,182
  bool atOrAfter = Wide{elapsed} * 1'193'182 >= tickTime;
  // One nanosecond less must fall short of the tick; together with the check above this allows
  // exactly one value. Tick 18, for example, is due about 0.9887 seconds after the start.
  bool notLater = Wide{elapsed - 1} * 1'193'182 < tickTime;
  if (atOrAfter && notLater) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << elapsed << " ns is not the end of tick " << ticks << " ("
         << static_cast<double>(tickTime / 1'193'182) << " ns)";
}

TEST_F(ConsoleTest, ATimedPauseEndsAtItsLastTick) {
  struct Case {
    std::int32_t seconds;
    std::int64_t ticks;
  };
  // The ticks are the seconds times 18.2, rounded to the nearest whole: 3 seconds are 54.6 and
  // become 55, 2 seconds are 36.4 and become 36. 131,071 is the longest pause that still has a
  // time limit.
  const Case cases[] = {{1, 18}, {2, 36}, {3, 55}, {4, 73}, {5, 91}, {30, 546},
                        {131'071, 2'385'492}};
  for (const Case& c : cases) {
    FakeSystem clock;
    Console console(clock);
    std::chrono::nanoseconds start = clock.monotonicNanos();
    console.pauseSeconds(c.seconds);
    EXPECT_TRUE(endsAtTick(clock.monotonicNanos() - start, c.ticks)) << c.seconds << " s";
    EXPECT_FALSE(console.state().pauseWaiting);
    EXPECT_FALSE(console.state().pauseTimed);
  }
}

TEST_F(ConsoleTest, AnUntimedPauseWaitsForAKeyWithoutLimit) {
  // The smallest 32-bit value is written as a subtraction because 2,147,483,648 doesn't fit an
  // int; its negation would have a wider type, and the list needs one type throughout.
  for (std::int32_t seconds : {0, -5, -2'147'483'647 - 1, 131'072, 2'147'483'647}) {
    FakeSystem clock;
    Console console(clock);
    std::chrono::nanoseconds start = clock.monotonicNanos();
    clock.typeKeysAt(start + 200'000 * kSecond, "k");  // past the longest timed pause
    console.pauseSeconds(seconds);
    EXPECT_EQ(clock.monotonicNanos() - start, 200'000 * kSecond) << seconds << " s";
    EXPECT_EQ(clock.unreadKeys(), "k");
  }
}

TEST_F(ConsoleTest, AKeyEndsAPauseAtOnceAndStaysUnread) {
  Console console(system);
  std::chrono::nanoseconds start = system.monotonicNanos();
  system.typeKeysAt(start + 3 * kSecond, "a");
  console.pauseSeconds(30);
  // Exactly 3 seconds: the pause ends when the key arrives and not at the next tick.
  EXPECT_EQ(system.monotonicNanos() - start, 3 * kSecond);
  EXPECT_EQ(system.unreadKeys(), "a");

  // The unread key does not cut the next pause short; only a new one would.
  std::chrono::nanoseconds next = system.monotonicNanos();
  console.pauseSeconds(1);
  EXPECT_TRUE(endsAtTick(system.monotonicNanos() - next, 18));
  EXPECT_EQ(system.unreadKeys(), "a");
}

TEST_F(ConsoleTest, KeysTypedBeforeAPauseDoNotEndIt) {
  Console console(system);
  system.typeKeys("typed ahead");
  std::chrono::nanoseconds start = system.monotonicNanos();
  console.pauseSeconds(2);
  EXPECT_TRUE(endsAtTick(system.monotonicNanos() - start, 36));
  EXPECT_EQ(system.unreadKeys(), "typed ahead");
}

TEST_F(ConsoleTest, PausesWithoutAKeyboardAreTimedOnly) {
  system.setKeyboard(false);
  Console console(system);
  std::chrono::nanoseconds start = system.monotonicNanos();
  // With no keyboard nothing could ever end an untimed pause, so waiting would hang the run.
  console.pauseSeconds(0);
  EXPECT_EQ(system.monotonicNanos(), start) << "an untimed pause ends at once";
  console.pauseSeconds(5);
  EXPECT_TRUE(endsAtTick(system.monotonicNanos() - start, 91));
}

// A keyboard that hangs up without a termination request (the terminal is
// not the controlling one) leaves the console without a keyboard: the call
// to the pager still gets its 30 seconds, and an untimed pause ends.
TEST_F(ConsoleTest, AKeyboardThatHangsUpLeavesPausesTimedOnly) {
  Console console(system);
  std::chrono::nanoseconds start = system.monotonicNanos();
  system.hangUpTerminalAt(start + kSecond);
  console.pauseSeconds(30);
  // The 546 ticks count from the start of the pause; losing the keyboard after one second neither
  // ends the pause nor starts its time again.
  EXPECT_TRUE(endsAtTick(system.monotonicNanos() - start, 546));
  std::chrono::nanoseconds afterCall = system.monotonicNanos();
  console.pauseSeconds(0);
  EXPECT_EQ(system.monotonicNanos(), afterCall);
}

TEST_F(ConsoleTest, ATerminationRequestEndsThePauseAndTheProcess) {
  Console console(system);
  std::chrono::nanoseconds start = system.monotonicNanos();
  system.requestTerminationAt(start + 2 * kSecond, SIGHUP);
  try {
    // Untimed and without any key scripted, so only the termination request can end it.
    console.pauseSeconds(0);
    FAIL() << "the pause returned";
  } catch (const TerminationRequested& request) {
    EXPECT_EQ(request.signal, SIGHUP);
  }
  EXPECT_EQ(system.monotonicNanos() - start, 2 * kSecond);
}

TEST_F(ConsoleTest, APauseTakesTheKeyboard) {
  Console console(system);
  EXPECT_FALSE(system.rawMode());
  console.setColors(9, 0);
  // Choosing colours draws nothing and therefore is no reason to take the terminal; the pause
  // needs the keyboard and does take it.
  EXPECT_FALSE(system.rawMode());
  console.pauseSeconds(1);
  EXPECT_TRUE(system.rawMode());
}

TEST_F(ConsoleTest, ATerminationRequestEndsTheProcessAfterTheNextOperation) {
  Console console(system);
  console.clearWindow();
  system.requestTermination(SIGTERM);
  // The request is already waiting when printText starts. Emptying the record here lets the last
  // check prove that the text was drawn before the process ended.
  system.clearDisplayBytes();
  try {
    console.printText("shown first");
    FAIL() << "printText returned";
  } catch (const TerminationRequested& request) {
    EXPECT_EQ(request.signal, SIGTERM);
  }
  EXPECT_NE(system.displayBytes().find("shown"), std::string::npos) << "drawn before the end";
}

// --- Hand-over around a command ----------------------------------------------------------------

TEST_F(ConsoleTest, ACommandWritesAtTheConsolesCursorAndLeavesItsCursorBehind) {
  Console console(system);
  console.clearWindow();
  console.setTextWindow(4, 20);
  console.printLine("before");
  console.pauseSeconds(1);
  system.clearDisplayBytes();

  console.handOverForCommand();
  EXPECT_FALSE(system.rawMode()) << "the command gets the terminal as found";
  // "before" went to the window's top, row 4, and its line end to row 5, so the sequence moves the
  // terminal's cursor to row 5, column 1 and then makes it visible.
  EXPECT_NE(system.displayBytes().find("\x1b[5;1H\x1b[?25h"), std::string::npos)
      << "the cursor is shown at the console's cursor";
  console.writeCommandOutput("File not found\r\n");
  console.takeBackAfterCommand();

  EXPECT_TRUE(system.rawMode());
  EXPECT_EQ(rowText(console, 5), "File not found");
  EXPECT_EQ(cursorOf(console), Position(6, 1));
  EXPECT_EQ(markOf(console), Position(6, 1));
  const std::string& sent = system.displayBytes();
  // Compares the last hiding with the last showing: the cursor was shown for the command and must
  // be hidden after it.
  EXPECT_GT(sent.rfind("\x1b[?25l"), sent.rfind("\x1b[?25h")) << "hidden again";
}

TEST_F(ConsoleTest, CommandOutputIsWrittenAsATeletypeWould) {
  struct Case {
    const char* name;
    std::string output;  // written from row 3, column 5
    Rows rows;
    Position cursor;     // after the take-back, window 1 to 24
  };
  // These rules differ from printText's: 13 only returns to column 1, 10 keeps the column, and 8
  // moves back without erasing. For "abc\b\bX" the cursor goes from column 8 back to 6, so X
  // replaces the "b" and the cursor ends at 7. Of the 77 "w", 76 fill columns 5 to 80 and the last
  // one starts row 4, followed by the "z". No case ends below row 24, so the take-back adds no
  // line advance.
  const Case cases[] = {
      {"CR goes to column 1", "abc\rX", {{3, "X   abc"}}, {3, 2}},
      {"LF goes down, column kept", "ab\ncd", {{3, "    ab"}, {4, "      cd"}}, {4, 9}},
      {"BS goes one left", "abc\b\bX", {{3, "    aXc"}}, {3, 7}},
      {"BS stops at column 1", "\r\b\bX", {{3, "X"}}, {3, 2}},
      {"TAB goes to the next multiple of 8", "\tY", {{3, "        Y"}}, {3, 10}},
      {"BEL draws nothing", "a\ab", {{3, "    ab"}}, {3, 7}},
      {"the row's end wraps to the next row", repeat('w', 77) + "z",
       {{3, "    " + repeat('w', 76)}, {4, "wz"}}, {4, 3}},
      {"other controls are glyphs", "\x1b[H", {{3, "    \x1b[H"}}, {3, 8}},
  };
  for (const Case& c : cases) {
    Console console(system);
    console.clearWindow();
    console.moveCursor(3, 5);
    console.handOverForCommand();
    console.writeCommandOutput(c.output);
    console.takeBackAfterCommand();
    expectRows(console, c.rows, c.name);
    EXPECT_EQ(cursorOf(console), c.cursor) << c.name;
  }
}

TEST_F(ConsoleTest, CommandOutputOnTheLastRowScrollsTheWholeScreen) {
  Console console(system);
  console.clearWindow();
  console.printLine("top");
  console.moveCursor(25, 1);
  console.handOverForCommand();
  // The line feed on row 25 scrolls the whole screen and not just the window: "top" leaves row 1
  // for good and "x" moves to row 24, from where the window's own scroll at the take-back lifts it
  // to row 23.
  console.writeCommandOutput("x\r\ny");
  console.takeBackAfterCommand();
  // The command left the cursor on row 25, below the window: one newLine
  // brings it to the window's bottom, which scrolls once more.
  expectRows(console, {{23, "x"}, {25, "y"}}, "after the command");
  EXPECT_EQ(cursorOf(console), Position(24, 1));
}

TEST_F(ConsoleTest, ACursorLeftBelowTheWindowGetsOneLineAdvance) {
  Console console(system);
  console.clearWindow();
  console.setTextWindow(4, 20);
  console.moveCursor(20, 1);
  console.handOverForCommand();
  // From row 20 two line feeds reach row 22 without scrolling, since the window doesn't confine a
  // command's output. Below the window but above row 25, the line advance at the take-back is a
  // plain step down to row 23.
  console.writeCommandOutput("\n\nend");
  console.takeBackAfterCommand();
  EXPECT_EQ(rowText(console, 22), "end");
  EXPECT_EQ(cursorOf(console), Position(23, 1)) << "row 22 is below the window: one row down";
}

TEST_F(ConsoleTest, CommandOutputKeepsTheAttributeOfEachCell) {
  Console console(system);
  console.setColors(14, 1);
  console.clearWindow();
  // The new colours only apply to what the console itself writes. The cells were blanked with
  // 0x1E, and the command's "ok" takes that over instead of 0x0C.
  console.setColors(12, 0);
  console.handOverForCommand();
  console.writeCommandOutput("ok");
  console.takeBackAfterCommand();
  EXPECT_EQ(console.screen().at(1, 1), (Cell{'o', 0x1E}));
  EXPECT_EQ(console.screen().at(1, 2), (Cell{'k', 0x1E}));
}

// --- Failure report and exit ------------------------------------------------------------------

TEST_F(ConsoleTest, TheReportStartsAtTheMarkAndMovesTheCursorAsNewLineWithoutScrolling) {
  struct Case {
    const char* name;
    std::function<void(Console&)> before;  // window 4 to 20
    Rows rows;
    Position cursor;
  };
  // The report has four line feeds. From the mark on row 5 they give rows 6, 7, 8 and 9, with text
  // on 6 and 8, and the cursor moves along. On row 20, the window's bottom, the cursor stays while
  // the report runs on below it. From row 25 every line feed scrolls the screen, so "Not found",
  // written on row 25, is lifted three times to row 22 and "Hit a key" once to row 24.
  const Case cases[] = {
      {"after printText, at the last line end",
       [](Console& c) { c.printLine("Looking up"); c.printText("xyz"); },
       {{4, "Looking up"}, {5, "xyz"}, {6, "Not found"}, {8, "Hit a key"}}, {9, 1}},
      {"on the window's bottom: the report goes below, nothing scrolls",
       [](Console& c) { c.moveCursor(20, 1); c.printText("last"); },
       {{20, "last"}, {21, "Not found"}, {23, "Hit a key"}}, {20, 1}},
      {"on row 25: the screen scrolls under the report, the cursor goes to the window's bottom",
       [](Console& c) { c.moveCursor(25, 1); },
       {{22, "Not found"}, {24, "Hit a key"}}, {20, 1}},
  };
  for (const Case& c : cases) {
    Console console(system);
    console.clearWindow();
    console.setTextWindow(4, 20);
    c.before(console);
    // Sent in three pieces, as each one has to go on where the previous one stopped.
    console.writeReport("\r\nNot found\r\n");
    console.writeReport("\r\nHit a key");
    console.writeReport("\r\n");
    expectRows(console, c.rows, c.name);
    EXPECT_EQ(cursorOf(console), c.cursor) << c.name;
  }
}

TEST_F(ConsoleTest, TheReportKeepsTheColoursOfTheCellsItWritesOn) {
  Console console(system);
  console.setColors(15, 4);
  console.clearWindow();
  console.setColors(9, 0);
  console.writeReport("\r\nError\r\n");
  EXPECT_EQ(console.screen().at(2, 1), (Cell{'E', 0x4F}));
}

// The display listener keeps prepared previews up to date (the fault
// reports): after every step they are what the console would give now, and
// a step that changes nothing they are made of does not call it.
TEST_F(ConsoleTest, TheDisplayListenerHearsOfEveryChangeOfWhatThePreviewsGive) {
  Console console(system);
  constexpr std::string_view kReport = "\r\nrun-time error R6003\r\n- integer divide by 0\r\n";
  int calls = 0;
  std::string report, exit;
  // Keeps the previews as they were at the latest call. If a change went unannounced, the kept
  // texts would differ from fresh ones in the loop below.
  console.setDisplayListener([&] {
    ++calls;
    report = console.previewReportAndExit(kReport);
    exit = console.previewExit();
  });
  struct Step {
    const char* name;
    std::function<void()> step;
    bool silent;  // nothing the previews are made of changes
  };
  // The steps run in order on one console, and some depend on the one before: the second move to
  // row 25 is silent only because the first has just been there. Colours alone are silent because
  // the report keeps each cell's attribute and the exit resets the terminal's colours.
  const Step steps[] = {
      {"the first clear", [&] { console.clearWindow(); }, false},
      {"colours alone", [&] { console.setColors(12, 0); }, true},
      {"a line", [&] { console.printLine("Looking up configuration file..."); }, false},
      {"a pause", [&] { console.pauseSeconds(1); }, true},
      {"the window", [&] { console.setTextWindow(4, 20); }, false},
      {"the cursor and the mark", [&] { console.moveCursor(25, 1); }, false},
      {"the cursor where it is", [&] { console.moveCursor(25, 1); }, true},
      {"back into the window", [&] { console.moveCursor(10, 1); }, false},
      {"the colours of the blanks", [&] { console.setColors(7, 0); }, true},
      // A blank over a blank changes no cell and leaves the mark: the
      // cursor moves alone.
      {"the cursor alone", [&] { console.printText(" "); }, false},
      {"text without a line end", [&] { console.printText("Using port "); }, false},
      {"a bell", [&] { console.printText("\a"); }, false},
      {"a command's start", [&] { console.handOverForCommand(); }, false},
      {"its output", [&] { console.writeCommandOutput("OK\r\n"); }, false},
      {"its end", [&] { console.takeBackAfterCommand(); }, false},
      {"yellow text", [&] {
         console.setColors(14, 0);
         console.printText("x");
       }, false},
      // The same cells and cursor, but the terminal left in other colours.
      {"a redraw", [&] { console.redrawAll(); }, false},
  };
  for (const Step& s : steps) {
    const int before = calls;
    s.step();
    // Only the silent steps check the count. For the others the up-to-date previews are the test,
    // so a listener called more often than needed still passes.
    if (s.silent) {
      EXPECT_EQ(calls, before) << s.name;
    }
    EXPECT_EQ(report, console.previewReportAndExit(kReport)) << s.name;
    EXPECT_EQ(exit, console.previewExit()) << s.name;
  }
}

// A row the terminal is too small to show still counts: a report on the
// last row scrolls it into view.
TEST_F(ConsoleTest, TheDisplayListenerHearsOfARowTheTerminalCannotShow) {
  system.setDisplaySize(TerminalSize{24, 80});
  Console console(system);
  constexpr std::string_view kReport = "\r\nrun-time error R6003\r\n- integer divide by 0\r\n";
  std::string report;
  console.setDisplayListener([&] { report = console.previewReportAndExit(kReport); });
  console.clearWindow();
  console.setTextWindow(25, 25);
  console.printText("x");
  // Puts the cursor back to column 1, where the clearing below would also put it. The blanked cell
  // on row 25 is then the only change left, and the listener must hear of that alone.
  console.moveCursor(25, 1);
  ASSERT_NE(report.find('x'), std::string::npos) << "scrolled into view by the report";
  console.clearWindow();  // row 25 only, out of view; the cursor stays
  EXPECT_EQ(report, console.previewReportAndExit(kReport));
  // The report's own text has no "x", so one found here could only come from the old row 25.
  EXPECT_EQ(report.find('x'), std::string::npos);
}

TEST_F(ConsoleTest, RestoringForTheExitShowsTheCursorAtTheConsolesCursor) {
  Console console(system);
  console.clearWindow();
  console.printLine("Returing to system...");
  system.clearDisplayBytes();
  console.restoreDisplayForExit();
  // Colours reset, cursor to row 2, column 1 and cursor shown, in this order and nothing more; the
  // whole record is compared, so any extra drawing fails.
  EXPECT_EQ(system.displayBytes(), "\x1b[0m\x1b[2;1H\x1b[?25h");

  FakeSystem untouched;
  Console unused(untouched);
  unused.restoreDisplayForExit();
  EXPECT_EQ(untouched.displayBytes(), "") << "a display never drawn on is left alone";
}

}  // namespace
}  // namespace varnoke

// --- Redraws, watched input and a display that takes nothing -----------------------------

namespace varnoke {
namespace {

// A FakeSystem whose waits also report the scripted redraw requests and
// watched input, each once its time has come.
class WakingSystem : public FakeSystem {
 public:
  // Only the first entry is ever looked at, so the wakes have to be added in the order of their
  // times.
  void wakeAt(std::chrono::nanoseconds at, WaitOutcome outcome) { wakes_.push_back({at, outcome}); }

  // Cuts the base's wait short at the next scripted wake. With a deadline at 5 seconds and a wake
  // at 1, the base waits until 1, and the wake's outcome is returned in place of its deadline; the
  // caller is expected to wait again. Without wakes left it is the plain fake wait.
  WaitOutcome waitForKey(int baseline, std::optional<std::chrono::nanoseconds> deadline) override {
    if (!wakes_.empty()) {
      Wake next = wakes_.front();
      // A wake whose time passed between two waits is reported at once. It is taken off the list
      // first, or each following wait would report it again and time would stand still.
      if (next.at <= monotonicNanos()) {
        wakes_.erase(wakes_.begin());
        return next.outcome;
      }
      // An untimed wait has no deadline, so the wake alone limits it.
      std::chrono::nanoseconds until = deadline ? std::min(*deadline, next.at) : next.at;
      WaitOutcome outcome = FakeSystem::waitForKey(baseline, until);
      // A key or a termination request that came first is passed on and the wake stays for later,
      // as it does when the caller's own deadline was the earlier one. If deadline and wake fall
      // together the wake wins, and the caller meets its deadline on the next wait.
      if (outcome != WaitOutcome::kDeadline || monotonicNanos() < next.at) return outcome;
      wakes_.erase(wakes_.begin());
      return next.outcome;
    }
    return FakeSystem::waitForKey(baseline, deadline);
  }

 private:
  struct Wake {
    std::chrono::nanoseconds at;
    WaitOutcome outcome;
  };
  std::vector<Wake> wakes_;
};

class ConsoleRedrawTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the locale is in place by the time a test builds its console.
  ConsoleRedrawTest() { system.setEnvironment({"LANG=en_US.UTF-8"}); }

  // Counts the sequence that clears the whole terminal. One is sent for each complete redraw and
  // none for an ordinary update, so the count tells how often everything was drawn again.
  std::size_t clears() const {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = system.displayBytes().find("\x1b[2J", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  }

  WakingSystem system;
  ThrowingFailureHandler failures;
};

TEST_F(ConsoleRedrawTest, APauseGoesOnThroughRedrawsAndWatchedInput) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, WaitOutcome>> wakes;  // seconds after the start
    bool listener;
    std::size_t redraws;
    int heard;
  };
  const Case cases[] = {
      {"a redraw", {{1, WaitOutcome::kRedraw}}, true, 1, 0},
      {"two redraws", {{1, WaitOutcome::kRedraw}, {3, WaitOutcome::kRedraw}}, false, 2, 0},
      {"watched input", {{2, WaitOutcome::kWatchedInput}}, true, 0, 1},
      {"watched input, nobody listening", {{2, WaitOutcome::kWatchedInput}}, false, 0, 0},
      {"both", {{1, WaitOutcome::kWatchedInput}, {4, WaitOutcome::kRedraw}}, true, 1, 1},
  };
  for (const Case& c : cases) {
    WakingSystem waking;
    waking.setEnvironment({"LANG=en_US.UTF-8"});
    Console console(waking);
    console.clearWindow();
    console.printText("shown");
    waking.typeKeys("x");  // before the pause: it must not end it
    std::chrono::nanoseconds start = waking.monotonicNanos();
    // The scripted times are relative to the start of the pause, which is read only after the
    // first drawing is done.
    for (auto [seconds, outcome] : c.wakes) waking.wakeAt(start + seconds * kSecond, outcome);
    int heard = 0;
    if (c.listener) console.setWatchedInputListener([&] { ++heard; });
    // Removes the first drawing, which clears the terminal as well and would count as a redraw.
    waking.clearDisplayBytes();

    console.pauseSeconds(5);
    // 5 seconds are 91 ticks in every case: neither a redraw nor a listener call lengthens the
    // pause or starts it again.
    EXPECT_TRUE(endsAtTick(waking.monotonicNanos() - start, 91)) << c.name;
    EXPECT_EQ(heard, c.heard) << c.name;
    // Counted here because clears() looks at the fixture's system, while each case has its own.
    std::size_t redraws = 0;
    for (std::size_t at = 0; (at = waking.displayBytes().find("\x1b[2J", at)) != std::string::npos;
         ++at) {
      ++redraws;
    }
    EXPECT_EQ(redraws, c.redraws) << c.name;
    if (c.redraws > 0) {
      EXPECT_NE(waking.displayBytes().find("shown"), std::string::npos) << c.name;
    }
    EXPECT_EQ(waking.unreadKeys(), "x") << c.name;
  }
}

TEST_F(ConsoleRedrawTest, AnUntimedPauseStillEndsOnANewKeyAfterARedraw) {
  Console console(system);
  console.printText("shown");
  system.typeKeys("x");
  std::chrono::nanoseconds start = system.monotonicNanos();
  system.wakeAt(start + kSecond, WaitOutcome::kRedraw);
  system.typeKeysAt(start + 3 * kSecond, "y");
  console.pauseSeconds(0);
  // The "x" was there before the pause and must not end it, not even when the wait resumes after
  // the redraw at 1 second; the "y" at 3 seconds does.
  EXPECT_EQ(system.monotonicNanos() - start, 3 * kSecond);
  EXPECT_EQ(clears(), 2u) << "the first drawing's and the redraw's";
}

TEST_F(ConsoleRedrawTest, AListenerThatReportsAFailureEndsThePause) {
  Console console(system);
  std::chrono::nanoseconds start = system.monotonicNanos();
  system.wakeAt(start + 2 * kSecond, WaitOutcome::kWatchedInput);
  // The failure leaves the listener as an exception and has to pass through pauseSeconds, which
  // ends it at 2 seconds and not at 30.
  console.setWatchedInputListener([] { reportFailure(errors::kIllegalFunctionCall); });
  EXPECT_THROW(console.pauseSeconds(30), ReportedFailure);
  EXPECT_EQ(system.monotonicNanos() - start, 2 * kSecond);
}

TEST_F(ConsoleRedrawTest, AfterTheKeyboardHasGoneATimedPauseStillListens) {
  Console console(system);
  std::chrono::nanoseconds start = system.monotonicNanos();
  system.hangUpTerminalAt(start + kSecond);
  system.wakeAt(start + 5 * kSecond, WaitOutcome::kWatchedInput);
  // Holds the time of each call, so that both a second report of the same input and a late one
  // would be noticed.
  std::vector<std::chrono::nanoseconds> heardAt;
  console.setWatchedInputListener([&] { heardAt.push_back(system.monotonicNanos() - start); });
  console.pauseSeconds(30);
  EXPECT_TRUE(endsAtTick(system.monotonicNanos() - start, 546)) << "the call keeps its length";
  ASSERT_EQ(heardAt.size(), 1u);
  EXPECT_GE(heardAt[0], 5 * kSecond);
  EXPECT_LE(heardAt[0], 5 * kSecond + kSecond / 10) << "heard within a tenth of a second";
}

TEST_F(ConsoleRedrawTest, EveryCommandAndEveryRedrawDuringOneDrawsTheWholeGridAgain) {
  Console console(system);
  console.clearWindow();
  console.setTextWindow(4, 20);
  console.printLine("before");
  console.handOverForCommand();
  console.writeCommandOutput("out");
  system.clearDisplayBytes();

  // "out" started at row 5, column 1, so the command's cursor is at column 4. The redraw has to
  // leave it there and visible, since the command is still running.
  console.redrawAll();  // a resize while the command runs
  EXPECT_EQ(clears(), 1u);
  EXPECT_NE(system.displayBytes().find("before"), std::string::npos);
  EXPECT_NE(system.displayBytes().find("out"), std::string::npos);
  EXPECT_TRUE(system.displayBytes().ends_with("\x1b[5;4H\x1b[?25h"))
      << "the command's cursor shown again where it was";

  system.clearDisplayBytes();
  console.takeBackAfterCommand();
  EXPECT_EQ(clears(), 1u) << "what the terminal echoed during the command is gone";
  EXPECT_NE(system.displayBytes().find("before"), std::string::npos);
  EXPECT_NE(system.displayBytes().find("\x1b[?25l"), std::string::npos) << "cursor hidden";
  EXPECT_EQ(system.displayBytes().find("\x1b[?25h"), std::string::npos);

  system.clearDisplayBytes();
  // Back to sending only what changed: the full redraw belongs to the take-back and must not
  // repeat with the next operation.
  console.printText("x");
  EXPECT_EQ(clears(), 0u) << "only after the command";
}

TEST_F(ConsoleRedrawTest, ADisplayThatTakesNothingCostsTwoSecondsOnce) {
  Console console(system);
  system.stallDisplay();
  std::chrono::nanoseconds start = system.monotonicNanos();
  console.clearWindow();
  console.setTextWindow(4, 20);
  for (int line = 0; line < 10; ++line) console.printLine("line");
  console.handOverForCommand();
  console.takeBackAfterCommand();
  console.printText("last");
  // The first wait on the stalled display uses up the two seconds, after which the console gives
  // up on it. The dozen or so operations that follow add nothing to the clock.
  EXPECT_EQ(system.monotonicNanos() - start, 2 * kSecond);
  // Ten lines from the window's top fill rows 4 to 13, so the text after the command belongs on
  // row 14.
  EXPECT_EQ(rowText(console, 14), "last") << "the grid is still kept";
  EXPECT_EQ(system.displayBytes(), "");
}

// Given up on, the display is still put back at the end when it takes bytes
// again by then; one that still takes nothing costs the end one short try.
TEST_F(ConsoleRedrawTest, AGivenUpDisplayStillGetsTheEndsOneAttempt) {
  for (bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "resumed before the end" : "still stalled");
    WakingSystem stalling;
    Console console(stalling);
    console.clearWindow();
    console.setColors(12, 0);
    console.printLine("drawn");
    stalling.stallDisplay();
    // The first line that the display doesn't take; the wait and the giving up happen here, before
    // the time is measured.
    console.printLine("kept in memory");
    if (resumed) stalling.resumeDisplay();
    console.printLine("kept in memory too");
    stalling.clearDisplayBytes();
    // Read after that wait, so the difference below holds only what the exit itself costs.
    const std::chrono::nanoseconds before = stalling.monotonicNanos();

    console.restoreDisplayForExit();
    // Three lines were printed, so the cursor belongs on row 4, including the lines that the
    // stalled display never took.
    EXPECT_EQ(stalling.displayBytes(), resumed ? "\x1b[0m\x1b[4;1H\x1b[?25h" : "");
    EXPECT_EQ(stalling.monotonicNanos() - before,
              resumed ? std::chrono::nanoseconds(0) : kGivenUpDisplayAttempt);
  }
}

}  // namespace
}  // namespace varnoke
