// TerminalMirror: shows the console's ScreenGrid on the display terminal
// with ECMA-48 / xterm control sequences.
//
// - It keeps a copy of what the terminal shows and sends only the cells
//   that differ from it, and only cells the program has written: a cell
//   never written keeps whatever the terminal showed before the program.
//   After the terminal is resized every written cell is sent again.
// - The grid is drawn from the terminal's top-left corner and clipped to
//   the terminal's size. Autowrap is off while it draws, so writing the
//   last column (the bottom-right cell included) never makes the terminal
//   scroll.
// - Every cell goes out as its code page 437 glyph in the locale's
//   character set (GlyphCharset, from LC_ALL, LC_CTYPE and LANG): no byte of
//   the grid ever reaches the terminal raw.
// - Colours: the 16 PC colours as indexed colours (SGR 30-37 and 90-97 for
//   the foreground, 40-47 for the background, never bold), or the exact VGA
//   palette in 24-bit colour when COLORTERM is "truecolor" or "24bit". The
//   blink bit is SGR 5. The terminal's palette is never changed and the
//   alternate screen is never used.
// - The terminal's cursor is hidden from the first flush on, unless a flush
//   says where to show it; release shows it for the end of the program.
//   What the terminal shows is forgotten whole at invalidate, the cursor's
//   state with the cells, so the next flush states it again.
// - Without a display it sends nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/console/glyph_charset.h"
#include "services/console/screen_grid.h"
#include "services/system/terminal.h"

namespace varnoke {

class TerminalMirror {
 public:
  // The glyph rule the display follows, for text that goes elsewhere (the
  // redirected standard output) by the same rule.
  const GlyphCharset& charset() const { return charset_; }
  // Draws on the terminal's display; reads COLORTERM and the locale from
  // the environment ("NAME=value" entries). Sends nothing yet.
  TerminalMirror(Terminal& terminal, const std::vector<std::string>& environment);

  // Sends the cells that changed since the last flush, then the bells rung
  // since. The terminal's cursor is hidden, or shown at shownCursor (a
  // column of C + 1 shows on column C) when one is given. Sends nothing at
  // all when nothing changed. Only the rows the grid marks as changed are
  // looked at (ScreenGrid::rowChanged), but for a terminal drawn afresh:
  // whoever owns the grid clears its marks after each flush, and at no
  // other time.
  void flush(const ScreenGrid& grid, std::optional<GridPosition> shownCursor = std::nullopt);

  // Forgets what the terminal shows: the next flush clears it, draws every
  // written cell again and hides or shows the cursor anew (something else
  // may have written to it, or shown its cursor: a stop did).
  void invalidate();

  // Code 7: the next flush sends BEL.
  void ringBell() {
    ++bells_;
    ++revision_;
  }

  // Changes whenever what the mirror knows of the terminal (or the bells it
  // owes it) changes, so that what the previews below give can only have
  // changed with it or with the grid.
  std::uint64_t revision() const { return revision_; }

  // For the end of the program: resets the terminal's colours and shows its
  // cursor at the position (Terminal::writeDisplayForExit, which reaches
  // even a display given up on). When no cell was ever drawn it only shows
  // the cursor again (if it was hidden) and does not move it.
  void release(GridPosition cursor);

  // The bytes that flush(grid, shownCursor), with `bells` more bells rung,
  // and then release(exitCursor) would send now; sends and changes nothing.
  std::string previewFlushAndRelease(const ScreenGrid& grid,
                                     std::optional<GridPosition> shownCursor, int bells,
                                     GridPosition exitCursor) const;
  // The bytes that release(exitCursor) would send now.
  std::string previewRelease(GridPosition exitCursor) const;

 private:
  // kUnknown: something else had the terminal since; it may show the cursor.
  enum class CursorState { kUntouched, kHidden, kShown, kUnknown };
  static constexpr int kCells = kScreenRows * kScreenColumns;

  // What the terminal shows, as far as the mirror knows: its state, and
  // apart from it (a preview copies the state alone) its cells.
  struct Shown {
    bool fresh = true;  // the next drawing starts from a cleared terminal
    bool sizeKnown = false;
    TerminalSize size{kScreenRows, kScreenColumns};
    std::optional<std::uint8_t> colours;  // the attribute the terminal draws in
    CursorState cursor = CursorState::kUntouched;
    std::optional<GridPosition> cursorAt;  // where a shown cursor stands
    bool drawn = false;
  };
  struct ShownCells {
    std::array<Cell, kCells> cells{};             // where known
    std::array<ColumnMask, kScreenRows> known{};  // the cells known, row by row
  };

  // Asks the terminal's size when a fresh drawing comes, or it is unknown.
  void learnSize(Shown& shown) const;
  // Puts into `out` (emptied first) what brings the terminal from `shown`
  // and its cells `before` to the grid (and the bells, and the cursor's
  // state); `shown` then describes the terminal after it, and so does
  // `after` when given (it may be `before`).
  void draw(std::string& out, Shown& shown, const ShownCells& before, ShownCells* after,
            const ScreenGrid& grid, std::optional<GridPosition> shownCursor, int bells) const;
  // What resets the colours and shows the cursor for the end.
  std::string releasing(Shown& shown, GridPosition cursor) const;
  // Writes the SGR sequence of the attribute at `at` (kColoursRoom bytes at
  // most); returns the end.
  char* putColours(char* at, std::uint8_t attribute) const;
  void appendCursorAt(std::string& out, const Shown& shown, GridPosition position) const;

  Terminal& terminal_;
  GlyphCharset charset_;
  bool trueColour_ = false;
  Shown shown_;
  ShownCells shownCells_;
  // The bytes of each flush, kept between flushes: its room is had once.
  std::string drawing_;
  int bells_ = 0;
  std::uint64_t revision_ = 0;
};

}  // namespace varnoke
