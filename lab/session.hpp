// One observed session: a simulated run on the shared progression, with
// what a player wants to know about it besides whether it reached the goal.
//
// The run is the simulator's own (core/simulation.hpp); the session only
// watches it, after the opening and after each spin is settled.
#pragma once

#include "core/native_ops.hpp"
#include "core/progression.hpp"
#include "core/simulation.hpp"
#include "lab/amounts.hpp"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace qx::lab {

struct SessionRecord {
    bool won = false;
    bool at_floor = false;      // ended with the balance on the loss floor
    int64_t final_balance = 0;  // quanta
    int64_t spins = 0;
    int64_t max_drawdown = 0;  // quanta: largest fall from a running peak
    int64_t staked = 0;        // quanta: the stakes paid
    int64_t deepest_level = 1;
};

template <class A>
struct SessionParameters {
    A base_unit, initial_balance, goal, max_loss;
};

// The parameters as the simulator rounds them, and the opening balance and
// the loss floor in quanta.
template <class A>
struct SessionRules {
    using Ops = core::NativeOps<A>;

    explicit SessionRules(const SessionParameters<A>& p)
        : base_unit(p.base_unit),
          initial_balance(Ops::round2(p.initial_balance)),
          max_loss(Ops::round2(p.max_loss)),
          goal(Ops::round2(p.goal)),
          floor_quanta(Quanta<A>::of(Ops::sub(initial_balance, max_loss))),
          initial_quanta(Quanta<A>::of(initial_balance)) {}

    A base_unit, initial_balance, max_loss, goal;
    int64_t floor_quanta, initial_quanta;
};

// Takes the balance after the opening and after each spin; the default
// takes nothing and costs nothing.
struct NoCurve {
    template <class A>
    void operator()(const A&) {}
};

// Watches one run of the simulator for the measures of its record.
template <class A, class Curve>
struct SessionObserver {
    using Q = Quanta<A>;
    Curve& curve;
    typename Q::Track staked{}, peak{}, drawdown{};
    A balance{};
    int64_t spins = 0;
    long long deepest = 1;

    template <class State>
    void opened(const State& s) {
        balance = s.balance;
        peak = Q::track(s.balance);
        curve(s.balance);
    }
    template <class State>
    void settled(const State& s, const A& stake) {
        ++spins;
        balance = s.balance;
        staked += Q::track(stake);
        // Written as maxima, which compile without a branch: which way each
        // goes depends on the spin just drawn.
        typename Q::Track now = Q::track(s.balance);
        peak = std::max(peak, now);
        drawdown = std::max(drawdown, peak - now);
        deepest = std::max(deepest, s.level);
        curve(s.balance);
    }
};

template <class A, class Draw, class Curve = NoCurve>
SessionRecord play_session(const SessionRules<A>& rules, Draw& draw, Curve&& curve = Curve{}) {
    using Q = Quanta<A>;
    core::NativeOps<A> ops;
    SessionObserver<A, std::remove_reference_t<Curve>> watch{curve};
    // The parameters come rounded already; rounding them again in the run
    // gives them back unchanged.
    SessionRecord r;
    r.won = core::simulate_run(ops, draw, rules.base_unit, rules.initial_balance, rules.goal,
                               rules.max_loss, watch);
    r.final_balance = Q::of(watch.balance);
    r.at_floor = r.final_balance == rules.floor_quanta;
    r.spins = watch.spins;
    r.max_drawdown = Q::of_track(watch.drawdown);
    r.staked = Q::of_track(watch.staked);
    r.deepest_level = watch.deepest;
    return r;
}

}  // namespace qx::lab
