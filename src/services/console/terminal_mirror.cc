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

void TerminalMirror::appendCursorAt(std::string& out, GridPosition position) const {
  int row = std::clamp(position.row, 1, std::min(kScreenRows, size_.rows));
  int column = std::clamp(position.column, 1, std::min(kScreenColumns, size_.columns));
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

bool TerminalMirror::needsDrawing(const ScreenGrid& grid, int row, int column) const {
  int i = cellIndex(row, column);
  return grid.written(row, column) && (!known_[i] || shown_[i] != grid.at(row, column));
}

void TerminalMirror::flush(const ScreenGrid& grid, std::optional<GridPosition> shownCursor) {
  if (!terminal_.hasDisplay()) {
    bells_ = 0;
    return;
  }
  // After a resize the terminal may have moved, dropped or wrapped what it
  // showed; the size is asked again at every fresh drawing too, in case the
  // resize was taken by someone else.
  if (terminal_.takeDisplayResized()) fresh_ = true;
  if (fresh_ || !sizeKnown_) {
    size_ = terminal_.displaySize().value_or(TerminalSize{kScreenRows, kScreenColumns});
    sizeKnown_ = true;
  }
  if (fresh_) {
    known_.reset();
    colours_.reset();
  }

  std::string cells;
  // A whole drawing, a glyph and its colours a cell at most, without growing.
  if (fresh_) cells.reserve(4 * kCells);
  const int rows = std::min(kScreenRows, size_.rows);
  const int columns = std::min(kScreenColumns, size_.columns);
  // A written cell the terminal does not show yet needs drawing whatever it
  // holds; without one, a row whose cells all match what is shown needs
  // nothing, which one comparison of the row tells.
  const bool unknownWritten = (grid.writtenCells() & ~known_).any();
  for (int row = 1; row <= rows; ++row) {
    if (!unknownWritten &&
        std::memcmp(&grid.at(row, 1), &shown_[cellIndex(row, 1)], sizeof(Cell) * columns) == 0) {
      continue;
    }
    int column = 1;
    while (column <= columns) {
      if (!needsDrawing(grid, row, column)) {
        ++column;
        continue;
      }
      appendCursorAt(cells, GridPosition{row, column});
      for (; column <= columns && needsDrawing(grid, row, column); ++column) {
        const Cell& cell = grid.at(row, column);
        if (colours_ != cell.attribute) {
          appendColours(cells, cell.attribute);
          colours_ = cell.attribute;
        }
        // Most glyphs are one byte: pushed rather than appended.
        if (std::string_view glyph = charset_.glyph(cell.code); glyph.size() == 1) {
          cells.push_back(glyph[0]);
        } else {
          cells += glyph;
        }
        shown_[cellIndex(row, column)] = cell;
        known_.set(cellIndex(row, column));
      }
    }
  }

  std::string out;
  if (!cells.empty()) {
    drawn_ = true;
    if (cursor_ != CursorState::kHidden) out += kHideCursor;
    if (fresh_) out += kClearTerminal;
    fresh_ = false;
    out += kAutowrapOff;
    out += cells;
    out += kAutowrapOn;
    cursor_ = CursorState::kHidden;
  }
  out.append(static_cast<std::size_t>(bells_), '\a');
  bells_ = 0;
  if (shownCursor) {
    if (cursor_ != CursorState::kShown || cursorAt_ != shownCursor) {
      appendCursorAt(out, *shownCursor);
      if (cursor_ != CursorState::kShown) out += kShowCursor;
      cursor_ = CursorState::kShown;
      cursorAt_ = shownCursor;
    }
  } else if (cursor_ != CursorState::kHidden) {
    out += kHideCursor;
    cursor_ = CursorState::kHidden;
  }
  if (!out.empty()) terminal_.writeDisplay(out);
}

void TerminalMirror::release(GridPosition cursor) {
  if (!terminal_.hasDisplay()) return;
  std::string out;
  if (drawn_) {
    out += kResetColours;
    appendCursorAt(out, cursor);
    colours_.reset();
  }
  if (drawn_ || cursor_ != CursorState::kUntouched) out += kShowCursor;
  cursor_ = CursorState::kShown;
  cursorAt_ = cursor;
  if (!out.empty()) terminal_.writeDisplay(out);
}

}  // namespace varnoke
