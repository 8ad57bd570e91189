/*
 * Drives a mirror against a fake system and judges the bytes it sends, either literally, where the
 * exact sequence matters, or by feeding them to a model terminal that keeps painted cells, cursor,
 * modes and a list of problems. The fake goes on collecting display bytes until they are cleared,
 * so a test clears them before a flush whose output it wants alone. The grids' change marks are
 * not cleared here, so their rows stay marked and it is the mirror's comparison with its shown
 * cells that holds unchanged cells back.
 */
#include "services/console/terminal_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "services/console/cp437.h"
#include "services/system/fake_system.h"

namespace varnoke {
namespace {

// A strict model of a terminal: it understands what the mirror may send
// (cursor placement, SGR, autowrap and cursor visibility, BEL, UTF-8 text of
// printable characters) and notes everything else as a problem, as well as
// any drawing that would make a real terminal scroll.
class TerminalModel {
 public:
  // A glyph of 0 means that nothing was painted here since the start or the last clear. On an
  // 8-bit terminal the glyph is the byte itself, not a code point.
  struct Painted {
    char32_t glyph = 0;
    std::string colours;  // the SGR parameters it was drawn with
  };

  explicit TerminalModel(int rows = 25, int columns = 80)
      : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

  // A terminal of an 8-bit character set: every byte is one character, and
  // 0x80-0x9F are C1 controls.
  static TerminalModel eightBit() {
    TerminalModel model;
    model.eightBit_ = true;
    return model;
  }

  // The helpers return the index of the first byte they did not consume, which moves the loop on.
  // Cursor, colours and modes carry over from one call to the next, so output may be fed flush by
  // flush, but a sequence cut off at the end of a call is noted as unfinished.
  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      unsigned char byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        i = sequence(bytes, i);
      } else if (byte == '\a') {
        ++bells;
        ++i;
      } else if (byte < 0x20 || byte == 0x7F) {
        problems.push_back("raw control byte " + std::to_string(byte));
        ++i;
      } else {
        i = character(bytes, i);
      }
    }
  }

  const Painted& at(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }

  // The counts add up over all calls of feed, and a clear does not reset them; a test that wants
  // the strokes of one flush feeds a new model.
  int strokes = 0;  // characters drawn
  int bells = 0;
  int clears = 0;  // erasures of the whole terminal
  bool cursorVisible = true;
  bool autowrap = true;
  int row = 1, column = 1;
  std::vector<std::string> problems;

 private:
  // Takes one control sequence, starting at the escape at i, and returns the index after its final
  // byte. When no bracket follows, it steps over the escape alone, so that the bytes after it are
  // still judged.
  std::size_t sequence(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      problems.push_back("escape without CSI");
      return i + 1;
    }
    std::size_t j = i + 2;
    bool privateMode = j < bytes.size() && bytes[j] == '?';
    if (privateMode) ++j;
    std::string parameters;
    while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
      parameters += bytes[j++];
    }
    if (j >= bytes.size()) {
      problems.push_back("unfinished sequence");
      return j;
    }
    char final = bytes[j];
    if (privateMode && (final == 'h' || final == 'l') && parameters == "7") {
      autowrap = final == 'h';
    } else if (privateMode && (final == 'h' || final == 'l') && parameters == "25") {
      cursorVisible = final == 'h';
    } else if (!privateMode && final == 'H') {
      // For "5;10" the part before the semicolon gives row 5 and the rest gives column 10.
      std::size_t semicolon = parameters.find(';');
      row = std::stoi(parameters.substr(0, semicolon));
      column = std::stoi(parameters.substr(semicolon + 1));
      if (row < 1 || row > rows_ || column < 1 || column > columns_) {
        problems.push_back("cursor placed outside the terminal");
      }
    } else if (!privateMode && final == 'm') {
      colours_ = parameters;
      std::vector<int> values;
      // Splits the parameters at the semicolons: "0;93;40" gives 0, 93 and 40. An empty part
      // counts as 0, its meaning in SGR. After the last part `end` is the length of the string, so
      // `start` lands one past it and the loop ends.
      for (std::size_t start = 0; start <= parameters.size();) {
        std::size_t end = std::min(parameters.find(';', start), parameters.size());
        values.push_back(end > start ? std::stoi(parameters.substr(start, end - start)) : 0);
        start = end + 1;
      }
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] == 38 || values[k] == 48) {
          // Together with the loop's own step this passes over the whole colour, so that a red,
          // green or blue of 1 is not taken for bold.
          k += 4;  // 2;red;green;blue
        } else if (values[k] == 1) {
          problems.push_back("bold used for brightness");
        }
      }
    } else if (!privateMode && final == 'J' && parameters == "2") {
      // Many terminals fill erased cells with the background colour in force, so the clear has to
      // come right after a plain reset. A clear before any SGR is a problem too, as colours_ is
      // then still empty.
      if (colours_ != "0") problems.push_back("cleared in colours of the program's");
      std::fill(cells_.begin(), cells_.end(), Painted{});
      ++clears;
    } else {
      problems.push_back("unexpected sequence " + parameters + final);
    }
    return j + 1;
  }

  std::size_t character(std::string_view bytes, std::size_t i) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (eightBit_) return paint(lead, i + 1);
    // The lead byte tells the length. Four-byte forms count as bad, since the glyphs of code page
    // 437 need three bytes at most.
    int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > bytes.size()) {
      problems.push_back("bad UTF-8");
      return i + 1;
    }
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
    // Each further byte adds six bits. For U+263A, sent as E2 98 BA, c goes from 0x2 to 0x98 to
    // 0x263A.
    for (int k = 1; k < length; ++k) {
      c = c << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    return paint(c, i + static_cast<std::size_t>(length));
  }

  std::size_t paint(char32_t c, std::size_t next) {
    if (c >= 0x80 && c < 0xA0) problems.push_back("C1 control");
    // With autowrap on, a character in the last column leaves the cursor one past it, and the wrap
    // happens only when the next character comes. A cursor placement in between cancels it by
    // setting the column anew.
    if (column > columns_) {  // a pending wrap
      column = 1;
      if (++row > rows_) {
        problems.push_back("the terminal scrolled");
        row = rows_;
      }
    }
    // Noted at once, without waiting for a further character: some terminals scroll as soon as
    // this cell is filled.
    if (autowrap && row == rows_ && column == columns_) {
      problems.push_back("bottom-right cell written with autowrap on");
    }
    cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)] = Painted{c, colours_};
    ++strokes;
    // With autowrap off the cursor stays on the last column, and a further character would paint
    // over that cell.
    if (column < columns_ || autowrap) ++column;
    return next;
  }

  int rows_, columns_;
  bool eightBit_ = false;
  std::vector<Painted> cells_;
  std::string colours_;
};

