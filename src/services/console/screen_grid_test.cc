/*
 * Checks that scrolling, blanking and writing change exactly the cells they should, and that only
 * those cells become written. The scrolling test starts from a grid whose rows all differ, so a
 * row that moved wrongly is recognised by its letter and its attribute.
 */
#include "services/console/screen_grid.h"

#include <gtest/gtest.h>

#include <string>

namespace varnoke {
namespace {

// Row r holds the letter 'A' + r - 1 in attribute r.
ScreenGrid lettered() {
  ScreenGrid grid;
  for (int row = 1; row <= kScreenRows; ++row) {
    grid.putRun(row, 1, std::string(kScreenColumns, static_cast<char>('A' + row - 1)),
                static_cast<std::uint8_t>(row));
  }
  return grid;
}

TEST(ScreenGrid, ScrollingMovesOnlyTheBandAndBlanksItsBottomRow) {
  struct Case {
    int top, bottom;
  };
  // The bands are one inside the screen, the whole screen, a single row that is only blanked, and
  // the two lowest rows.
  for (Case band : {Case{4, 20}, Case{1, 25}, Case{20, 20}, Case{24, 25}}) {
    ScreenGrid grid = lettered();
    grid.scrollUp(band.top, band.bottom, 0x1E);
    for (int row = 1; row <= kScreenRows; ++row) {
      Cell expected{static_cast<std::uint8_t>('A' + row - 1), static_cast<std::uint8_t>(row)};
      if (row == band.bottom) {
        expected = Cell{' ', 0x1E};
      } else if (row >= band.top && row < band.bottom) {
        // Inside the band, row r now shows what row r + 1 held: for band 4-20, row 4 has the
        // letter and attribute of row 5.
        expected = Cell{static_cast<std::uint8_t>('A' + row), static_cast<std::uint8_t>(row + 1)};
      }
      for (int column : {1, 80}) {
        EXPECT_EQ(grid.at(row, column), expected)
            << "band " << band.top << "-" << band.bottom << ", row " << row;
      }
    }
  }
}

TEST(ScreenGrid, BlankingAndWritingTouchOnlyTheirCells) {
  ScreenGrid grid;
  EXPECT_FALSE(grid.written(1, 1));
  grid.blankRows(3, 4, 0x17);
  // Columns 78 to 80 are the last three, so the run ends exactly at the edge of the row.
  grid.putRun(10, 78, "xyz", 0x0C);
  grid.put(25, 80, Cell{0xDB, 0x8E});

  EXPECT_EQ(grid.rowCodes(10), std::string(77, ' ') + "xyz");
  EXPECT_EQ(grid.at(10, 77), (Cell{' ', 7}));
  EXPECT_EQ(grid.at(10, 78), (Cell{'x', 0x0C}));
  EXPECT_EQ(grid.at(25, 80), (Cell{0xDB, 0x8E}));
  // Column 40 lies outside the run and the single cell, so only the blanked rows 3 and 4 may
  // differ there.
  for (int row = 1; row <= kScreenRows; ++row) {
    bool blanked = row == 3 || row == 4;
    EXPECT_EQ(grid.at(row, 40).attribute, blanked ? 0x17 : 7) << row;
    EXPECT_EQ(grid.written(row, 40), blanked) << row;
  }
  EXPECT_FALSE(grid.written(10, 77));
  EXPECT_TRUE(grid.written(10, 80));
  EXPECT_TRUE(grid.written(25, 80));
}

}  // namespace
}  // namespace varnoke
