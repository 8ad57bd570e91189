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
// Room for a drawing of a few rows, the usual one after an operation.
constexpr std::size_t kDrawingRoom = 512;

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

// A number from 0 to 999 (a row, a column, a colour's part) as decimal
// digits at `at`; returns the end. The drawings are put together in plain
// buffers, without a string made for each number: a run places the cursor
// and sets colours thousands of times.
char* putNumber(char* at, int value) {
  if (value >= 100) *at++ = static_cast<char>('0' + value / 100);
  if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
  *at++ = static_cast<char>('0' + value % 10);
  return at;
}

char* putText(char* at, std::string_view text) {
  return std::copy(text.begin(), text.end(), at);
}

char* putRgb(char* at, const Rgb& colour) {
  at = putNumber(at, colour.red);
  *at++ = ';';
  at = putNumber(at, colour.green);
  *at++ = ';';
  return putNumber(at, colour.blue);
}

// The most bytes a change of colours takes: "ESC[0;38;2;r;g;b;48;2;r;g;b;5m".
constexpr std::size_t kColoursRoom = 48;
// The most bytes a cursor placement takes: "ESC[rrr;cccH".
constexpr std::size_t kCursorRoom = 12;

int cellIndex(int row, int column) { return (row - 1) * kScreenColumns + (column - 1); }

}  // namespace

TerminalMirror::TerminalMirror(Terminal& terminal, const std::vector<std::string>& environment)
    : terminal_(terminal), charset_(GlyphCharset::forEnvironment(environment)) {
  for (const std::string& entry : environment) {
    // The whole entry is compared, so another spelling or a longer value leaves the indexed
    // colours in use.
    if (entry == "COLORTERM=truecolor" || entry == "COLORTERM=24bit") trueColour_ = true;
  }
}

char* TerminalMirror::putColours(char* at, std::uint8_t attribute) const {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  at = putText(at, "\x1b[0;");
  if (trueColour_) {
    at = putText(at, "38;2;");
    at = putRgb(at, kVga[foreground]);
    at = putText(at, ";48;2;");
    at = putRgb(at, kVga[background]);
  } else {
    at = putNumber(at, (foreground < 8 ? 30 : 90) + kTerminalColour[foreground & 7]);
    *at++ = ';';
    at = putNumber(at, 40 + kTerminalColour[background]);
  }
  if ((attribute & 0x80) != 0) at = putText(at, ";5");
  *at++ = 'm';
  return at;
}

void TerminalMirror::appendCursorAt(std::string& out, const Shown& shown,
                                    GridPosition position) const {
  int row = std::clamp(position.row, 1, std::min(kScreenRows, shown.size.rows));
  int column = std::clamp(position.column, 1, std::min(kScreenColumns, shown.size.columns));
  char sequence[kCursorRoom] = {'\x1b', '['};
  char* end = putNumber(sequence + 2, row);
  *end++ = ';';
  end = putNumber(end, column);
  *end++ = 'H';
  out.append(sequence, end);
}

