// Simulated runs on machine values, with the amount type chosen from the
// inputs: the narrowest one that gives Python's results.
//
//     NativeRun run(base_unit, initial_balance, goal, max_loss);  // once
//     bool reached = run(draw);                                    // per run
#pragma once

#include "core/inline_all.hpp"
#include "core/native_ops.hpp"
#include "core/simulation.hpp"

namespace qx::core {

// The amount type a run takes.
enum class AmountKind { Int, Cents, Float, Mixed };

template <class A, class Draw>
QX_INLINE_ALL bool simulate_run_as(Draw& draw, A base_unit, A initial_balance, A goal, A max_loss) {
    NativeOps<A> ops;
    return simulate_run(ops, draw, base_unit, initial_balance, goal, max_loss);
}

#ifdef QX_POPCNT_RUN
template <class A, class Draw>
QX_INLINE_ALL_POPCNT bool simulate_run_popcnt(Draw& draw, A base_unit, A initial_balance, A goal,
                                              A max_loss) {
    NativeOps<A> ops;
    return simulate_run(ops, draw, base_unit, initial_balance, goal, max_loss);
}
#endif

class NativeRun {
public:
    // Ints throughout when every input is an int; whole hundredths when
    // every input is a small one; floats from the first stake on when the
    // base unit is a float and the bounds taken from int inputs stay exact;
    // tagged values otherwise, which also throw OutOfRange where Python's
    // ints would outgrow 2**53.
    NativeRun(const Num& base_unit, const Num& initial_balance, const Num& goal,
              const Num& max_loss)
        : base_unit_(base_unit),
          initial_balance_(initial_balance),
          goal_(goal),
          max_loss_(max_loss) {
        if (!base_unit.is_float && !initial_balance.is_float && !goal.is_float &&
            !max_loss.is_float) {
            kind_ = AmountKind::Int;
        } else if (hundredths_of(base_unit, cents_[0]) &&
                   hundredths_of(initial_balance, cents_[1]) && hundredths_of(goal, cents_[2]) &&
                   hundredths_of(max_loss, cents_[3])) {
            kind_ = AmountKind::Cents;
        } else if (base_unit.is_float && bounds_exact()) {
            kind_ = AmountKind::Float;
        }
    }

    AmountKind kind() const { return kind_; }

    // One run: the same answer and the same draws as the run on Python
    // objects, or OutOfRange.
    template <class Draw>
    bool operator()(Draw& draw) const {
        switch (kind_) {
            case AmountKind::Int:
                return run_as(draw, Int53{base_unit_.i}, Int53{initial_balance_.i}, Int53{goal_.i},
                              Int53{max_loss_.i});
            case AmountKind::Cents:
                return run_as(draw, Cents{cents_[0]}, Cents{cents_[1]}, Cents{cents_[2]},
                              Cents{cents_[3]});
            case AmountKind::Float:
                return run_as(draw, Float64{base_unit_.as_double()},
                              Float64{initial_balance_.as_double()}, Float64{goal_.as_double()},
                              Float64{max_loss_.as_double()});
            case AmountKind::Mixed: break;
        }
        return run_as(draw, base_unit_, initial_balance_, goal_, max_loss_);
    }

private:
    template <class A, class Draw>
    bool run_as(Draw& draw, A base_unit, A initial_balance, A goal, A max_loss) const {
#ifdef QX_POPCNT_RUN
        if (popcnt_) return simulate_run_popcnt(draw, base_unit, initial_balance, goal, max_loss);
#endif
        return simulate_run_as(draw, base_unit, initial_balance, goal, max_loss);
    }

    // The run's bounds as tagged values stay within the exact int range.
    bool bounds_exact() const {
        try {
            Num start = round2(initial_balance_);
            (void)(start - round2(max_loss_));
            (void)(start + round2(goal_));
            return true;
        } catch (const OutOfRange&) {
            return false;
        }
    }

    Num base_unit_, initial_balance_, goal_, max_loss_;
    int64_t cents_[4] = {};
    AmountKind kind_ = AmountKind::Mixed;
#ifdef QX_POPCNT_RUN
    bool popcnt_ = has_popcnt();
#endif
};

}  // namespace qx::core
