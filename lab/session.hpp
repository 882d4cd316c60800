// One observed session: a simulated run on the shared progression, with
// what a player wants to know about it besides whether it reached the goal.
//
// The run is the simulator's own (core/simulation.hpp), under the
// simulator's rules or the live run's (lab/table_ledger.hpp); the session
// only watches it, after the opening and after each spin is settled, and
// keeps the money at the table beside the books.
#pragma once

#include "core/inline_all.hpp"

#include "core/native_ops.hpp"
#include "core/progression.hpp"
#include "core/simulation.hpp"
#include "lab/amounts.hpp"
#include "lab/rule_sets.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qx::lab {

// The fields a caller sees, as arrays and histograms, have their rows in
// lab/measures.hpp; the totals read them through lab/totals.hpp's rows.
struct SessionRecord {
    bool won = false;
    bool unfinished = false;    // stopped by the simulator's spin limit
    int64_t final_balance = 0;  // quanta
    int64_t spins = 0;
    int64_t max_drawdown = 0;   // quanta: largest fall from a running peak
    int64_t staked = 0;         // quanta: the stakes paid
    int64_t largest_stake = 0;  // quanta: the largest stake of one spin
    int64_t deepest_level = 1;
    // At the table (lab/table_ledger.hpp), in quanta.
    int64_t table_final_balance = 0;
    int64_t table_staked = 0;
    bool table_won = false;  // ended with at least the target balance
    // The table's balance after each spin is its money once that spin is
    // paid, before the next spin's chips are laid: what it held, less every
    // chip laid so far, plus what it paid (the books' balance after each
    // settlement is its counterpart). Its largest fall from its running
    // peak, the opening balance the first:
    int64_t table_max_drawdown = 0;
    int64_t table_largest_stake = 0;  // the largest total of chips laid for one spin
    // Stopped by the table's maximum (SessionAmounts::table_max_quanta): the
    // next spin's chips were above it, and the session ended before they
    // were laid, with the balances it had.
    bool table_limited = false;
};

template <class A>
struct SessionParameters {
    A base_unit, initial_balance, goal, max_loss;
};

// A session's amounts: the parameters as the simulator rounds them, the
// opening balance and the loss floor in quanta, and the most quanta the
// chips of one spin may have at the table (no limit unless one is set).
template <class A>
struct SessionAmounts {
    using Ops = core::NativeOps<A>;

    explicit SessionAmounts(const SessionParameters<A>& p)
        : base_unit(p.base_unit),
          initial_balance(Ops::round2(p.initial_balance)),
          max_loss(Ops::round2(p.max_loss)),
          goal(Ops::round2(p.goal)),
          floor_quanta(Quanta<A>::of(Ops::sub(initial_balance, max_loss))),
          initial_quanta(Quanta<A>::of(initial_balance)),
          target_quanta(Quanta<A>::of(Ops::add(initial_balance, goal))) {}

    A base_unit, initial_balance, max_loss, goal;
    int64_t floor_quanta, initial_quanta, target_quanta;
    // Read only by sessions of TableLimited rules.
    int64_t table_max_quanta = std::numeric_limits<int64_t>::max();
};

// Rules whose sessions a table maximum stops: before each spin the chips
// it needs are compared with SessionAmounts::table_max_quanta, and a session
// whose chips are above it ends there, as at a table that refuses the bet.
// A type of its own, so that sessions without a maximum pay nothing for it.
template <class Rules>
struct TableLimited : Rules {};

template <class Rules>
inline constexpr bool kIsTableLimited = false;
template <class Rules>
inline constexpr bool kIsTableLimited<TableLimited<Rules>> = true;

// Takes the balance after the opening and after each spin; the default
// takes nothing and costs nothing.
struct NoCurve {
    template <class A>
    void operator()(const A&) {}
};

// Watches the chips of one run: lays them after the opening and after each
// settlement, and follows the table's balance after each spin (its money
// once the spin is paid). PayingDraw pays them.
template <class A, class Rules>
struct TableWatch {
    using Policy = typename Rules::Policy;
    using Track = typename Quanta<A>::Track;
    // Exact chips that stand for the stake add up to the stake the books
    // took; other chips are counted as they are laid.
    static constexpr bool kCountsLaid = !(Rules::kLaysTheStake && std::is_integral_v<Track>);
    TableLedger<A, kCountsLaid> ledger;
    const Policy& policy;
    int last = 0;  // the latest result drawn
    // The table's balance after each spin: its highest so far, and its
    // largest fall from there.
    Track peak, drawdown{};

    TableWatch(TableSlots<A>& slots, Track opening_balance, const Policy& rules_policy)
        : ledger(slots, opening_balance), policy(rules_policy), peak(opening_balance) {}

    template <class State>
    QX_HOT void opened(const State& s) {
        if constexpr (kKeepsTable) Rules::lay_opening(ledger, s, policy);
    }
    // After a spin is paid and settled, `books_staked` the stakes the books
    // took so far.
    template <class State>
    QX_HOT void settled(const State& s, Track books_staked) {
        if constexpr (kKeepsTable) {
            // Balances past the exact range are refused when the session
            // ends (final_balance); no fall between two of them can
            // overflow: payments and chips only grow, each below 2**62.
            Track now = money(books_staked);
            // Written as maxima, which compile without a branch.
            peak = std::max(peak, now);
            drawdown = std::max(drawdown, peak - now);
            Rules::lay_next(ledger, s, policy, last);
        }
    }

    // The table's money now, given the books' stakes so far.
    QX_HOT Track money(Track books_staked) const {
        if constexpr (kCountsLaid)
            return ledger.money_after(ledger.staked());
        else
            return ledger.money_after(books_staked);
    }

