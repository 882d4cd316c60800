// One simulated run on machine values, with the amount type chosen from
// the inputs: the narrowest one that gives Python's results.
#pragma once

#include "core/native_ops.hpp"
#include "core/simulation.hpp"

namespace qx::core {

// The amount type a run takes.
enum class AmountKind { Int, Cents, Float, Mixed };

// Ints throughout when every input is an int; whole hundredths when every
// input is a small one; floats from the first stake on when the base unit
// is a float, provided the bounds taken from int inputs stay exact; tagged
// values otherwise. Throws OutOfRange when the bounds leave the exact int
// range, as the tagged run would.
inline AmountKind amount_kind(const Num& base_unit, const Num& initial_balance, const Num& goal,
                              const Num& max_loss) {
    if (!base_unit.is_float && !initial_balance.is_float && !goal.is_float && !max_loss.is_float)
        return AmountKind::Int;
    int64_t cents = 0;
    if (hundredths_of(base_unit, cents) && hundredths_of(initial_balance, cents) &&
        hundredths_of(goal, cents) && hundredths_of(max_loss, cents))
        return AmountKind::Cents;
    if (!base_unit.is_float) return AmountKind::Mixed;
    Num start = round2(initial_balance);
    (void)(start - round2(max_loss));
    (void)(start + round2(goal));
    return AmountKind::Float;
}

// Each amount type's run is compiled as one function with the progression
// and the draws inlined into it: with four of them in one caller the
// compiler otherwise stops inlining halfway and the spin pays for calls.
#if defined(__GNUC__) || defined(__clang__)
#define QX_INLINE_ALL [[gnu::flatten, gnu::noinline]]
#else
#define QX_INLINE_ALL
#endif

template <class A, class Draw>
QX_INLINE_ALL bool simulate_run_as(Draw& draw, A base_unit, A initial_balance, A goal,
                                   A max_loss) {
    NativeOps<A> ops;
    return simulate_run(ops, draw, base_unit, initial_balance, goal, max_loss);
}

// simulate_run on machine values: the same answer and the same draws as
// the run on Python objects, or OutOfRange where ints would outgrow 2**53.
template <class Draw>
bool simulate_native_run(Draw& draw, const Num& base_unit, const Num& initial_balance,
                         const Num& goal, const Num& max_loss) {
    switch (amount_kind(base_unit, initial_balance, goal, max_loss)) {
    case AmountKind::Int:
        return simulate_run_as(draw, Int53{base_unit.i}, Int53{initial_balance.i},
                               Int53{goal.i}, Int53{max_loss.i});
    case AmountKind::Cents: {
        int64_t bu = 0, ib = 0, g = 0, ml = 0;
        hundredths_of(base_unit, bu);
        hundredths_of(initial_balance, ib);
        hundredths_of(goal, g);
        hundredths_of(max_loss, ml);
        return simulate_run_as(draw, Cents{bu}, Cents{ib}, Cents{g}, Cents{ml});
    }
    case AmountKind::Float:
        return simulate_run_as(draw, Float64{base_unit.as_double()},
                               Float64{initial_balance.as_double()}, Float64{goal.as_double()},
                               Float64{max_loss.as_double()});
    case AmountKind::Mixed:
        break;
    }
    return simulate_run_as(draw, base_unit, initial_balance, goal, max_loss);
}

}  // namespace qx::core
