// The geometry tables against answers derived afresh from the grid: the
// 2 by 2 squares are enumerated cell by cell, never through the id formulas
// that the tables are built from.
#include "core/geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <set>
#include <vector>

namespace {

using qx::core::SmallList;
using Numbers = std::vector<int>;

// Only the first size entries of items are live; the rest are ignored.
Numbers to_vector(const SmallList& list) {
    return Numbers(list.items.begin(), list.items.begin() + list.size);
}

// Row 0 is the top row; the grid as the layout shows it.
constexpr int kGrid[3][12] = {
    {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36},
    {2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32, 35},
    {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34},
};

struct Cell {
    int row, col;
};

// Position of n in kGrid by linear search; a number off the grid records a test failure and
// returns {-1, -1}.
Cell find(int n) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 12; ++j)
            if (kGrid[i][j] == n) return {i, j};
    ADD_FAILURE() << n << " is not on the grid";
    return {-1, -1};
}

// A square named by its top-left cell, in the order TL, TR, BL, BR.
Numbers square(int i, int j) {
    // Needs i in 0..1 and j in 0..10 to stay on the grid, e.g. square(0, 0) is {3, 6, 2, 5}.
    return {kGrid[i][j], kGrid[i][j + 1], kGrid[i + 1][j], kGrid[i + 1][j + 1]};
}

struct Corner {
    int id;
    std::set<int> numbers;
};

// Every corner of the layout: the special one and the 22 squares, each
// named by its smallest number.
std::vector<Corner> all_corners() {
    // Corner 0 is the only one that is not a square of the grid: it covers 0 with the first
    // column's 1, 2 and 3.
    std::vector<Corner> out{{0, {0, 1, 2, 3}}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 11; ++j) {
            Numbers s = square(i, j);
            // Two rows of 11 top-left cells give 22 squares, 23 with corner 0. The smallest number
            // is the bottom-left one, e.g. 2 for {3, 6, 2, 5}.
            out.push_back({*std::min_element(s.begin(), s.end()), {s.begin(), s.end()}});
        }
    return out;
}

TEST(Grid, CellFormulaMatchesTheLayout) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 12; ++j) EXPECT_EQ(qx::core::grid_number(i, j), kGrid[i][j]);
}

TEST(CornerIds, ValidIdsAreExactlyTheCornersOfTheLayout) {
    std::set<long long> expected;
    for (const Corner& c : all_corners()) expected.insert(c.id);
    ASSERT_EQ(expected.size(), 23u);
    std::set<long long> valid;
    // Scans a window well past both ends of the ids, so the valid ones must be exactly the 23
    // expected and nothing else.
    for (long long id = -40; id <= 80; ++id)
        if (qx::core::is_corner_id(id)) valid.insert(id);
    EXPECT_EQ(valid, expected);
    // 33 and 35 are grid numbers that begin no square, 64 and -3 lie outside, and the ends of the
    // long long range are tried too.
    for (long long id : {LLONG_MIN, LLONG_MIN + 1, -3LL, 33LL, 35LL, 64LL, LLONG_MAX})
        EXPECT_FALSE(qx::core::is_corner_id(id)) << id;
}

TEST(CornerIds, NumbersOfEachIdAreItsSquareInListedOrder) {
    for (const Corner& c : all_corners()) {
        auto numbers = qx::core::corner_numbers(c.id);
        // Compared as sets for membership; ascending order is checked on its own below.
        EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()), c.numbers) << c.id;
        // Smallest first, then k+1, k+3, k+4: the order the bets are listed in.
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << c.id;
    }
}

TEST(CornersBet, EveryResultGivesTheCornersContainingIt) {
    const auto corners = all_corners();
    for (int n = 0; n <= 36; ++n) {
        Numbers expected;
        for (const Corner& c : corners)
            if (c.numbers.count(n)) expected.push_back(c.id);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(to_vector(qx::core::corners_bet(n)), expected) << "n = " << n;
        EXPECT_EQ(to_vector(qx::core::kCornersBet[n]), expected) << "n = " << n;
    }
}

