// The betting progression: one state and the rules that carry it from one
// spin result to the next, written once for every way of running it.
//
// `Ops` supplies the values and the table geometry: plain machine numbers
// and constant tables for the fast simulator, or Python objects and the
// module's bound functions for everything else. `Policy` supplies the few
// points where a live run settles differently from a simulated one.
//
// In Python terms, with all names as in the state below:
//
//     open:    corners = get_corners_bet(r); corners_history = list(corners)
//              if r != 0: splits_history.append(get_splits_bet(r));
//                         bet_amount_on_split = base_unit
//              else:      bet_amount_on_split = 0
//              winning_streets/corners/numbers = get_winning_*(r)
//              bet_amount = round(base_unit * len(corners) + bet_amount_on_split, 2)
//     settle:  credits (row, then corners), then a full win reopens the
//              cycle, a partial win or a loss extends the coverage and
//              raises the stake.
#pragma once

#include "core/inline_all.hpp"

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace qx::core {

// The level bands. A cycle opens at level 1; a loss raises the level (on
// zero only from kLastDoublingLevel on), and so does a partial win that
// adds a row.
//
// Levels 1 to kLastFlatLevel credit one stake per unit and grow the stake
// by the addition cost.
inline constexpr long long kLastFlatLevel = 3;
// From kFirstDoublingLevel to kLastDoublingLevel the credits and the
// stake's additions double with each level.
inline constexpr long long kFirstDoublingLevel = kLastFlatLevel + 1;
inline constexpr long long kLastDoublingLevel = 6;
// From here on a loss only doubles the stake and a partial win keeps it;
// with capped credits, every level from this one on credits as this one.
inline constexpr long long kCappedCreditLevel = kLastDoublingLevel + 1;

// A cycle covers at most this many rows: once it holds them, a result adds
// neither a row nor corners.
inline constexpr long long kRowLimit = 6;

// What a winning row and a winning corner give back, in stakes.
inline constexpr long long kRowCredit = 12;
inline constexpr long long kCornerCredit = 9;

// The rules by level, in Python terms (bu: base_unit, cost: the addition
// cost, credit: 12 for a row, 9 for each corner):
//   a credit:            levels 1 to 3   credit * bu
//                        levels 4 to 6   credit * 2 ** (level - 3) * bu
//                        from 7 on       credit * 16 * bu as one number (192, 144)
//                                        with capped credits, else as at 4 to 6
//   after a partial win, at the level it reached:
//                        levels 1 to 3   bet_amount + cost
//                        levels 4 to 6   with a new row (add_split):
//                                        2 * bet_amount + 2 ** (level - 3) * cost
//                        otherwise       bet_amount
//   after a loss, at the level it reached:
//                        levels 1 to 3   bet_amount + cost
//                        levels 4 to 6   2 * bet_amount + 2 ** (level - 3) * cost;
//                                        on zero 2 ** (level + 1 - 3), or in a
//                                        live run bet_amount + 2 ** (level - 3) * round(bu, 2)
//                        from 7 on       2 * bet_amount
// Both ways of settling read the functions below: the branches in
// Progression, which make each operation where Python makes it, and the
// tables of exact_rules.

// A credit of credit * 2 ** doublings stakes, written with the power
// (by_power) or as one number.
struct CreditRule {
    long long doublings;
    bool by_power;
    constexpr long long factor() const { return int64_t{1} << doublings; }
};

constexpr CreditRule credit_rule(long long level, bool capped_credits) {
    if (level <= kLastFlatLevel) return {0, false};
    if (capped_credits && level >= kCappedCreditLevel)
        return {kCappedCreditLevel - kLastFlatLevel, false};
    return {level - kLastFlatLevel, true};
}

// How a settlement sets the new stake.
enum class StakeTerm {
    Grow,          // bet_amount + cost
    Double,        // 2 * bet_amount + 2 ** doublings * cost
    Keep,          // bet_amount
    DoubleOnly,    // 2 * bet_amount
    AddBaseUnits,  // bet_amount + 2 ** doublings * round(base_unit, 2)
};

struct StakeRule {
    StakeTerm term;
    long long doublings = 0;

    // The stake doubles: a live run presses the double control.
    constexpr bool doubles() const {
        return term == StakeTerm::Double || term == StakeTerm::DoubleOnly;
    }
    // Something is added to the stake: a live run lays the latest addition.
    constexpr bool adds() const { return term != StakeTerm::Keep && term != StakeTerm::DoubleOnly; }
    constexpr bool operator==(const StakeRule& o) const {
        return term == o.term && doublings == o.doublings;
    }
};

constexpr StakeRule partial_win_rule(long long level, bool add_split) {
    if (level <= kLastFlatLevel) return {StakeTerm::Grow};
    if (level <= kLastDoublingLevel && add_split)
        return {StakeTerm::Double, level - kLastFlatLevel};
    return {StakeTerm::Keep};
}

constexpr StakeRule loss_rule(long long level, bool zero, bool zero_adds_base_units) {
    if (level <= kLastFlatLevel) return {StakeTerm::Grow};
    if (level > kLastDoublingLevel) return {StakeTerm::DoubleOnly};
    if (!zero) return {StakeTerm::Double, level - kLastFlatLevel};
    if (zero_adds_base_units) return {StakeTerm::AddBaseUnits, level - kLastFlatLevel};
    return {StakeTerm::Double, level + 1 - kLastFlatLevel};  // the next level's factor
}

// Whether a loss on zero raises the level: only from kLastDoublingLevel on.
constexpr bool zero_raises_level(long long level) { return level >= kLastDoublingLevel; }

// The points where a policy may watch a settlement, each doing nothing.
struct NoSettlementHooks {
    template <class S>
    void full_win(S&) {}
    template <class S>
    void partial_win(S&) {}
    void partial_stake(const StakeRule&) {}
    template <class S>
    void loss(S&, bool /*zero*/) {}
    // The stake update taken by factors (exact amounts only), after a
    // partial win or a loss.
    template <class Step>
    void took_step(const Step&) {}
};

// A simulated run: credits stop doubling at kCappedCreditLevel, and
// settling has no side effects beyond the state.
struct SimulatedPolicy : NoSettlementHooks {
    static constexpr bool kCappedCredits = true;
    static constexpr bool kZeroLossAddsBaseUnits = false;
    // The first result, which opens the run's first cycle.
    template <class Draw>
    static auto first_result(Draw& draw) {
        return draw();
    }
};

// The simulated rules where amounts are exact (Ops::kExactAmounts): sums
// then need no rounding and may be taken in any order, so a spin's credits
// and its new stake can be computed from factors looked up by level instead
// of through the branches in Progression, which the drawn number decides
// and the processor cannot foresee. Each table below is filled from the
// rules above.
namespace exact_rules {

// Levels from the capped one on all take that one's entry.
constexpr long long row_of(long long level) {
    return level < kCappedCreditLevel ? level : kCappedCreditLevel;
}

// Credits per winning row or corner, in stakes of base_unit times this.
inline constexpr auto kCreditFactor = [] {
    std::array<long long, kCappedCreditLevel + 1> t{};
    for (long long level = 0; level <= kCappedCreditLevel; ++level)
        t[level] = credit_rule(level, SimulatedPolicy::kCappedCredits).factor();
    return t;
}();

// A spin's new stake: keep * bet_amount + grow * cost.
struct StakeStep {
    long long keep, grow;
};

// Thrown (at compile time, which fails the build) for a rule that is no
// step of the cost.
struct NoStakeStep {};

constexpr StakeStep step_of(const StakeRule& rule) {
    if (rule.term == StakeTerm::AddBaseUnits) throw NoStakeStep{};
    return {rule.doubles() ? 2 : 1, rule.adds() ? 1LL << rule.doublings : 0};
}

// After a partial win, by level and add_split.
inline constexpr auto kPartialWinStep = [] {
    std::array<std::array<StakeStep, 2>, kCappedCreditLevel + 1> t{};
    for (long long level = 0; level <= kCappedCreditLevel; ++level)
        for (int add_split = 0; add_split < 2; ++add_split)
            t[level][add_split] = step_of(partial_win_rule(level, add_split != 0));
    return t;
}();

// After a loss, by the raised level and whether zero came up.
inline constexpr auto kLossStep = [] {
    std::array<std::array<StakeStep, 2>, kCappedCreditLevel + 1> t{};
    for (long long level = 0; level <= kCappedCreditLevel; ++level)
        for (int zero = 0; zero < 2; ++zero)
            t[level][zero] =
                step_of(loss_rule(level, zero != 0, SimulatedPolicy::kZeroLossAddsBaseUnits));
    return t;
}();

// row_of holds only while the simulated rules are the same at every level
// from the capped one on (checked to level 62).
static_assert(
    [] {
        constexpr long long kLast = kCappedCreditLevel;
        for (long long level = kLast; level <= 62; ++level)
            for (bool flag : {false, true})
                if (credit_rule(level, SimulatedPolicy::kCappedCredits).factor() !=
                        kCreditFactor[kLast] ||
                    !(partial_win_rule(level, flag) == partial_win_rule(kLast, flag)) ||
                    !(loss_rule(level, flag, SimulatedPolicy::kZeroLossAddsBaseUnits) ==
                      loss_rule(kLast, flag, SimulatedPolicy::kZeroLossAddsBaseUnits)))
                    return false;
        return true;
    }(),
    "the simulated rules differ past the capped level, which the tables don't hold");

}  // namespace exact_rules

template <class Ops>
struct BettingState {
    using Amount = typename Ops::Amount;
    using Item = typename Ops::Item;
    using Ids = typename Ops::Ids;
    using Numbers = typename Ops::Numbers;

    Amount base_unit;
    Amount balance;
    Amount last_balance;
    long long level = 1;
    Ids splits_history;
    Ids corners_history;
    Ids corners;
    Item split{};
    Amount bet_amount_on_split;
    Numbers winning_streets;
    Numbers winning_corners;
    Numbers winning_numbers;
    Amount bet_amount;
    bool add_split = false;
};

template <class Ops, class Policy = SimulatedPolicy>
class Progression {
public:
    using State = BettingState<Ops>;
    using Amount = typename Ops::Amount;
    using Result = typename Ops::Result;

    Progression(Ops& ops, Policy& policy, State& state) : ops_(ops), policy_(policy), s_(state) {}

    // round(base_unit * len(corners) + bet_amount_on_split, 2) for the
    // current corners: the opening stake, and the addition cost.
    QX_HOT Amount addition_cost() {
        auto positions = ops_.integer(ops_.size(s_.corners));
        Amount corners_cost = ops_.mul(s_.base_unit, positions);
        return ops_.round2(ops_.add(corners_cost, s_.bet_amount_on_split));
    }

    QX_HOT void open_cycle(const Result& result) {
        s_.corners = ops_.corners_bet(result);
        s_.corners_history = ops_.copy(s_.corners);
        if (ops_.nonzero(result)) {
            s_.split = ops_.splits_bet(result);
            ops_.append(s_.splits_history, s_.split);
            s_.bet_amount_on_split = s_.base_unit;
        } else {
            s_.bet_amount_on_split = ops_.integer(0);
        }
        s_.winning_streets = ops_.winning_streets(result);
        s_.winning_corners = ops_.winning_corners(result);
        s_.winning_numbers = ops_.winning_numbers(result);
        s_.bet_amount = addition_cost();
    }

    QX_HOT void settle(const Result& result) {
        if (!ops_.contains(s_.winning_numbers, result)) {
            settle_loss(result);
            return;
        }
        if constexpr (kByTable) {
            // both credits at once, a row or corner that did not win adding nothing
            long long stakes = exact_rules::kCreditFactor[exact_rules::row_of(s_.level)] *
                               (kRowCredit * ops_.hits(s_.winning_streets, result) +
                                kCornerCredit * ops_.hits(s_.winning_corners, result));
            s_.balance = ops_.add(s_.balance, ops_.mul(ops_.integer(stakes), s_.base_unit));
        } else {
            if (ops_.contains(s_.winning_streets, result)) {
                Amount credit = row_credit();
                s_.balance = ops_.round2(ops_.add(s_.balance, credit));
            }
            if (ops_.contains(s_.winning_corners, result)) {
                auto count = ops_.count(s_.winning_corners, result);  // Ops' int
                Amount credit = corner_credit(count);
                s_.balance = ops_.round2(ops_.add(s_.balance, credit));
            }
        }
        if (ops_.ge(s_.balance, ops_.round2(s_.last_balance))) {
            s_.last_balance = ops_.round2(s_.balance);
            s_.level = 1;
            s_.corners_history = ops_.empty();
            s_.splits_history = ops_.empty();
            open_cycle(result);
            policy_.full_win(s_);
            return;
        }
        policy_.partial_win(s_);
        extend_coverage(result, /*partial_win=*/true);
        if constexpr (kByTable) {
            take_step(exact_rules::kPartialWinStep[exact_rules::row_of(s_.level)][s_.add_split]);
            return;
        }
        StakeRule rule = partial_win_rule(s_.level, s_.add_split);
        restake(rule);
        s_.bet_amount = ops_.round2(s_.bet_amount);
        policy_.partial_stake(rule);
    }

    State& state() { return s_; }
    Ops& ops() { return ops_; }

private:
    // Exact amounts under the simulated rules take exact_rules' tables; a
    // policy derived from SimulatedPolicy that keeps those rules only watches.
    static constexpr bool kByTable =
        Ops::kExactAmounts && std::is_base_of_v<SimulatedPolicy, Policy> &&
        Policy::kCappedCredits == SimulatedPolicy::kCappedCredits &&
        Policy::kZeroLossAddsBaseUnits == SimulatedPolicy::kZeroLossAddsBaseUnits;

    // Exact amounts only, so the order of these operations is not seen.
    QX_HOT void take_step(const exact_rules::StakeStep& step) {
        Amount cost = addition_cost();
        Amount kept = ops_.mul(ops_.integer(step.keep), s_.bet_amount);
        s_.bet_amount = ops_.add(kept, ops_.mul(ops_.integer(step.grow), cost));
        policy_.took_step(step);
    }

    QX_HOT void settle_loss(const Result& result) {
        bool nonzero = ops_.nonzero(result);
        if (nonzero || zero_raises_level(s_.level)) ++s_.level;
        policy_.loss(s_, !nonzero);
        extend_coverage(result, /*partial_win=*/false);
        if constexpr (kByTable) {
            take_step(exact_rules::kLossStep[exact_rules::row_of(s_.level)][!nonzero]);
            return;
        }
        restake(loss_rule(s_.level, !nonzero, Policy::kZeroLossAddsBaseUnits));
        s_.bet_amount = ops_.round2(s_.bet_amount);
    }

    // The stake rules, each operation where Python's left-to-right order
    // puts it, so that amounts which see their arithmetic see Python's; the
    // addition cost only where a rule adds it.

    // bet_amount as the rule sets it, before its rounding.
    QX_HOT void restake(const StakeRule& rule) {
        switch (rule.term) {
            case StakeTerm::Grow: s_.bet_amount = grown(); return;
            case StakeTerm::Double: s_.bet_amount = doubled_plus(rule.doublings); return;
            case StakeTerm::Keep: return;
            case StakeTerm::DoubleOnly:
                s_.bet_amount = ops_.mul(ops_.integer(2), s_.bet_amount);
                return;
            case StakeTerm::AddBaseUnits:  // the rule only such a policy is given
                if constexpr (Policy::kZeroLossAddsBaseUnits) {
                    // bet_amount + 2 ** doublings * round(base_unit, 2)
                    auto factor = ops_.pow2(rule.doublings);
                    Amount unit = ops_.round2(s_.base_unit);
                    Amount added = ops_.mul(factor, unit);
                    s_.bet_amount = ops_.add(s_.bet_amount, added);
                }
                return;
        }
    }

    // bet_amount + addition cost
    QX_HOT Amount grown() {
        Amount cost = addition_cost();
        return ops_.add(s_.bet_amount, cost);
    }

    // 2 * bet_amount + 2 ** exponent * addition cost
    QX_HOT Amount doubled_plus(long long exponent) {
        Amount doubled = ops_.mul(ops_.integer(2), s_.bet_amount);
        auto factor = ops_.pow2(exponent);
        Amount cost = addition_cost();
        Amount added = ops_.mul(factor, cost);
        return ops_.add(doubled, added);
    }

    // credit * 2 ** doublings * base_unit as the rule writes it: with the
    // power, or its product with the credit as one number
    QX_HOT Amount credit_per_unit(long long credit) {
        CreditRule rule = credit_rule(s_.level, Policy::kCappedCredits);
        if (!rule.by_power) return ops_.mul(ops_.integer(credit * rule.factor()), s_.base_unit);
        auto factor = ops_.pow2(rule.doublings);
        auto doubled = ops_.mul(ops_.integer(credit), factor);
        return ops_.mul(doubled, s_.base_unit);
    }

    Amount row_credit() { return credit_per_unit(kRowCredit); }

    template <class Count>
    QX_HOT Amount corner_credit(const Count& count) {
        Amount per_corner = credit_per_unit(kCornerCredit);
        return ops_.mul(per_corner, count);
    }

    // Adds the result's row and those of its corners not yet held; the
    // partial-win form also raises the level with a new row and reports
    // through add_split whether it added one.
    QX_HOT void extend_coverage(const Result& result, bool partial_win) {
        if (ops_.size(s_.splits_history) >= kRowLimit) {
            if (partial_win) s_.add_split = false;
            return;
        }
        auto split_for_corner = ops_.splits_bet(result);
        if (!ops_.contains(s_.splits_history, split_for_corner)) {
            s_.corners = ops_.corners_bet(result);
            ops_.remove_held(s_.corners, s_.corners_history);
            ops_.extend(s_.corners_history, s_.corners);
            s_.winning_corners = ops_.winning_corners_from_list(s_.corners_history);
        }
        if (ops_.nonzero(result)) {
            s_.split = ops_.splits_bet(result);
            if (!ops_.contains(s_.splits_history, s_.split)) {
                if (partial_win) {
                    ++s_.level;
                    s_.add_split = true;
                }
                ops_.append(s_.splits_history, s_.split);
                s_.winning_streets = ops_.concat(s_.winning_streets, ops_.winning_streets(result));
            } else if (partial_win) {
                s_.add_split = false;
            }
            s_.bet_amount_on_split = s_.base_unit;
        } else {
            if (partial_win) s_.add_split = false;
            s_.bet_amount_on_split = ops_.integer(0);
        }
        s_.winning_numbers = ops_.concat(s_.winning_streets, s_.winning_corners);
    }

    Ops& ops_;
    Policy& policy_;
    State& s_;
};

}  // namespace qx::core
