// The table geometry as bit sets, for runs on machine values: the lists a
// run keeps (corner ids, rows, covered numbers) never repeat an entry, so
// a 64-bit set answers membership and length, and constant tables give
// each number's corners and rows.
#pragma once

#include "core/geometry.hpp"

#include <array>
#include <cstdint>

namespace qx::core {

// Lists of corner ids or row indices whose entries never repeat (every
// append is guarded by a membership test, every extension adds only ids
// not yet held), so a bit set holds all the simulator needs: membership
// and length.
struct IdSet {
    uint64_t bits = 0;
};

// A list of covered numbers, kept as the rows and the distinct corners it
// was built from. Only membership and counts are asked of it, and a
// number's count is the number of those rows and corners that cover it.
struct Coverage {
    uint64_t row_numbers = 0;  // bit n: n lies in a held row
    uint64_t corner_ids = 0;   // bit k: corner id k is held
};

constexpr uint64_t bit(int n) { return uint64_t{1} << n; }

constexpr int popcount(uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    // One instruction where the target has it, a library routine otherwise.
    return __builtin_popcountll(v);
#else
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((v * 0x0101010101010101u) >> 56);
#endif
}

// For each number, the corner ids that cover it.
constexpr std::array<uint64_t, kNumbers> covering_corners() {
    std::array<uint64_t, kNumbers> t{};
    for (int id = 0; id < kCornerIds; ++id)
        if (is_corner_id(id))
            for (int v : corner_numbers(id)) t[v] |= bit(id);
    return t;
}

// Each number's list as a bit set.
constexpr std::array<uint64_t, kNumbers> bit_sets(const std::array<SmallList, kNumbers>& lists) {
    std::array<uint64_t, kNumbers> t{};
    for (int n = 0; n < kNumbers; ++n)
        for (int k = 0; k < lists[n].size; ++k) t[n] |= bit(lists[n][k]);
    return t;
}

inline constexpr auto kCornerIdSets = bit_sets(kCornersBet);  // get_corners_bet(n)
inline constexpr auto kRowNumbers = bit_sets(kWinningStreets);

// get_winning_corners(n) as corner ids: the grid squares around n, which
// are its corners without the special one, or that one alone for zero.
constexpr std::array<uint64_t, kNumbers> squares_around() {
    std::array<uint64_t, kNumbers> t = kCornerIdSets;
    for (int n = 1; n < kNumbers; ++n) t[n] &= ~bit(0);
    return t;
}

inline constexpr auto kCoveringCorners = covering_corners();
inline constexpr auto kSquaresAround = squares_around();

}  // namespace qx::core
