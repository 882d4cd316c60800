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

#include "core/progression.hpp"

namespace qx::core {

// No input may hang the caller: a run stops with an error after this many
// spins (ordinary runs take a few hundred at most).
inline constexpr long long kSpinLimit = 10'000'000;
// What the caller is told then, with the limit as its %lld.
inline constexpr const char* kSpinLimitMessage =
    "simulated run stopped after %lld spins without reaching the goal or the loss limit; is the "
    "base unit too small to move the balance?";

// What a caller may watch of a run: the balance after the opening, and the
// stake and the settled state of each spin. The default watches nothing and
// costs nothing.
struct Unobserved {
    template <class State>
    void opened(const State&) {}
    template <class State, class Amount>
    void settled(const State&, const Amount& /*stake*/) {}
};

template <class Ops, class Draw, class Observer = Unobserved>
bool simulate_run(Ops& ops, Draw& draw, const typename Ops::Amount& base_unit,
                  typename Ops::Amount initial_balance, typename Ops::Amount goal,
                  typename Ops::Amount max_loss, Observer&& observer = Observer{}) {
    BettingState<Ops> s;
    SimulatedPolicy policy;
    Progression<Ops> progression(ops, policy, s);

    initial_balance = ops.round2(initial_balance);
    s.last_balance = initial_balance;
    s.balance = initial_balance;
    max_loss = ops.round2(max_loss);
    goal = ops.round2(goal);
    s.base_unit = base_unit;
    s.level = 1;
    s.splits_history = ops.empty();

    progression.open_cycle(draw());
    observer.opened(s);
    if constexpr (Ops::kPureArithmetic) {
        // Plain values: the bounds and this spin's stake need computing once.
        // Ops::Bounds compares the balance with them as Python would.
        const typename Ops::Bounds bounds(initial_balance, goal, max_loss);
        for (long long spins = 0;; ++spins) {
            auto stake = ops.round2(s.bet_amount);
            if (!bounds.covers(s.balance, stake) || !bounds.below_target(s.balance)) break;
            if (spins == kSpinLimit) ops.too_many_spins(kSpinLimit);
            s.balance = ops.round2(ops.sub(s.balance, stake));
            progression.settle(draw());
            observer.settled(s, stake);
        }
        return bounds.reached(s.balance);
    } else {
        // Python objects: every operation is made where plain Python makes it.
        for (long long spins = 0;; ++spins) {
            if (!ops.ge(s.balance,
                        ops.add(ops.sub(initial_balance, max_loss), ops.round2(s.bet_amount))))
                break;
            if (!ops.lt(s.balance, ops.add(initial_balance, goal))) break;
            if (spins == kSpinLimit) ops.too_many_spins(kSpinLimit);
            auto stake = ops.round2(s.bet_amount);
            s.balance = ops.round2(ops.sub(s.balance, stake));
            progression.settle(draw());
            observer.settled(s, stake);
        }
    }
    return ops.ge(s.balance, ops.add(initial_balance, goal));
}

}  // namespace qx::core
