/*
 * Checks a grid's cells, its record of which cells were written and its marks of changed rows, by
 * running single operations and comparing the result row by row with what is expected. The
 * scrolling and marking tests start from a grid in which no two rows look alike, so a row that
 * moved wrongly cannot pass for another.
 */
#include "services/console/screen_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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
  // The bands are one inside the screen, the whole screen, a single row and the last two rows.
  for (Case band : {Case{4, 20}, Case{1, 25}, Case{20, 20}, Case{24, 25}}) {
    ScreenGrid grid = lettered();
    grid.scrollUp(band.top, band.bottom, 0x1E);
    for (int row = 1; row <= kScreenRows; ++row) {
      Cell expected{static_cast<std::uint8_t>('A' + row - 1), static_cast<std::uint8_t>(row)};
      if (row == band.bottom) {
        expected = Cell{' ', 0x1E};
      } else if (row >= band.top && row < band.bottom) {
        // For the band 4-20, row 4 must now hold 'E' in attribute 5, which was row 5, while row 21
        // below the band keeps its 'U'. Codes and attributes have to move together.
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
  // Three codes from column 78 end exactly on column 80, the last place where a run of this length
  // fits.
  grid.putRun(10, 78, "xyz", 0x0C);
  grid.put(25, 80, Cell{0xDB, 0x8E});

  EXPECT_EQ(grid.rowCodes(10), std::string(77, ' ') + "xyz");
  EXPECT_EQ(grid.at(10, 77), (Cell{' ', 7}));
  EXPECT_EQ(grid.at(10, 78), (Cell{'x', 0x0C}));
  EXPECT_EQ(grid.at(25, 80), (Cell{0xDB, 0x8E}));
  for (int row = 1; row <= kScreenRows; ++row) {
    bool blanked = row == 3 || row == 4;
    // Column 40 lies clear of the run and of the single cell, so only the blanked rows can differ
    // here. A blank put there by blankRows counts as written, though its code is the same as a new
    // cell's.
    EXPECT_EQ(grid.at(row, 40).attribute, blanked ? 0x17 : 7) << row;
    EXPECT_EQ(grid.written(row, 40), blanked) << row;
  }
  EXPECT_FALSE(grid.written(10, 77));
  EXPECT_TRUE(grid.written(10, 80));
  EXPECT_TRUE(grid.written(25, 80));
}

// A drawing looks only at the rows marked as changed: every change of a
// cell, or of whether it was written, marks its row and no other.
TEST(ScreenGrid, EveryChangeMarksItsRowsAndOnlyThose) {
  struct Case {
    const char* name;
    std::function<void(ScreenGrid&)> change;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {"a cell", [](ScreenGrid& g) { g.put(7, 80, Cell{'x', 7}); }, {7}},
      {"a run", [](ScreenGrid& g) { g.putRun(25, 1, "abc", 7); }, {25}},
      {"blanks", [](ScreenGrid& g) { g.blankRows(4, 6, 7); }, {4, 5, 6}},
      {"a scroll", [](ScreenGrid& g) { g.scrollUp(20, 22, 7); }, {20, 21, 22}},
      {"a one-row scroll", [](ScreenGrid& g) { g.scrollUp(1, 1, 7); }, {1}},
      {"the whole screen", [](ScreenGrid& g) { g.scrollUp(1, 25, 7); },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
  };
  for (const Case& c : cases) {
    ScreenGrid grid = lettered();
    for (int row = 1; row <= kScreenRows; ++row) {
      EXPECT_TRUE(grid.rowChanged(row)) << "a new grid: row " << row;
    }
    // Filling the grid has left every row marked; without this reset no row could show up as
    // unmarked after the change.
    grid.clearChangedRows();
    c.change(grid);
    for (int row = 1; row <= kScreenRows; ++row) {
      const bool listed = std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end();
      EXPECT_EQ(grid.rowChanged(row), listed) << c.name << ", row " << row;
    }
  }
}

}  // namespace
}  // namespace varnoke
