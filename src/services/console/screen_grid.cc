#include "services/console/screen_grid.h"

#include <algorithm>

namespace varnoke {

void ScreenGrid::put(int row, int column, Cell cell) {
  cells_[index(row, column)] = cell;
  written_.set(index(row, column));
  markRows(row, row);
}

void ScreenGrid::putRun(int row, int column, std::string_view codes,
                        std::uint8_t attribute) {
  int first = index(row, column);
  markRows(row, row);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    cells_[first + i] = Cell{static_cast<std::uint8_t>(codes[i]), attribute};
    written_.set(first + i);
  }
}

void ScreenGrid::blankRows(int top, int bottom, std::uint8_t attribute) {
  markRows(top, bottom);
  for (int i = index(top, 1); i < index(bottom, 1) + kScreenColumns; ++i) {
    cells_[i] = Cell{' ', attribute};
    written_.set(i);
  }
}

void ScreenGrid::scrollUp(int top, int bottom, std::uint8_t attribute) {
  auto first = cells_.begin() + index(top, 1);
  auto last = cells_.begin() + index(bottom, 1) + kScreenColumns;
  std::copy(first + kScreenColumns, last, first);
  markRows(top, bottom);
  for (int i = index(top, 1); i < index(bottom, 1); ++i) written_.set(i);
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
