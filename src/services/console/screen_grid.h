// ScreenGrid: the cells of the console's screen, 25 rows by 80 columns,
// each a code page 437 character code and a PC text attribute byte. It
// knows nothing of terminals. Rows and columns count from 1; every call
// expects them inside the grid.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnoke {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

struct Cell {
  std::uint8_t code = ' ';
  std::uint8_t attribute = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The columns of one row, a bit each: bit c - 1 stands for column c.
using ColumnMask = unsigned __int128;
inline constexpr ColumnMask kAllColumns = (ColumnMask{1} << kScreenColumns) - 1;
// The first n columns (n from 0 to 80).
constexpr ColumnMask firstColumns(int n) { return (ColumnMask{1} << n) - 1; }
// The lowest column in a mask that holds one, counted from 0.
constexpr int lowestColumn(ColumnMask mask) {
  const auto low = static_cast<std::uint64_t>(mask);
  return low != 0 ? std::countr_zero(low)
                  : 64 + std::countr_zero(static_cast<std::uint64_t>(mask >> 64));
}

struct GridPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const GridPosition&, const GridPosition&) = default;
};

class ScreenGrid {
 public:
  // Every cell starts as a blank in light grey on black, not yet written.
  ScreenGrid() = default;

  const Cell& at(int row, int column) const { return cells_[index(row, column)]; }

  // Whether the program has set the cell since start. A cell it never set
  // holds on the terminal whatever stood there before the program began.
  bool written(int row, int column) const {
    return ((written_[row - 1] >> (column - 1)) & 1) != 0;
  }
  // The same for every column of the row at once.
  ColumnMask writtenColumns(int row) const { return written_[row - 1]; }

  void put(int row, int column, Cell cell);

  // Writes the codes from (row, column) on, all in one attribute; they must
  // fit into the rest of the row.
  void putRun(int row, int column, std::string_view codes, std::uint8_t attribute);

  // Makes every cell of rows top to bottom a blank (code 32) in the attribute.
  void blankRows(int top, int bottom, std::uint8_t attribute);

  // Moves rows top + 1 to bottom up by one row; what stood on row top is
  // lost and row bottom becomes blanks in the attribute. A band of one row
  // is simply blanked. Rows outside the band do not move.
  void scrollUp(int top, int bottom, std::uint8_t attribute);

  // The codes of a row, 80 bytes.
  std::string rowCodes(int row) const;

  // Whether a cell of the row, or whether it was written, may have changed
  // since the last clearChangedRows (every row of a new grid has). A
  // drawing of the grid on a terminal that showed it at that moment need
  // look at no other row.
  bool rowChanged(int row) const { return (changedRows_ >> (row - 1) & 1u) != 0; }
  bool anyRowChanged() const { return changedRows_ != 0; }
  void clearChangedRows() { changedRows_ = 0; }

 private:
  static constexpr int kCells = kScreenRows * kScreenColumns;
  static int index(int row, int column) { return (row - 1) * kScreenColumns + (column - 1); }

  void markRows(int top, int bottom) {
    changedRows_ |= ((1u << (bottom - top + 1)) - 1) << (top - 1);
  }

  std::array<Cell, kCells> cells_{};
  std::array<ColumnMask, kScreenRows> written_{};
  std::uint32_t changedRows_ = (1u << kScreenRows) - 1;  // bit row - 1
};

}  // namespace varnoke