constexpr const char* kUtf8Locale = "LANG=en_US.UTF-8";

// Blanks from blankRows count as written, so a first flush of this grid on a 25 by 80 terminal
// sends all 2000 cells, where a new ScreenGrid would send none.
ScreenGrid fullGrid() {
  ScreenGrid grid;
  grid.blankRows(1, kScreenRows, 0x07);
  return grid;
}

TEST(TerminalMirror, TheFirstDrawingClearsTheTerminalAndHidesTheCursor) {
  FakeSystem system;
  TerminalMirror mirror(system, system.environment());
  // With no written cell the drawing is dropped, clear included, and the mirror stays fresh. That
  // is why the next flush, the first with cells, still clears the terminal.
  mirror.flush(ScreenGrid());
  EXPECT_EQ(system.displayBytes(), "\x1b[?25l") << "nothing drawn, nothing cleared";

  ScreenGrid grid;
  grid.putRun(2, 3, "hi", 0x07);
  mirror.flush(grid);
  TerminalModel terminal;
  // The bytes of both flushes are fed here: the cursor was hidden by the first, and the second
  // does not repeat it.
  terminal.feed(system.displayBytes());
  EXPECT_TRUE(terminal.problems.empty()) << terminal.problems.front();
  EXPECT_EQ(terminal.clears, 1) << "nothing of the shell stays beside the grid";
  EXPECT_EQ(terminal.strokes, 2) << "only the written cells are drawn";
  EXPECT_EQ(terminal.at(2, 3).glyph, U'h');
  EXPECT_EQ(terminal.at(2, 4).glyph, U'i');
  EXPECT_FALSE(terminal.cursorVisible);
  EXPECT_TRUE(terminal.autowrap) << "autowrap is back on after drawing";

  grid.put(3, 1, Cell{'x', 0x07});
  system.clearDisplayBytes();
  mirror.flush(grid);
  terminal.feed(system.displayBytes());
  EXPECT_EQ(terminal.clears, 1) << "only the first drawing clears";
  EXPECT_EQ(terminal.at(2, 3).glyph, U'h');
}

