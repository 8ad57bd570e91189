// The console on a real pseudo-terminal, read back as a terminal shows it.
#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/console/console.h"
#include "services/console/cp437.h"
#include "services/console/screen_grid.h"
#include "services/console/terminal_mirror.h"
#include "services/system/posix_system.h"
#include "support/pty_screen.h"

namespace varnoke {
namespace {

using testing::PtyScreen;
using testing::TerminalColour;
using namespace std::chrono_literals;

// Draws every byte 0-255 as a cell, 64 to a row from row 1 on.
int drawEveryByte() {
  // LC_ALL and LC_CTYPE outrank LANG when the character set is chosen, so the UTF-8 setting below
  // counts only once both are gone. All three are settled before the system object hands its
  // environment to the mirror.
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", "C.UTF-8", 1);
  PosixSystem system;
  TerminalMirror mirror(system, system.environment());
  ScreenGrid grid;
  for (int code = 0; code < 256; ++code) {
    // Integer division gives the row and the remainder the column, both counted from 1: byte 200
    // lands at row 4, column 9. The test reads the cells back with the same formula, so the two
    // must change together.
    grid.put(code / 64 + 1, code % 64 + 1, Cell{static_cast<std::uint8_t>(code), 0x07});
  }
  mirror.flush(grid);
  // The glyphs end on row 4. Leaving the cursor on row 6 keeps that row free for the check that it
  // is still empty.
  mirror.release(GridPosition{6, 1});
  return 0;
}

TEST(ConsoleOnATerminal, EveryByteShowsItsCodePage437Glyph) {
  auto screen = PtyScreen::start(drawEveryByte);
  auto exit = screen->waitForExit();
  ASSERT_TRUE(exit && exit->exited && exit->code == 0);
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(screen->cellCharacter(code / 64 + 1, code % 64 + 1),
              cp437CodePoint(static_cast<std::uint8_t>(code)))
        << "byte " << code;
  }
  EXPECT_EQ(screen->bells(), 0) << "byte 7 is a glyph, not a bell";
  EXPECT_EQ(screen->rowsScrolledOff(), 0);
  EXPECT_EQ(screen->rowText(6), "") << "bytes 10 and 13 moved nothing";
}

// Coloured lines, then a pause of at most 30 seconds. Exit code 3 when the
// pause was not cut short.
int colouredLinesAndAPause() {
  PosixSystem system;
  Console console(system);
  console.clearWindow();
  console.setColors(14, 0);
  console.printText("Yellow");
  console.moveCursor(2, 1);
  console.setColors(9, 1);
  console.printText("Light blue on blue");
  console.moveCursor(3, 1);
  // 28 is 16 for blinking plus 12 for light red.
  console.setColors(28, 0);
  console.printText("Blinking light red");
  console.moveCursor(5, 1);
  console.setColors(7, 0);
  console.printText("Waiting for a key");
  std::chrono::nanoseconds start = system.monotonicNanos();
  console.pauseSeconds(30);
  // A full pause lasts 30 s, while the test spends about 5 s at most sending keys (10 tries of 500
  // ms), so 20 s separates the two outcomes with room on both sides.
  bool cutShort = system.monotonicNanos() - start < 20s;
  // Ends row 5, so that "Key seen" fills columns 1 to 8 of row 6 and leaves the cursor at column
  // 9, where the test expects it.
  console.printLine("");
  console.printText("Key seen");
  console.restoreDisplayForExit();
  system.restoreTerminalModes();
  return cutShort ? 0 : 3;
}

TEST(ConsoleOnATerminal, ColoursAHiddenCursorAndAPauseThatAKeyEnds) {
  auto screen = PtyScreen::start(colouredLinesAndAPause);
  // This text is drawn last before the pause, so once it shows, the coloured rows above it are
  // complete and the program is still running for the checks on its modes and hidden cursor.
  ASSERT_TRUE(screen->waitForText("Waiting for a key"));

  struct Case {
    int row;
    TerminalColour foreground, background;
    bool blinking;
  };
  // Terminal palettes swap the red and blue bits of the console's numbers: 14 (binary 1110)
  // becomes 11 (1011), 9 becomes 12 and 1 becomes 4. For 28, the 16 turns into blinking and the
  // remaining 12 becomes 9.
  const Case cases[] = {
      {1, TerminalColour::indexed(11), TerminalColour::indexed(0), false},  // yellow
      {2, TerminalColour::indexed(12), TerminalColour::indexed(4), false},  // light blue, blue
      {3, TerminalColour::indexed(9), TerminalColour::indexed(0), true},    // light red
      {5, TerminalColour::indexed(7), TerminalColour::indexed(0), false},   // light grey
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(screen->foreground(c.row, 1) == c.foreground) << "row " << c.row;
    EXPECT_TRUE(screen->background(c.row, 1) == c.background) << "row " << c.row;
    EXPECT_EQ(screen->blinking(c.row, 1), c.blinking) << "row " << c.row;
    // Bright colours have to arrive as palette indexes 8 to 15, not as a dark colour made bold.
    EXPECT_FALSE(screen->bold(c.row, 1)) << "row " << c.row;
  }
  EXPECT_TRUE(screen->background(4, 1) == TerminalColour::indexed(0)) << "cleared in black";
  EXPECT_FALSE(screen->cursor().visible);
  termios running = screen->terminalModes();
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while it runs";

  // The key may come before the pause has counted the keys already queued;
  // then only the next one ends it.
  int sent = 0;
  do {
    screen->send("k");
    ++sent;
  } while (!screen->waitForText("Key seen", 500ms) && sent < 10);
  auto exit = screen->waitForExit();
  ASSERT_TRUE(exit && exit->exited);
  EXPECT_EQ(exit->code, 0) << "the pause ran its 30 seconds";
  // The pause notices keys without reading them, so every key sent, not just the last, must still
  // be queued.
  EXPECT_EQ(screen->queuedInput(), sent) << "the key stays for the next reader";

  EXPECT_TRUE(screen->cursor().visible);
  EXPECT_EQ(screen->cursor().row, 6);
  EXPECT_EQ(screen->cursor().column, 9);
  EXPECT_NE(screen->terminalModes().c_lflag & ICANON, 0u) << "modes put back";
  EXPECT_FALSE(screen->alternateScreenUsed());
  EXPECT_EQ(screen->rowsScrolledOff(), 0);
}

int trueColourCell() {
  // Set before the system and console are built, so that it is in place when they start.
  setenv("COLORTERM", "truecolor", 1);
  PosixSystem system;
  Console console(system);
  console.setColors(30, 6);  // blinking yellow on brown
  console.printText("V");
  console.restoreDisplayForExit();
  return 0;
}

TEST(ConsoleOnATerminal, TwentyFourBitTerminalsGetTheVgaPalette) {
  auto screen = PtyScreen::start(trueColourCell);
  auto exit = screen->waitForExit();
  ASSERT_TRUE(exit && exit->exited && exit->code == 0);
  EXPECT_EQ(screen->cellText(1, 1), "V");
  EXPECT_TRUE(screen->foreground(1, 1) == TerminalColour::rgb(255, 255, 85));
  // Brown is the palette's exception: its green is 85, where the regular pattern would give 170
  // and a dark yellow.
  EXPECT_TRUE(screen->background(1, 1) == TerminalColour::rgb(170, 85, 0));
  EXPECT_TRUE(screen->blinking(1, 1));
}

}  // namespace
}  // namespace varnoke
