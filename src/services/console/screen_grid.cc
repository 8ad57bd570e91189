#include "services/console/screen_grid.h"

#include <algorithm>

namespace varnoke {

void ScreenGrid::put(int row, int column, Cell cell) {
  cells_[index(row, column)] = cell;
  written_[row - 1] |= ColumnMask{1} << (column - 1);
  markRows(row, row);
}

void ScreenGrid::putRun(int row, int column, std::string_view codes,
                        std::uint8_t attribute) {
  int first = index(row, column);
  markRows(row, row);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    cells_[first + i] = Cell{static_cast<std::uint8_t>(codes[i]), attribute};
  }
  written_[row - 1] |= firstColumns(static_cast<int>(codes.size())) << (column - 1);
}

void ScreenGrid::blankRows(int top, int bottom, std::uint8_t attribute) {
  markRows(top, bottom);
  std::fill(cells_.begin() + index(top, 1), cells_.begin() + index(bottom, 1) + kScreenColumns,
            Cell{' ', attribute});
  std::fill(written_.begin() + (top - 1), written_.begin() + bottom, kAllColumns);
}

void ScreenGrid::scrollUp(int top, int bottom, std::uint8_t attribute) {
  auto first = cells_.begin() + index(top, 1);
  auto last = cells_.begin() + index(bottom, 1) + kScreenColumns;
  std::copy(first + kScreenColumns, last, first);
  markRows(top, bottom);
  std::fill(written_.begin() + (top - 1), written_.begin() + (bottom - 1), kAllColumns);
  blankRows(bottom, bottom, attribute);
}

std::string ScreenGrid::rowCodes(int row) const {
  std::string codes(kScreenColumns, ' ');
  for (int column = 1; column <= kScreenColumns; ++column) {
    codes[column - 1] = static_cast<char>(at(row, column).code);
  }
  return codes;
}

}  // namespace varnoke