TEST(TerminalMirror, AfterInvalidateTheNextFlushClearsAndDrawsEveryWrittenCell) {
  FakeSystem system;
  TerminalMirror mirror(system, system.environment());
  ScreenGrid grid = fullGrid();
  grid.putRun(4, 1, "kept", 0x0E);
  mirror.flush(grid);
  system.clearDisplayBytes();

  // Marks the terminal as fresh and the cursor's state as unknown; both matter below, the first
  // for the clear and the 2000 strokes, the second for showing the cursor.
  mirror.invalidate();
  EXPECT_EQ(system.displayBytes(), "") << "nothing is sent before the next flush";
  mirror.flush(grid, GridPosition{4, 5});
  TerminalModel terminal;
  terminal.feed(system.displayBytes());
  EXPECT_TRUE(terminal.problems.empty()) << terminal.problems.front();
  EXPECT_EQ(terminal.clears, 1);
  EXPECT_EQ(terminal.strokes, 2000) << "the unchanged cells are sent as well";
  EXPECT_EQ(terminal.at(4, 1).glyph, U'k');
  // Attribute 0x0E has foreground 14, a bright colour: 90 plus the terminal's number 3 for PC
  // colour 6 gives 93. Background 0 gives 40.
  EXPECT_EQ(terminal.at(4, 1).colours, "0;93;40") << "colours sent again after the clear";
  EXPECT_TRUE(terminal.cursorVisible);
  EXPECT_EQ(std::make_pair(terminal.row, terminal.column), std::make_pair(4, 5))
      << "the cursor shown again where it was asked for";

  system.clearDisplayBytes();
  mirror.flush(grid, GridPosition{4, 5});
  EXPECT_EQ(system.displayBytes(), "") << "once drawn, the mirror trusts it again";
}

// A stop puts the terminal back behind the mirror's back: colours reset,
// cursor shown. The whole drawing after it hides the cursor again.
TEST(TerminalMirror, AfterInvalidateTheCursorIsHiddenAgainWhateverShowedIt) {
  FakeSystem system;
  TerminalMirror mirror(system, system.environment());
  ScreenGrid grid = fullGrid();
  grid.putRun(9, 1, "Now Paging SysOp", 0x0C);
  mirror.flush(grid);
  TerminalModel terminal;
  terminal.feed(system.displayBytes());
  ASSERT_FALSE(terminal.cursorVisible);
  // Fed to the model only, so the mirror still believes that the cursor is hidden. Without
  // invalidate it would have no reason to hide it again.
  terminal.feed("\x1b[0m\x1b[?25h");  // the stop's
  system.clearDisplayBytes();

  mirror.invalidate();
  mirror.flush(grid);
  terminal.feed(system.displayBytes());
  EXPECT_TRUE(terminal.problems.empty()) << terminal.problems.front();
  EXPECT_EQ(terminal.clears, 2) << "drawn again whole";
  EXPECT_FALSE(terminal.cursorVisible) << "the run draws with the cursor hidden";

  system.clearDisplayBytes();
  mirror.invalidate();
  // The mirror is fresh but has no cell to draw, so the hiding cannot come from the drawing's
  // lead; it comes from the cursor step at the end of draw, which finds the state unknown.
  mirror.flush(ScreenGrid());  // nothing written: no cell to draw
  EXPECT_EQ(system.displayBytes(), "\x1b[?25l") << "the cursor is hidden all the same";
}