void TerminalMirror::invalidate() {
  ++revision_;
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

void TerminalMirror::draw(std::string& out, Shown& shown, const ShownCells& before,
                          ShownCells* after, const ScreenGrid& grid,
                          std::optional<GridPosition> shownCursor, int bells) const {
  // Afresh, the terminal is known to show no cell.
  const bool fresh = shown.fresh;
  if (fresh) {
    if (after != nullptr) after->known.fill(0);
    shown.colours.reset();
  }

  // What goes before the cells, should any need drawing; the cells follow
  // it in the same string, which a whole drawing (a glyph and its colours a
  // cell at most) or a few rows' worth fill without growing.
  out.clear();
  out.reserve(fresh ? 4 * kCells : kDrawingRoom);
  if (shown.cursor != CursorState::kHidden) out += kHideCursor;
  if (fresh) out += kClearTerminal;
  out += kAutowrapOff;
  const std::size_t lead = out.size();
  const int rows = std::min(kScreenRows, shown.size.rows);
  const int columns = std::min(kScreenColumns, shown.size.columns);
  const ColumnMask visible = firstColumns(columns);
  // The colours the terminal draws in, -1 when not known: kept here while
  // the cells are drawn, and noted in `shown` at the end.
  int colours = shown.colours ? *shown.colours : -1;
  for (int row = 1; row <= rows; ++row) {
    // A row the grid has not changed since the last drawing shows as it is,
    // unless the terminal is drawn afresh.
    if (!fresh && !grid.rowChanged(row)) continue;
    const std::size_t first = static_cast<std::size_t>(cellIndex(row, 1));
    const Cell* wanted = &grid.at(row, 1);
    const Cell* showing = &before.cells[first];
    const ColumnMask known = fresh ? 0 : before.known[static_cast<std::size_t>(row - 1)];
    const ColumnMask written = grid.writtenColumns(row) & visible;
    // The written cells the terminal does not show yet, and those it shows
    // otherwise than the grid holds them.
    ColumnMask needs = written & ~known;
    if (needs == 0 && std::memcmp(wanted, showing, sizeof(Cell) * columns) == 0) continue;
    for (int column = 0; needs != written && column < columns; column += 4) {
      // Four cells at a time: most of a changed row is as it was.
      const int count = std::min(4, columns - column);
      if (std::memcmp(wanted + column, showing + column, sizeof(Cell) * count) == 0) continue;
      for (int c = column; c < column + count; ++c) {
        if (wanted[c] != showing[c]) needs |= ColumnMask{1} << c;
      }
    }
    needs &= written;
    while (needs != 0) {
      // A run of cells to draw, after one cursor placement.
      const int start = lowestColumn(needs);
      const int length = lowestColumn(~(needs >> start));
      const ColumnMask run = firstColumns(length) << start;
      needs &= ~run;
      appendCursorAt(out, shown, GridPosition{row, start + 1});
      // The run's bytes, put together here and appended at once.
      char bytes[kScreenColumns * (kColoursRoom + GlyphCharset::kGlyphRoom)];
      char* at = bytes;
      for (int column = start; column < start + length; ++column) {
        const Cell cell = wanted[column];
        if (colours != cell.attribute) {
          at = putColours(at, cell.attribute);
          colours = cell.attribute;
        }
        at = charset_.putGlyph(at, cell.code);
      }
      out.append(bytes, at);
      if (after != nullptr) {
        std::copy(wanted + start, wanted + start + length, after->cells.begin() + first + start);
        after->known[static_cast<std::size_t>(row - 1)] |= run;
      }
    }
  }
  if (colours >= 0) shown.colours = static_cast<std::uint8_t>(colours);

  if (out.size() == lead) {
    out.clear();
  } else {
    shown.drawn = true;
    shown.fresh = false;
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
}

void TerminalMirror::flush(const ScreenGrid& grid, std::optional<GridPosition> shownCursor) {
  if (!terminal_.hasDisplay()) {
    bells_ = 0;
    return;
  }
  const bool wasFresh = shown_.fresh;
  const TerminalSize sizeBefore = shown_.size;
  // After a resize the terminal may have moved, dropped or wrapped what it
  // showed.
  if (terminal_.takeDisplayResized()) shown_.fresh = true;
  learnSize(shown_);
  draw(drawing_, shown_, shownCells_, &shownCells_, grid, shownCursor, bells_);
  if (bells_ != 0 || !drawing_.empty() || shown_.fresh != wasFresh ||
      shown_.size.rows != sizeBefore.rows || shown_.size.columns != sizeBefore.columns) {
    ++revision_;
  }
  bells_ = 0;
  if (!drawing_.empty()) terminal_.writeDisplay(drawing_);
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
  ++revision_;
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
  // The cells are only read: the state alone is copied.
  std::string out;
  draw(out, shown, shownCells_, nullptr, grid, shownCursor, bells_ + bells);
  out += releasing(shown, exitCursor);
  return out;
}

std::string TerminalMirror::previewRelease(GridPosition exitCursor) const {
  if (!terminal_.hasDisplay()) return {};
  Shown shown = shown_;
  return releasing(shown, exitCursor);
}

}  // namespace varnoke
