// One simulated run: the progression played on drawn spin results until the
// balance reaches the target or the next stake no longer fits above the
// loss floor.
//
//     initial_balance = round(initial_balance, 2); balance = last_balance = initial_balance
//     max_loss = round(max_loss, 2); goal = round(goal, 2)
//     open the cycle from one draw (no stake, no credit)
//     while balance >= (initial_balance - max_loss) + round(bet_amount, 2)
//           and balance < initial_balance + goal:
//         balance = round(balance - round(bet_amount, 2), 2)
//         settle(draw())
//     return balance >= initial_balance + goal
#pragma once

#include "core/inline_all.hpp"

#include "core/limits.hpp"
#include "core/progression.hpp"

#include <type_traits>
#include <utility>

namespace qx::core {

// What a caller may watch of a run: the balance after the opening, and the
// stake and the settled state of each spin. The default watches nothing and
// costs nothing.
//
// An observer may also refuse a stake: lays(state, stake), if it has one,
// is asked before each stake is taken, and false ends the run there, short
// of the target, with the balance it has (as at a table that refuses the
// bet). Without it every stake is laid, at no cost.
struct Unobserved {
    template <class State>
    void opened(const State&) {}
    template <class State, class Amount>
    void settled(const State&, const Amount& /*stake*/) {}
};

namespace observer_detail {
template <class Observer, class State, class Amount, class = void>
struct HasLays : std::false_type {};
template <class Observer, class State, class Amount>
struct HasLays<Observer, State, Amount,
               std::void_t<decltype(std::declval<Observer&>().lays(std::declval<const State&>(),
                                                                   std::declval<const Amount&>()))>>
    : std::true_type {};
}  // namespace observer_detail

// Whether `observer` lays `stake`: true for one without lays().
template <class Observer, class State, class Amount>
QX_HOT bool observer_lays(Observer& observer, const State& s, const Amount& stake) {
    if constexpr (observer_detail::HasLays<Observer, State, Amount>::value)
        return observer.lays(s, stake);
    else
        return true;
}

// `policy` settles as the run's rules do (SimulatedPolicy, or the live
// run's, core/live_policy.hpp) and draws the first result.
template <class Ops, class Draw, class Observer = Unobserved, class Policy = SimulatedPolicy>
QX_HOT bool simulate_run(Ops& ops, Draw& draw, const typename Ops::Amount& base_unit,
                         typename Ops::Amount initial_balance, typename Ops::Amount goal,
                         typename Ops::Amount max_loss, Observer&& observer = Observer{},
                         Policy&& policy = Policy{}) {
    BettingState<Ops> s;
    Progression<Ops, std::remove_reference_t<Policy>> progression(ops, policy, s);

    initial_balance = ops.round2(initial_balance);
    s.last_balance = initial_balance;
    s.balance = initial_balance;
    max_loss = ops.round2(max_loss);
    goal = ops.round2(goal);
    s.base_unit = base_unit;
    s.level = 1;
    s.splits_history = ops.empty();

    progression.open_cycle(policy.first_result(draw));
    observer.opened(s);
    if constexpr (Ops::kPureArithmetic) {
        // Plain values: the bounds and this spin's stake need computing once.
        // Ops::Bounds compares the balance with them as Python would.
        const typename Ops::Bounds bounds(initial_balance, goal, max_loss);
        for (long long spins = 0;; ++spins) {
            auto stake = ops.round2(s.bet_amount);
            if (!bounds.covers(s.balance, stake) || !bounds.below_target(s.balance)) break;
            if (spins == kSpinLimit) ops.too_many_spins(kSpinLimit);
            if (!core::observer_lays(observer, s, stake)) break;
            s.balance = ops.round2(ops.sub(s.balance, stake));
            progression.settle(draw());
            observer.settled(s, stake);
        }
        return bounds.reached(s.balance);
    } else {
        // Python objects: every operation is made where plain Python makes it,
        // in its left-to-right order.
        for (long long spins = 0;; ++spins) {
            auto floor = ops.sub(initial_balance, max_loss);
            auto fitting = ops.round2(s.bet_amount);
            if (!ops.ge(s.balance, ops.add(floor, fitting))) break;
            if (!ops.lt(s.balance, ops.add(initial_balance, goal))) break;
            if (spins == kSpinLimit) ops.too_many_spins(kSpinLimit);
            auto stake = ops.round2(s.bet_amount);
            if (!core::observer_lays(observer, s, stake)) break;
            s.balance = ops.round2(ops.sub(s.balance, stake));
            progression.settle(draw());
            observer.settled(s, stake);
        }
    }
    return ops.ge(s.balance, ops.add(initial_balance, goal));
}

}  // namespace qx::core
