// How a live run settles where it differs from a simulated one, and the
// three placement flags a settlement sets for the next pass's bets:
// repeat the last bets, lay the latest addition (add_split), double the
// table. Pure state, so the live module and the Lab's live sessions share
// it; the live module adds its printed lines on top.
#pragma once

#include "core/inline_all.hpp"

#include "core/progression.hpp"

namespace qx::core {

// What the live run's addition lays on each position, in Python terms:
//     2 ** (level - 4) * base_unit * (level > 3) + base_unit * (level <= 3)
// then, for a zero at levels 4 to 6, 2 ** (level + 1 - 4) * base_unit.
// The power of two of the first form is taken at every level (a negative
// exponent makes the sum a float), so `doublings` holds level - 4 even
// where the base unit alone is laid (by_power false).
struct PlacementRule {
    long long doublings;
    bool by_power;
    constexpr bool operator==(const PlacementRule& o) const {
        return doublings == o.doublings && by_power == o.by_power;
    }
};

constexpr PlacementRule placement_rule(long long level, bool zero) {
    if (level <= kLastFlatLevel) return {level - kFirstDoublingLevel, false};
    return {level - kFirstDoublingLevel + (zero && level <= kLastDoublingLevel), true};
}

struct LivePolicy {
    // Credits keep doubling above level 7.
    static constexpr bool kCappedCredits = false;
    // A loss on zero at levels 4 and 5 adds base units instead of doubling.
    static constexpr bool kZeroLossAddsBaseUnits = true;

    bool repeat = false;
    bool double_table = false;

    // A live run opens from a number drawn from 1 to 36, so always with a row.
    template <class Draw>
    QX_HOT static int first_result(Draw& draw) {
        return draw.nonzero();
    }

    template <class S>
    QX_HOT void full_win(S& s) {
        repeat = false;
        double_table = false;
        s.add_split = true;
    }
    template <class S>
    QX_HOT void partial_win(S&) {
        repeat = true;
    }
    // The double control where the stake rule doubles the stake.
    void partial_stake(const StakeRule& rule) { double_table = rule.doubles(); }
    // On the level the loss reached: the double control where the stake
    // rule doubles the stake, the addition where it adds to it.
    template <class S>
    QX_HOT void loss(S& s, bool zero) {
        repeat = true;
        StakeRule rule = loss_rule(s.level, zero, kZeroLossAddsBaseUnits);
        double_table = rule.doubles();
        s.add_split = rule.adds();
    }
};

}  // namespace qx::core