    // The chips laid for the next spin, in quanta, `stake` the books' stake
    // for it.
    QX_HOT int64_t next_chips(const A& stake) const {
        if constexpr (kCountsLaid && kKeepsTable)
            return Quanta<A>::of_track(ledger.laid());
        else
            return Quanta<A>::of_track(Quanta<A>::track(stake));
    }

    // The table's final balance, its stakes and its largest stake of one
    // spin, given the books' ones.
    QX_HOT Track final_balance(Track books_staked) const {
        if constexpr (kCountsLaid)
            return ledger.balance();
        else
            return ledger.balance_after(books_staked);
    }
    QX_HOT Track staked(Track books_staked) const {
        if constexpr (kCountsLaid)
            return ledger.staked();
        else
            return books_staked;
    }
    QX_HOT Track largest_stake(Track books_largest) const {
        if constexpr (kCountsLaid)
            return ledger.largest_laid();
        else
            return books_largest;
    }
};

// The spin results of a draw. The table pays each one as it is drawn,
// before the books settle it: the processor then need not wait for the
// books' branches, which the number decides, to pay it. The opening's draw
// pays nothing, as no chips lie yet.
template <class Draw, class Table>
struct PayingDraw {
    Draw& draw;
    Table& table;

    QX_HOT int operator()() {
        table.last = draw();
        if constexpr (kKeepsTable) table.ledger.pay(table.last);
        return table.last;
    }
    QX_HOT int opening() { return table.last = draw(); }
    QX_HOT int nonzero() { return table.last = draw.nonzero(); }
};

// Watches one run of the simulator for the measures of its record; with
// kLimited, refuses a spin whose chips are above `limit` quanta.
template <class A, class Curve, class Table, bool kLimited = false>
struct SessionObserver {
    using Q = Quanta<A>;
    Curve& curve;
    Table& table;
    int64_t limit = 0;
    typename Q::Track staked{}, peak{}, drawdown{}, largest{};
    A balance{};
    int64_t spins = 0;
    long long deepest = 1;
    bool limited = false;

    template <class State>
    QX_HOT void opened(const State& s) {
        balance = s.balance;
        peak = Q::track(s.balance);
        table.opened(s);
        curve(s.balance);
    }
    // Asked before each stake is taken, the chips for it on the table.
    template <class State>
    QX_HOT bool lays(const State&, const A& stake) {
        if constexpr (kLimited) {
            limited = table.next_chips(stake) > limit;
            return !limited;
        } else {
            return true;
        }
    }
    template <class State>
    QX_HOT void settled(const State& s, const A& stake) {
        ++spins;
        balance = s.balance;
        typename Q::Track paid = Q::track(stake);
        staked += paid;
        // Written as maxima, which compile without a branch: which way each
        // goes depends on the spin just drawn.
        largest = std::max(largest, paid);
        typename Q::Track now = Q::track(s.balance);
        peak = std::max(peak, now);
        drawdown = std::max(drawdown, peak - now);
        deepest = std::max(deepest, s.level);
        table.settled(s, staked);
        curve(s.balance);
    }
};

// What a session does when its run reaches the simulator's spin limit:
// pass core::SpinLimitReached on, or end there and say so in its record.
enum class AtSpinLimit { Raise, Record };

// One session by `Rules`: SimulatorRules or LiveRules (lab/rule_sets.hpp),
// or either as TableLimited, its chips in `slots`, which a caller that
// plays many sessions keeps for them all.
template <class Rules = SimulatorRules, AtSpinLimit kAtLimit = AtSpinLimit::Raise, class A,
          class Draw, class Curve = NoCurve>
QX_HOT SessionRecord play_session(const SessionAmounts<A>& amounts, Draw& draw,
                                  TableSlots<A>& slots, Curve&& curve = Curve{}) {
    using Q = Quanta<A>;
    core::NativeOps<A> ops;
    typename Rules::Policy policy;
    using Table = TableWatch<A, Rules>;
    Table table(slots, Q::track(amounts.initial_balance), policy);
    PayingDraw<Draw, Table> results{draw, table};
    SessionObserver<A, std::remove_reference_t<Curve>, Table, kIsTableLimited<Rules>> watch{
        curve, table, amounts.table_max_quanta};
    // The parameters come rounded already; rounding them again in the run
    // gives them back unchanged.
    auto run = [&]() QX_HOT_LAMBDA {
        return core::simulate_run(ops, results, amounts.base_unit, amounts.initial_balance,
                                  amounts.goal, amounts.max_loss, watch, policy);
    };
    bool won = false, unfinished = false;
    if constexpr (kAtLimit == AtSpinLimit::Record) {
        // An unfinished session counts as short of the goal, with the
        // balance it had after its last spin.
        try {
            won = run();
        } catch (const core::SpinLimitReached&) {
            unfinished = true;
        }
    } else {
        won = run();
    }
    // Made after the run, so that no store to it lies across the run's
    // exception edges: each field is written once.
    SessionRecord r;
    r.won = won;
    r.unfinished = unfinished;
    r.final_balance = Q::of(watch.balance);
    r.spins = watch.spins;
    r.max_drawdown = Q::of_track(watch.drawdown);
    r.staked = Q::of_track(watch.staked);
    r.largest_stake = Q::of_track(watch.largest);
    r.deepest_level = watch.deepest;
    r.table_final_balance = Q::of_track(table.final_balance(watch.staked));
    r.table_staked = Q::of_track(table.staked(watch.staked));
    r.table_won = r.table_final_balance >= amounts.target_quanta;
    r.table_max_drawdown = Q::of_track(table.drawdown);
    r.table_largest_stake = Q::of_track(table.largest_stake(watch.largest));
    r.table_limited = watch.limited;
    return r;
}

}  // namespace qx::lab
