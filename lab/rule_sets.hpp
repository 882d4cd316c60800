// The rule sets a session may play by: the settlement policy, and how the
// chips on the table (lab/table_ledger.hpp) follow from a settlement; and
// each by its name: the engine's rules argument, the "rules" a result names
// and quorvex_lab.RULES (the engine's RULES) all read kRuleSetNames. The
// first is the default.
//
// The chips laid are
// - under the simulator's rules, those its stake stands for: a cycle
//   opening lays the base unit on each corner of the selection and
//   bet_amount_on_split on its row; after each spin the stake update's
//   keep * bet_amount + grow * cost keeps (keep = 2: doubles) every chip
//   and lays grow * base_unit on each corner of the latest addition and
//   grow * bet_amount_on_split on its row, so the chips add up to
//   bet_amount. A table takes whole hundredths: each position gets
//   round(grow * base_unit, 2), as the live run asks for its chips, which
//   is grow * base_unit itself for a base unit of at most two decimals. A
//   base unit with more (0.125) lays chips that can't add up to the stake,
//   round(bet_amount, 2): five positions of 0.125 lay 0.60 for a stake of
//   0.62;
// - under the live rules, those its placement lays: the repeat control
//   puts the last spin's chips down again, the addition lays partial_bet
//   on each corner of `corners` and, unless the result was zero, on the
//   row `split`, and the double control doubles every chip.
// A table that always offers a betting window is assumed: every pass of
// the live loop lays its chips and settles a result.
#pragma once

#include "core/inline_all.hpp"

#include "core/live_policy.hpp"
#include "core/native_ops.hpp"
#include "core/progression.hpp"
#include "lab/amounts.hpp"
#include "lab/table_ledger.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

namespace qx::lab {

// What a settlement was, as the simulator's rules settled it: all the
// table needs to know which stake update was taken. Where amounts are
// exact the progression says so itself (took_step); otherwise the update
// follows from the kind of settlement.
struct SettlementWatch : core::SimulatedPolicy {
    enum Kind { FullWin, PartialWin, Loss };
    Kind kind = FullWin;
    bool zero = false;
    core::exact_rules::StakeStep step{0, 1};

    // The opening's number: no chips lie to be paid.
    template <class Draw>
    QX_HOT static int first_result(Draw& draw) {
        return draw.opening();
    }

    template <class S>
    void full_win(S&) {
        kind = FullWin;
        step = {0, 1};
    }
    template <class S>
    void partial_win(S&) {
        kind = PartialWin;
    }
    template <class S>
    void loss(S&, bool zero_came) {
        kind = Loss;
        zero = zero_came;
    }
    void took_step(const core::exact_rules::StakeStep& taken) { step = taken; }
};

struct SimulatorRules {
    using Policy = SettlementWatch;
    static constexpr const char* kName = "simulator";
    // The chips stand for the stake: they always add up to it.
    static constexpr bool kLaysTheStake = true;

    // A cycle opening: the base unit on each corner, bet_amount_on_split on
    // the row.
    template <class Ledger, class S>
    QX_HOT static void lay_opening(Ledger& table, const S& s, const Policy&) {
        lay(table, s, 0, 1);
    }

    // keep * the chips + grow * the latest addition, as the stake update
    // took them; a full win opens afresh.
    template <class Ledger, class S>
    QX_HOT static void lay_next(Ledger& table, const S& s, const Policy& p, int /*result*/) {
        if constexpr (core::NativeOps<typename Ledger::Amount>::kExactAmounts) {
            lay(table, s, p.step.keep, p.step.grow);
        } else {
            // the flag each settlement's stake update reads, without a branch
            bool flag = p.kind == Policy::PartialWin ? s.add_split : p.zero;
            const core::exact_rules::StakeStep& step =
                kStepAfter[p.kind][core::exact_rules::row_of(s.level)][flag];
            lay(table, s, step.keep, step.grow);
        }
    }

private:
    // The stake update by settlement, level and flag: a full win opens
    // afresh, the others as the simulator's rules take them.
    static constexpr auto kStepAfter = [] {
        namespace rules = core::exact_rules;
        std::array<std::array<std::array<rules::StakeStep, 2>, rules::kPartialWinStep.size()>, 3>
            t{};
        for (size_t row = 0; row < rules::kPartialWinStep.size(); ++row)
            for (int flag = 0; flag < 2; ++flag) {
                t[Policy::FullWin][row][flag] = {0, 1};
                t[Policy::PartialWin][row][flag] = rules::kPartialWinStep[row][flag];
                t[Policy::Loss][row][flag] = rules::kLossStep[row][flag];
            }
        return t;
    }();