// The squares around a cell, in the order right-below, left-below,
// right-above, left-above of the cell.
Numbers squares_around(int n) {
    Cell c = find(n);
    Numbers out;
    // Adds the square whose top-left cell is (i, j), skipping cells outside the 2 by 11 range of
    // top-left cells. The four calls try the squares with n at TL, TR, BL and BR in turn.
    auto add = [&](int i, int j) {
        if (i < 0 || i > 1 || j < 0 || j > 10) return;
        Numbers s = square(i, j);
        out.insert(out.end(), s.begin(), s.end());
    };
    add(c.row, c.col);
    add(c.row, c.col - 1);
    add(c.row - 1, c.col);
    add(c.row - 1, c.col - 1);
    return out;
}

TEST(WinningCorners, EveryResultGivesItsSquaresInScanOrder) {
    // 0 sits in no grid cell, so its only square is corner 0's numbers.
    EXPECT_EQ(to_vector(qx::core::kWinningCorners[0]), (Numbers{0, 1, 2, 3}));
    for (int n = 1; n <= 36; ++n) {
        Numbers expected = squares_around(n);
        EXPECT_EQ(to_vector(qx::core::winning_corners(n)), expected) << "n = " << n;
        EXPECT_EQ(to_vector(qx::core::kWinningCorners[n]), expected) << "n = " << n;
    }
}

struct WinningCornersCase {
    int n;
    Numbers expected;
};
void PrintTo(const WinningCornersCase& c, std::ostream* os) { *os << "n = " << c.n; }

class WinningCornersExamples : public testing::TestWithParam<WinningCornersCase> {};

TEST_P(WinningCornersExamples, MatchesTheWrittenOutList) {
    EXPECT_EQ(to_vector(qx::core::winning_corners(GetParam().n)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, WinningCornersExamples,
    testing::Values(WinningCornersCase{5, {5, 8, 4, 7, 2, 5, 1, 4, 6, 9, 5, 8, 3, 6, 2, 5}},
                    WinningCornersCase{1, {2, 5, 1, 4}}, WinningCornersCase{3, {3, 6, 2, 5}},
                    WinningCornersCase{2, {2, 5, 1, 4, 3, 6, 2, 5}},
                    WinningCornersCase{7, {8, 11, 7, 10, 5, 8, 4, 7}},
                    WinningCornersCase{34, {32, 35, 31, 34}},
                    WinningCornersCase{35, {32, 35, 31, 34, 33, 36, 32, 35}},
                    WinningCornersCase{36, {33, 36, 32, 35}},
                    // Outside the wheel: nothing, and no stray zero corner.
                    WinningCornersCase{-1, {}}, WinningCornersCase{37, {}},
                    WinningCornersCase{INT_MIN, {}}, WinningCornersCase{INT_MAX, {}}));

TEST(WinningCorners, LengthsFollowThePositionOnTheGrid) {
    for (int n = 1; n <= 36; ++n) {
        Cell c = find(n);
        bool end_col = c.col == 0 || c.col == 11;
        bool middle_row = c.row == 1;
        // Each square adds four numbers. A middle-row cell has squares above and below, and an end
        // column loses the squares on one side, e.g. 2 at row 1, column 0 gives 2 squares, 8
        // numbers.
        int expected = middle_row ? (end_col ? 8 : 16) : (end_col ? 4 : 8);
        EXPECT_EQ(qx::core::winning_corners(n).size, expected) << "n = " << n;
    }
}

TEST(Streets, EachResultGivesItsGridColumnAscending) {
    // splits_bet gives 1 plus the grid column, and 0 for 0, e.g. 13 lies in column 4, so it gives
    // 5.
    EXPECT_EQ(qx::core::splits_bet(0), 0);
    EXPECT_EQ(qx::core::kWinningStreets[0].size, 0);
    for (int n = 1; n <= 36; ++n) {
        Cell c = find(n);
        // Bottom row to top is ascending, e.g. 13's column gives 13, 14, 15.
        Numbers column{kGrid[2][c.col], kGrid[1][c.col], kGrid[0][c.col]};
        EXPECT_EQ(to_vector(qx::core::kWinningStreets[n]), column) << "n = " << n;
        EXPECT_EQ(qx::core::splits_bet(n), c.col + 1) << "n = " << n;
    }
    // Results outside 0 to 36 give an empty list.
    for (int n : {-1, 37, INT_MIN, INT_MAX}) EXPECT_EQ(qx::core::winning_streets(n).size, 0) << n;
}

}  // namespace
