// Table geometry of the single-zero layout, as constant tables.
//
// The grid holds 1..36 in 3 rows and 12 columns; row i, column j holds
// 3j + 3 - i. A corner id k (1..32, k % 3 != 0) names k, k+1, k+3, k+4;
// id 0 names the corner 0, 1, 2, 3. A street (row index k, 1..12) is
// 3k-2, 3k-1, 3k. No Python here.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace qx::core {

inline constexpr int kNumbers = 37;    // 0..36
inline constexpr int kCornerIds = 33;  // ids 0..32, 23 of them valid

// A short list of small ints, sized for the longest geometry answer.
struct SmallList {
    int size = 0;
    std::array<int8_t, 16> items{};
    constexpr void push(int v) { items[size++] = static_cast<int8_t>(v); }
    static constexpr SmallList of(std::initializer_list<int> values) {
        SmallList out;
        for (int v : values) out.push(v);
        return out;
    }
    constexpr int operator[](int i) const { return items[i]; }
};

constexpr bool is_corner_id(long long id) {
    return id == 0 || (id >= 1 && id <= 32 && id % 3 != 0);
}

constexpr std::array<int, 4> corner_numbers(int id) {
    if (id == 0) return {0, 1, 2, 3};
    return {id, id + 1, id + 3, id + 4};
}

constexpr int grid_number(int row, int col) { return 3 * col + 3 - row; }

// The corners containing a spin result, as ids in ascending order.
constexpr SmallList corners_bet(int n) {
    switch (n) {
        case 0: return SmallList::of({0});
        case 1: return SmallList::of({0, 1});
        case 2: return SmallList::of({0, 1, 2});
        case 3: return SmallList::of({0, 2});
        case 34: return SmallList::of({31});
        case 35: return SmallList::of({31, 32});
        case 36: return SmallList::of({32});
        default: break;
    }
    switch (n % 3) {
        case 1: return SmallList::of({n - 3, n});
        case 2: return SmallList::of({n - 4, n - 3, n - 1, n});
        default: return SmallList::of({n - 4, n - 1});
    }
}

// The numbers of every grid square around a result, one square after the
// other (top-left, top-right, bottom-left, bottom-right), repeats kept.
// Zero gives the special corner; anything outside 1..36 gives nothing.
constexpr SmallList winning_corners(int n) {
    SmallList out;
    if (n == 0) {
        for (int v : corner_numbers(0)) out.push(v);
        return out;
    }
    if (n < 1 || n > 36) return out;
    auto square = [&out](int row, int col) {
        int a = grid_number(row, col);
        out.push(a);
        out.push(a + 3);
        out.push(a - 1);
        out.push(a + 2);
    };
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 12; ++j) {
            if (grid_number(i, j) != n) continue;
            if (i < 2 && j < 11) square(i, j);
            if (i < 2 && j > 0) square(i, j - 1);
            if (i > 0 && j < 11) square(i - 1, j);
            if (i > 0 && j > 0) square(i - 1, j - 1);
            break;
        }
    }
    return out;
}

// Row index of a spin result; 0 for zero.
constexpr int splits_bet(int n) { return n != 0 ? (n - 1) / 3 + 1 : 0; }

constexpr SmallList winning_streets(int n) {
    SmallList out;
    if (n < 1 || n > 36) return out;
    int start = (n - 1) / 3 * 3 + 1;
    out.push(start);
    out.push(start + 1);
    out.push(start + 2);
    return out;
}

template <SmallList (*F)(int)>
constexpr std::array<SmallList, kNumbers> tabulate() {
    std::array<SmallList, kNumbers> t{};
    for (int n = 0; n < kNumbers; ++n) t[n] = F(n);
    return t;
}

inline constexpr auto kCornersBet = tabulate<corners_bet>();
inline constexpr auto kWinningCorners = tabulate<winning_corners>();
inline constexpr auto kWinningStreets = tabulate<winning_streets>();

}  // namespace qx::core
