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
// - Without a display it sends nothing.
#pragma once

#include <array>
#include <bitset>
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
  // all when nothing changed.
  void flush(const ScreenGrid& grid, std::optional<GridPosition> shownCursor = std::nullopt);

  // Forgets what the terminal shows: the next flush clears it and draws
  // every written cell again (something else may have written to it).
  void invalidate() { fresh_ = true; }

  // Code 7: the next flush sends BEL.
  void ringBell() { ++bells_; }

  // For the end of the program: resets the terminal's colours and shows its
  // cursor at the position. When no cell was ever drawn it only shows the
  // cursor again (if it was hidden) and does not move it.
  void release(GridPosition cursor);

 private:
  enum class CursorState { kUntouched, kHidden, kShown };
  static constexpr int kCells = kScreenRows * kScreenColumns;

  void appendColours(std::string& out, std::uint8_t attribute) const;
  void appendCursorAt(std::string& out, GridPosition position) const;
  bool needsDrawing(const ScreenGrid& grid, int row, int column) const;

  Terminal& terminal_;
  GlyphCharset charset_;
  bool trueColour_ = false;
  bool fresh_ = true;  // the next drawing starts from a cleared terminal
  bool sizeKnown_ = false;
  TerminalSize size_{kScreenRows, kScreenColumns};
  std::array<Cell, kCells> shown_{};  // what the terminal shows, where known
  std::bitset<kCells> known_;
  std::optional<std::uint8_t> colours_;  // the attribute the terminal draws in
  CursorState cursor_ = CursorState::kUntouched;
  std::optional<GridPosition> cursorAt_;  // where a shown cursor stands
  bool drawn_ = false;
  int bells_ = 0;
};

}  // namespace varnoke