TEST(TerminalMirror, ASmallChangeSendsOnlyThatChange) {
  FakeSystem system;
  // The literal bytes expected below hold a glyph in UTF-8, so the locale must be fixed.
  system.setEnvironment({kUtf8Locale});
  TerminalMirror mirror(system, system.environment());
  ScreenGrid grid = fullGrid();
  mirror.flush(grid);
  system.clearDisplayBytes();

  mirror.flush(grid);
  EXPECT_EQ(system.displayBytes(), "") << "nothing changed, nothing sent";

  grid.put(5, 10, Cell{'x', 0x07});
  mirror.flush(grid);
  // No colours are sent, because the terminal still draws in 0x07 from the full drawing, and no
  // hiding, because the cursor is hidden already.
  EXPECT_EQ(system.displayBytes(), "\x1b[?7l\x1b[5;10Hx\x1b[?7h");

  system.clearDisplayBytes();
  grid.putRun(7, 1, "y\x01", 0x1E);
  grid.put(7, 3, Cell{' ', 0x07});  // written again, unchanged
  mirror.flush(grid);
  // The two neighbouring cells share one cursor placement and one change of colours: 0x1E is
  // foreground 14, sent as 93, on background 1, sent as 44. The third cell equals what the
  // terminal shows and is left out.
  EXPECT_EQ(system.displayBytes(), "\x1b[?7l\x1b[7;1H\x1b[0;93;44my\u263A\x1b[?7h");
}

TEST(TerminalMirror, EveryByteInEveryAttributeIsItsGlyphAndNeverAControl) {
  for (bool trueColour : {false, true}) {
    FakeSystem system;
    system.setEnvironment({kUtf8Locale});
    if (trueColour) system.setEnvironment({kUtf8Locale, "COLORTERM=truecolor"});
    TerminalMirror mirror(system, system.environment());
    ScreenGrid grid;
    for (int code = 0; code < 256; ++code) {
      auto byte = static_cast<std::uint8_t>(code);
      // The code serves as the attribute too, so the colours change at every cell. Code 255 lands
      // on row 4, column 16.
      grid.put(code / 80 + 1, code % 80 + 1, Cell{byte, byte});
    }
    mirror.flush(grid);

    TerminalModel terminal;
    terminal.feed(system.displayBytes());
    for (const std::string& problem : terminal.problems) ADD_FAILURE() << problem;
    for (int code = 0; code < 256; ++code) {
      EXPECT_EQ(terminal.at(code / 80 + 1, code % 80 + 1).glyph,
                cp437CodePoint(static_cast<std::uint8_t>(code)))
          << "byte " << code;
    }
    // Code 7 in the grid has to come out as a glyph; BEL is sent for ringBell alone.
    EXPECT_EQ(terminal.bells, 0);
  }
}

TEST(TerminalMirror, EightBitLocalesGetOneByteACellAndNeverAC1Control) {
  struct Case {
    const char* locale;
    std::uint8_t code;
    char shown;  // the byte that cell shows
  };
  // The same code depends on the locale: 0x82 is é, which ISO-8859-1 has at 0xE9, while the C
  // locale has no such character and shows a question mark. A character whose byte falls into
  // 0x80-0x9F is replaced as well, since that byte would act as a control.
  const Case cases[] = {
      {"LANG=C", 0x82, '?'},
      {"LANG=C", 'A', 'A'},
      {"LANG=en_US.ISO-8859-1", 0x82, '\xE9'},        // é
      {"LC_CTYPE=en_US.ISO-8859-1", 0x9B, '\xA2'},    // ¢, the grid byte of CSI
      {"LC_ALL=ru_RU.KOI8-R", 0xCD, '\xA0'},          // ═
      {"LC_ALL=ru_RU.KOI8-R", 0xB0, '?'},             // ░ is 0x90 there
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.setEnvironment({c.locale});
    TerminalMirror mirror(system, system.environment());
    ScreenGrid grid;
    for (int code = 0; code < 256; ++code) {
      auto byte = static_cast<std::uint8_t>(code);
      grid.put(code / 80 + 1, code % 80 + 1, Cell{byte, 0x07});
    }
    mirror.flush(grid);
    TerminalModel terminal = TerminalModel::eightBit();
    terminal.feed(system.displayBytes());
    for (const std::string& problem : terminal.problems) ADD_FAILURE() << c.locale << ": " << problem;
    // The 8-bit model counts each byte of text as a stroke, so a glyph sent as two or three bytes
    // would raise the number.
    EXPECT_EQ(terminal.strokes, 256) << c.locale << ": one byte a cell";
    EXPECT_EQ(terminal.at(c.code / 80 + 1, c.code % 80 + 1).glyph,
              static_cast<char32_t>(static_cast<unsigned char>(c.shown)))
        << c.locale << " byte " << int{c.code};
  }
}

