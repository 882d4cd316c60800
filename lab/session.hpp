// One observed session: a simulated run on the shared progression, with
// what a player wants to know about it besides whether it reached the goal.
//
// The run is played as the simulator plays it (core/simulation.hpp): the
// same rounding of the parameters, the same opening draw, the same two
// bounds before every spin and the same spin limit; this loop only adds the
// observations, taken after each spin is settled.
#pragma once

#include "core/native_ops.hpp"
#include "core/progression.hpp"
#include "core/simulation.hpp"
#include "lab/amounts.hpp"

#include <cstdint>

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

// The parameters as the simulator rounds them, and the two bounds.
template <class A>
struct SessionRules {
    using Ops = core::NativeOps<A>;

    explicit SessionRules(const SessionParameters<A>& p)
        : base_unit(p.base_unit),
          initial_balance(Ops::round2(p.initial_balance)),
          max_loss(Ops::round2(p.max_loss)),
          goal(Ops::round2(p.goal)),
          floor(Ops::sub(initial_balance, max_loss)),
          target(Ops::add(initial_balance, goal)),
          floor_quanta(Quanta<A>::of(floor)),
          initial_quanta(Quanta<A>::of(initial_balance)) {}

    A base_unit, initial_balance, max_loss, goal, floor, target;
    int64_t floor_quanta, initial_quanta;
};

// Takes the balance after the opening and after each spin; the default
// takes nothing and costs nothing.
struct NoCurve {
    template <class A>
    void operator()(const A&) {}
};

template <class A, class Draw, class Curve = NoCurve>
SessionRecord play_session(const SessionRules<A>& rules, Draw& draw, Curve&& curve = Curve{}) {
    using Ops = core::NativeOps<A>;
    using Q = Quanta<A>;
    Ops ops;
    core::BettingState<Ops> s;
    core::SimulatedPolicy policy;
    core::Progression<Ops> progression(ops, policy, s);

    s.last_balance = rules.initial_balance;
    s.balance = rules.initial_balance;
    s.base_unit = rules.base_unit;
    s.level = 1;
    s.splits_history = ops.empty();
    progression.open_cycle(draw());
    curve(s.balance);

    typename Q::Track staked{};
    typename Q::Track peak = Q::track(s.balance);
    typename Q::Track drawdown{};
    long long deepest = 1;
    long long spins = 0;
    for (;; ++spins) {
        auto stake = ops.round2(s.bet_amount);
        if (!ops.ge(s.balance, ops.add(rules.floor, stake)) || !ops.lt(s.balance, rules.target))
            break;
        if (spins == core::kSpinLimit) throw core::SpinLimitReached{};
        s.balance = ops.round2(ops.sub(s.balance, stake));
        progression.settle(draw());
        staked += Q::track(stake);
        typename Q::Track balance = Q::track(s.balance);
        if (balance > peak)
            peak = balance;
        else if (peak - balance > drawdown)
            drawdown = peak - balance;
        if (s.level > deepest) deepest = s.level;
        curve(s.balance);
    }

    SessionRecord r;
    r.won = ops.ge(s.balance, rules.target);
    r.final_balance = Q::of(s.balance);
    r.at_floor = r.final_balance == rules.floor_quanta;
    r.spins = spins;
    r.max_drawdown = Q::of_track(drawdown);
    r.staked = Q::of_track(staked);
    r.deepest_level = deepest;
    return r;
}

}  // namespace qx::lab
