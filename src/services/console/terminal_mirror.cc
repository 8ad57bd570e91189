#include "services/console/terminal_mirror.h"

#include <algorithm>
#include <cstring>
#include <string_view>


namespace varnoke {
namespace {

constexpr std::string_view kAutowrapOff = "\x1b[?7l";
constexpr std::string_view kAutowrapOn = "\x1b[?7h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetColours = "\x1b[0m";
// In the terminal's own colours, so that a blank never written is the
// terminal's own blank.
constexpr std::string_view kClearTerminal = "\x1b[0m\x1b[2J";

// The PC's colour order (blue in bit 0, red in bit 2) against the
// terminal's (red in bit 0, blue in bit 2).
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int red, green, blue;
};
// The standard VGA text palette.
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

void appendRgb(std::string& out, const Rgb& colour) {
  out += std::to_string(colour.red);
  out += ';';
  out += std::to_string(colour.green);
  out += ';';
  out += std::to_string(colour.blue);
}

int cellIndex(int row, int column) { return (row - 1) * kScreenColumns + (column - 1); }

}  // namespace

TerminalMirror::TerminalMirror(Terminal& terminal, const std::vector<std::string>& environment)
    : terminal_(terminal), charset_(GlyphCharset::forEnvironment(environment)) {
  for (const std::string& entry : environment) {
    if (entry == "COLORTERM=truecolor" || entry == "COLORTERM=24bit") trueColour_ = true;
  }
}

void TerminalMirror::appendColours(std::string& out, std::uint8_t attribute) const {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  out += "\x1b[0;";
  if (trueColour_) {
    out += "38;2;";
    appendRgb(out, kVga[foreground]);
    out += ";48;2;";
    appendRgb(out, kVga[background]);
  } else {
    out += std::to_string((foreground < 8 ? 30 : 90) + kTerminalColour[foreground & 7]);
    out += ';';
    out += std::to_string(40 + kTerminalColour[background]);
  }
  if ((attribute & 0x80) != 0) out += ";5";
  out += 'm';
}

void TerminalMirror::appendCursorAt(std::string& out, const Shown& shown,
                                    GridPosition position) const {
  int row = std::clamp(position.row, 1, std::min(kScreenRows, shown.size.rows));
  int column = std::clamp(position.column, 1, std::min(kScreenColumns, shown.size.columns));
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

bool TerminalMirror::needsDrawing(const Shown& shown, const ScreenGrid& grid, int row,
                                  int column) {
  int i = cellIndex(row, column);
  return grid.written(row, column) && (!shown.known[i] || shown.cells[i] != grid.at(row, column));
}

void TerminalMirror::invalidate() {
  shown_.fresh = true;
  if (shown_.cursor != CursorState::kUntouched) shown_.cursor = CursorState::kUnknown;
}

void TerminalMirror::learnSize(Shown& shown) const {
  // The size is asked again at every fresh drawing, in case a resize was
  // taken by someone else.
  if (shown.fresh || !shown.sizeKnown) {
    shown.size = terminal_.displaySize().value_or(TerminalSize{kScreenRows, kScreenColumns});
    shown.sizeKnown = true;
  }
}

std::string TerminalMirror::draw(Shown& shown, const ScreenGrid& grid,
                                 std::optional<GridPosition> shownCursor, int bells) const {
  if (shown.fresh) {
    shown.known.reset();
    shown.colours.reset();
  }

  std::string cells;
  // A whole drawing, a glyph and its colours a cell at most, without growing.
  if (shown.fresh) cells.reserve(4 * kCells);
  const int rows = std::min(kScreenRows, shown.size.rows);
  const int columns = std::min(kScreenColumns, shown.size.columns);
  // A written cell the terminal does not show yet needs drawing whatever it
  // holds; without one, a row whose cells all match what is shown needs
  // nothing, which one comparison of the row tells.
  const bool unknownWritten = (grid.writtenCells() & ~shown.known).any();
  for (int row = 1; row <= rows; ++row) {
    if (!unknownWritten && std::memcmp(&grid.at(row, 1), &shown.cells[cellIndex(row, 1)],
                                       sizeof(Cell) * columns) == 0) {
      continue;
    }
    int column = 1;
    while (column <= columns) {
      if (!needsDrawing(shown, grid, row, column)) {
        ++column;
        continue;
      }
      appendCursorAt(cells, shown, GridPosition{row, column});
      for (; column <= columns && needsDrawing(shown, grid, row, column); ++column) {
        const Cell& cell = grid.at(row, column);
        if (shown.colours != cell.attribute) {
          appendColours(cells, cell.attribute);
          shown.colours = cell.attribute;
        }
        // Most glyphs are one byte: pushed rather than appended.
        if (std::string_view glyph = charset_.glyph(cell.code); glyph.size() == 1) {
          cells.push_back(glyph[0]);
        } else {
          cells += glyph;
        }
        shown.cells[cellIndex(row, column)] = cell;
        shown.known.set(cellIndex(row, column));
      }
    }
  }

  std::string out;
  if (!cells.empty()) {
    shown.drawn = true;
    if (shown.cursor != CursorState::kHidden) out += kHideCursor;
    if (shown.fresh) out += kClearTerminal;
    shown.fresh = false;
    out += kAutowrapOff;
    out += cells;
    out += kAutowrapOn;
    shown.cursor = CursorState::kHidden;
  }
  out.append(static_cast<std::size_t>(bells), '\a');
  if (shownCursor) {
    if (shown.cursor != CursorState::kShown || shown.cursorAt != shownCursor) {
      appendCursorAt(out, shown, *shownCursor);
      if (shown.cursor != CursorState::kShown) out += kShowCursor;
      shown.cursor = CursorState::kShown;
      shown.cursorAt = shownCursor;
    }
  } else if (shown.cursor != CursorState::kHidden) {
    out += kHideCursor;
    shown.cursor = CursorState::kHidden;
  }
  return out;
}

void TerminalMirror::flush(const ScreenGrid& grid, std::optional<GridPosition> shownCursor) {
  if (!terminal_.hasDisplay()) {
    bells_ = 0;
    return;
  }
  // After a resize the terminal may have moved, dropped or wrapped what it
  // showed.
  if (terminal_.takeDisplayResized()) shown_.fresh = true;
  learnSize(shown_);
  std::string out = draw(shown_, grid, shownCursor, bells_);
  bells_ = 0;
  if (!out.empty()) terminal_.writeDisplay(out);
}

std::string TerminalMirror::releasing(Shown& shown, GridPosition cursor) const {
  std::string out;
  if (shown.drawn) {
    out += kResetColours;
    appendCursorAt(out, shown, cursor);
    shown.colours.reset();
  }
  if (shown.drawn || shown.cursor != CursorState::kUntouched) out += kShowCursor;
  shown.cursor = CursorState::kShown;
  shown.cursorAt = cursor;
  return out;
}

void TerminalMirror::release(GridPosition cursor) {
  if (!terminal_.hasDisplay()) return;
  std::string out = releasing(shown_, cursor);
  if (!out.empty()) terminal_.writeDisplayForExit(out);
}

std::string TerminalMirror::previewFlushAndRelease(const ScreenGrid& grid,
                                                   std::optional<GridPosition> shownCursor,
                                                   int bells, GridPosition exitCursor) const {
  if (!terminal_.hasDisplay()) return {};
  Shown shown = shown_;
  learnSize(shown);
  std::string out = draw(shown, grid, shownCursor, bells_ + bells);
  out += releasing(shown, exitCursor);
  return out;
}

std::string TerminalMirror::previewRelease(GridPosition exitCursor) const {
  if (!terminal_.hasDisplay()) return {};
  Shown shown = shown_;
  return releasing(shown, exitCursor);
}

}  // namespace varnoke