    template <class Ledger, class S>
    QX_HOT static void lay(Ledger& table, const S& s, long long keep, long long grow) {
        using Q = typename Ledger::Q;
        using T = typename Q::Track;
        // bet_amount_on_split is the base unit or nothing: the row takes the
        // corners' chips or none
        bool row_laid = Q::track(s.bet_amount_on_split) != T{};
        table.next(keep, s.corners, chips<typename Ledger::Amount>(grow, s.base_unit),
                   row_laid ? row_slot(s.split) : kNoRowLaid);
    }

    // grow base units on one position, in whole hundredths as a table takes
    // them: exact amounts are already.
    template <class A>
    QX_HOT static typename Quanta<A>::Track chips(long long grow, const A& base_unit) {
        using Ops = core::NativeOps<A>;
        using T = typename Quanta<A>::Track;
        if constexpr (Ops::kExactAmounts)
            return static_cast<T>(grow) * Quanta<A>::track(base_unit);
        else
            return Quanta<A>::track(Ops::round2(A(Ops::mul(Ops::integer(grow), base_unit))));
    }
};

struct LiveRules {
    using Policy = core::LivePolicy;
    static constexpr const char* kName = "live";
    // Its chips follow the placement, not the books' stake.
    static constexpr bool kLaysTheStake = false;

    // The first pass lays the opening selection chip by chip.
    template <class Ledger, class S>
    QX_HOT static void lay_opening(Ledger& table, const S& s, const Policy& p) {
        lay(table, s, 1, /*repeat=*/false, /*add=*/true, /*double_table=*/false);
        (void)p;
    }

    // The repeat control, the addition, then the double control, which
    // doubles the chips just laid too.
    template <class Ledger, class S>
    QX_HOT static void lay_next(Ledger& table, const S& s, const Policy& p, int result) {
        check_reach(s.balance);
        lay(table, s, result, p.repeat, s.add_split, p.double_table);
    }

private:
    // The live credits keep doubling with the level, so the reach that
    // core/native_run.hpp proves for the simulator's rules does not bound
    // them: a balance past the amount type's exact range ends the call
    // with OverflowError instead of a wrong figure (practically never:
    // those levels would take stakes far above the loss limit).
    static void check_reach(const core::Int53& balance) {
        if (balance.i > core::kExactIntLimit || balance.i < -core::kExactIntLimit)
            throw core::OutOfRange{};
    }
    static void check_reach(const core::Cents& balance) {
        if (balance.c > core::Cents::kLimit || balance.c < -core::Cents::kLimit)
            throw core::OutOfRange{};
    }
    static void check_reach(const core::Num&) {}  // checks its ints itself

    template <class Ledger, class S>
    QX_HOT static void lay(Ledger& table, const S& s, int result, bool repeat, bool add,
                           bool double_table) {
        using A = typename Ledger::Amount;
        using T = typename Quanta<A>::Track;
        long long doubled = double_table ? 2 : 1;
        T chips = static_cast<T>(add ? doubled : 0) * partial_bet<A>(s, result);
        // no row after a zero
        table.next(repeat ? doubled : 0, s.corners, chips,
                   result != 0 ? row_slot(s.split) : kNoRowLaid);
    }

    // core::placement_rule, rounded as the chips for it are asked for.
    template <class A, class S>
    QX_HOT static typename Quanta<A>::Track partial_bet(const S& s, int result) {
        using Ops = core::NativeOps<A>;
        core::PlacementRule rule = core::placement_rule(s.level, result == 0);
        if (!rule.by_power) return Quanta<A>::track(Ops::round2(s.base_unit));
        return Quanta<A>::track(Ops::round2(A(Ops::mul(Ops::pow2(rule.doublings), s.base_unit))));
    }
};

using RuleSets = std::tuple<SimulatorRules, LiveRules>;
inline constexpr size_t kRuleSetCount = std::tuple_size_v<RuleSets>;

// A rule set is its place in RuleSets.
using RuleSet = size_t;

inline constexpr auto kRuleSetNames = std::apply(
    [](auto... rules) { return std::array<const char*, kRuleSetCount>{decltype(rules)::kName...}; },
    RuleSets{});

// Calls f with a value of rule set `r`'s type.
template <class F, size_t K = 0>
decltype(auto) with_rule_set(RuleSet r, F&& f) {
    if constexpr (K + 1 == kRuleSetCount) {
        return f(std::tuple_element_t<K, RuleSets>{});
    } else {
        if (r == K) return f(std::tuple_element_t<K, RuleSets>{});
        return with_rule_set<F, K + 1>(r, std::forward<F>(f));
    }
}

// "simulator" or "live", as an error message lists them.
inline std::string rule_set_choices() {
    std::string text;
    for (size_t k = 0; k < kRuleSetCount; ++k) {
        if (k > 0) text += k + 1 == kRuleSetCount ? " or " : ", ";
        text += std::string("\"") + kRuleSetNames[k] + "\"";
    }
    return text;
}

}  // namespace qx::lab