TEST(TerminalMirror, ColoursAreIndexedOrTheExactVgaPalette) {
  struct Case {
    std::uint8_t attribute;
    const char* indexed;
    const char* trueColour;
  };
  // The leading 0 drops what the attribute before had set, such as blinking. In 0x63 foreground 3
  // becomes 36 and background 6 becomes 43, as the PC and the terminal number red and blue the
  // other way round. The top bit adds the 5 at the end and does not brighten the background: 0xF0
  // has background 7.
  const Case cases[] = {
      {0x07, "0;37;40", "0;38;2;170;170;170;48;2;0;0;0"},
      {0x09, "0;94;40", "0;38;2;85;85;255;48;2;0;0;0"},
      {0x0C, "0;91;40", "0;38;2;255;85;85;48;2;0;0;0"},
      {0x0E, "0;93;40", "0;38;2;255;255;85;48;2;0;0;0"},
      {0x06, "0;33;40", "0;38;2;170;85;0;48;2;0;0;0"},  // brown
      {0x08, "0;90;40", "0;38;2;85;85;85;48;2;0;0;0"},
      {0x1F, "0;97;44", "0;38;2;255;255;255;48;2;0;0;170"},
      {0x63, "0;36;43", "0;38;2;0;170;170;48;2;170;85;0"},
      {0x8E, "0;93;40;5", "0;38;2;255;255;85;48;2;0;0;0;5"},  // blinking yellow
      {0xF0, "0;30;47;5", "0;38;2;0;0;0;48;2;170;170;170;5"},
  };
  for (const char* colourTerm : {"COLORTERM=", "COLORTERM=truecolor", "COLORTERM=24bit"}) {
    bool trueColour = std::string(colourTerm) != "COLORTERM=";
    for (const Case& c : cases) {
      FakeSystem system;
      system.setEnvironment({colourTerm});
      TerminalMirror mirror(system, system.environment());
      ScreenGrid grid;
      grid.put(1, 1, Cell{'c', c.attribute});
      mirror.flush(grid);
      TerminalModel terminal;
      terminal.feed(system.displayBytes());
      EXPECT_TRUE(terminal.problems.empty()) << colourTerm << " " << int{c.attribute};
      EXPECT_EQ(terminal.at(1, 1).colours, trueColour ? c.trueColour : c.indexed)
          << colourTerm << " " << int{c.attribute};
    }
  }
}

TEST(TerminalMirror, OnlyWhatFitsIsDrawnAndNothingScrolls) {
  struct Size {
    int rows, columns;
  };
  // A terminal of the grid's size, a smaller one, a larger one and the smallest possible. They
  // expect 2000, 400, 2000 and 1 strokes.
  for (Size size : {Size{25, 80}, Size{10, 40}, Size{50, 132}, Size{1, 1}}) {
    FakeSystem system;
    system.setDisplaySize(TerminalSize{size.rows, size.columns});
    TerminalMirror mirror(system, system.environment());
    ScreenGrid grid = fullGrid();
    // Marks the last cell that fits. Where the terminal is no larger than the grid this is its
    // bottom-right corner, the cell that could make it scroll.
    grid.put(std::min(size.rows, 25), std::min(size.columns, 80), Cell{'Z', 0x07});
    mirror.flush(grid);

    TerminalModel terminal(size.rows, size.columns);
    terminal.feed(system.displayBytes());
    for (const std::string& problem : terminal.problems) {
      ADD_FAILURE() << size.rows << "x" << size.columns << ": " << problem;
    }
    EXPECT_EQ(terminal.strokes, std::min(size.rows, 25) * std::min(size.columns, 80));
    EXPECT_EQ(terminal.at(std::min(size.rows, 25), std::min(size.columns, 80)).glyph, U'Z');
  }
}

TEST(TerminalMirror, AResizeDrawsEverythingAgain) {
  FakeSystem system;
  TerminalMirror mirror(system, system.environment());
  ScreenGrid grid = fullGrid();
  mirror.flush(grid);

  // The grid itself does not change in this test; the resize alone makes the next flush start
  // afresh.
  system.resizeDisplay(10, 40);
  system.clearDisplayBytes();
  mirror.flush(grid);
  TerminalModel small(10, 40);
  small.feed(system.displayBytes());
  EXPECT_TRUE(small.problems.empty());
  EXPECT_EQ(small.clears, 1) << "what the terminal wrapped or moved is gone";
  EXPECT_EQ(small.strokes, 400);

  system.resizeDisplay(25, 80);
  system.clearDisplayBytes();
  mirror.flush(grid);
  TerminalModel full;
  full.feed(system.displayBytes());
  // Growing back also brings out the 1600 cells that were clipped on the small terminal.
  EXPECT_EQ(full.strokes, 2000);
}

TEST(TerminalMirror, TheCursorIsShownOnlyWhereAsked) {
  FakeSystem system;
  TerminalMirror mirror(system, system.environment());
  ScreenGrid grid = fullGrid();
  TerminalModel terminal;

  // Column 81 is where a cursor stands after a write to column 80; the mirror clamps it to the
  // terminal's last column.
  mirror.flush(grid, GridPosition{3, 81});
  terminal.feed(system.displayBytes());
  EXPECT_TRUE(terminal.cursorVisible);
  EXPECT_EQ(std::make_pair(terminal.row, terminal.column), std::make_pair(3, 80))
      << "column 81 shows on the last column";

  system.clearDisplayBytes();
  mirror.flush(grid, GridPosition{3, 81});
  EXPECT_EQ(system.displayBytes(), "") << "already shown there";

  mirror.flush(grid);
  terminal.feed(system.displayBytes());
  EXPECT_FALSE(terminal.cursorVisible);

  grid.put(9, 9, Cell{'q', 0x1E});
  mirror.flush(grid);
  mirror.release(GridPosition{5, 1});
  // The bytes were not cleared since the cursor was hidden, so that sequence is fed a second time,
  // which changes nothing. The release comes last and decides the final state.
  terminal.feed(system.displayBytes());
  EXPECT_TRUE(terminal.cursorVisible);
  EXPECT_EQ(std::make_pair(terminal.row, terminal.column), std::make_pair(5, 1));
  // The colours are reset and the cursor moved because a cell was drawn; otherwise release would
  // at most show the cursor again.
  EXPECT_TRUE(system.displayBytes().ends_with("\x1b[0m\x1b[5;1H\x1b[?25h"))
      << "colours reset for the shell";
}

TEST(TerminalMirror, BellsGoOutAtTheNextFlush) {
  FakeSystem system;
  TerminalMirror mirror(system, system.environment());
  mirror.ringBell();
  mirror.ringBell();
  EXPECT_EQ(system.displayBytes(), "");
  // Bells do not need a cell to be drawn: they are appended after the drawing, even when that is
  // empty.
  mirror.flush(ScreenGrid());
  TerminalModel terminal;
  terminal.feed(system.displayBytes());
  EXPECT_EQ(terminal.bells, 2);
  EXPECT_EQ(terminal.strokes, 0);
}

TEST(TerminalMirror, WithoutADisplayNothingIsSent) {
  FakeSystem system;
  system.setDisplay(false);
  TerminalMirror mirror(system, system.environment());
  mirror.ringBell();
  // Without a display, flush drops the bells owed and leaves the rest of the mirror's state alone,
  // so a display that appears later is treated as one never drawn on.
  mirror.flush(fullGrid(), GridPosition{1, 1});
  mirror.release(GridPosition{1, 1});
  system.setDisplay(true);
  mirror.flush(ScreenGrid());
  EXPECT_EQ(system.displayBytes(), "\x1b[?25l") << "no bell rung while there was no display";
}

}  // namespace
}  // namespace varnoke
