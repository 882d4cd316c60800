// Simulated runs on machine values, with the amount type chosen from the
// inputs: the narrowest one that gives Python's results.
//
//     NativeRun run(base_unit, initial_balance, goal, max_loss);  // once
//     bool reached = run(draw);                                    // per run
#pragma once

#include "core/inline_all.hpp"
#include "core/native_ops.hpp"
#include "core/simulation.hpp"

#include <algorithm>
#include <cstdint>

namespace qx::core {

// The amount type a run takes: Int53, Cents, Float64 or Num.
enum class AmountKind {
    Int,
    Cents,
    Float,
    Num,
};

// How far a simulated run's values can reach, as a multiple of the largest
// magnitude B among its inputs, when the base unit is above zero (so every
// stake is too):
// - the loss floor and the target are within 2B;
// - a spin is played only when floor + stake <= balance <= target, so the
//   stake is at most target - floor = goal + max_loss, within 2B, and the
//   balance within 2B, and still within 2B once the stake is paid;
// - the credits then add at most the top credit factor times one row and
//   the most corners a number lies in, each in base units (at most B);
// - the new stake is at most keep * 2B + grow * cost, the cost being the
//   base unit on each new corner and the split: at most the most corners
//   one bet takes, plus one, times B; and a full win's opening stake is a
//   cost.
// Every value a run computes is one of these or a partial sum or product
// on the way to one, and the run's checks compare them with the bounds.
inline constexpr long long kRunReach = [] {
    long long most_corners_covering = 0;  // of one number
    long long most_corners_bet = 0;       // by one result
    for (int n = 0; n < kNumbers; ++n) {
        most_corners_covering =
            std::max<long long>(most_corners_covering, popcount(kCoveringCorners[n]));
        most_corners_bet = std::max<long long>(most_corners_bet, popcount(kCornerIdSets[n]));
    }
    long long top_factor = 0, top_keep = 0, top_grow = 0;
    for (long long level = 0; level <= kCappedCreditLevel; ++level) {
        top_factor = std::max(top_factor, exact_rules::kCreditFactor[level]);
        for (const auto* table : {&exact_rules::kPartialWinStep, &exact_rules::kLossStep})
            for (const exact_rules::StakeStep& step : (*table)[level]) {
                top_keep = std::max(top_keep, step.keep);
                top_grow = std::max(top_grow, step.grow);
            }
    }
    long long balance = 2 + top_factor * (kRowCredit + kCornerCredit * most_corners_covering);
    long long stake = top_keep * 2 + top_grow * (most_corners_bet + 1);
    return std::max(balance, 2 + stake);  // the floor plus the stake, in the next check
}();

// The largest input magnitude for which no value of a run leaves the
// type's range: the ints' for Int53, the hundredths' for Cents.
inline constexpr int64_t kIntInputLimit = (int64_t{1} << 53) / 1024;
inline constexpr int64_t kCentsInputLimit = Cents::kLimit / 1024;
static_assert(kRunReach <= 1024, "a run's values could outgrow its amount type");

// How many of `count` runs reach the goal.
template <class A, class Draw>
QX_HOT long long play_runs(Draw& draw, A base_unit, A initial_balance, A goal, A max_loss,
                           long long count) {
    NativeOps<A> ops;
    long long reached = 0;
    for (long long k = 0; k < count; ++k)
        reached += simulate_run(ops, draw, base_unit, initial_balance, goal, max_loss);
    return reached;
}

// play_runs compiled into one function, so that the runs' setup costs next
// to nothing, and its copy for processors with a population-count
// instruction (core/inline_all.hpp).
template <class A, class Draw>
QX_INLINE_ALL long long successes_as(Draw& draw, A base_unit, A initial_balance, A goal, A max_loss,
                                     long long count) {
    return play_runs(draw, base_unit, initial_balance, goal, max_loss, count);
}

#ifdef QX_POPCNT_RUN
template <class A, class Draw>
QX_INLINE_ALL_POPCNT long long successes_popcnt(Draw& draw, A base_unit, A initial_balance, A goal,
                                                A max_loss, long long count) {
    return play_runs(draw, base_unit, initial_balance, goal, max_loss, count);
}
#endif

class NativeRun {
public:
    // Ints throughout when every input is an int within kIntInputLimit;
    // whole hundredths when every input is a number of them within
    // kCentsInputLimit; both only for a base unit above zero, which the
    // reach of a run needs. Floats from the first stake on when the base
    // unit is a float and the bounds taken from int inputs stay exact;
    // Num values otherwise, which also throw OutOfRange where Python's
    // ints would outgrow 2**53.
    NativeRun(const Num& base_unit, const Num& initial_balance, const Num& goal,
              const Num& max_loss)
        : base_unit_(base_unit),
          initial_balance_(initial_balance),
          goal_(goal),
          max_loss_(max_loss) {
        if (small_int(base_unit) && base_unit.i > 0 && small_int(initial_balance) &&
            small_int(goal) && small_int(max_loss)) {
            kind_ = AmountKind::Int;
        } else if (hundredths_of(base_unit, kCentsInputLimit, cents_[0]) && cents_[0] > 0 &&
                   hundredths_of(initial_balance, kCentsInputLimit, cents_[1]) &&
                   hundredths_of(goal, kCentsInputLimit, cents_[2]) &&
                   hundredths_of(max_loss, kCentsInputLimit, cents_[3])) {
            kind_ = AmountKind::Cents;
        } else if (base_unit.is_float && bounds_exact()) {
            kind_ = AmountKind::Float;
        }
    }

    AmountKind kind() const { return kind_; }

    // Whether a run may throw OutOfRange, for the caller to replay it with
    // Python objects: only Num values can; every other type is taken
    // only where a run stays within its range.
    bool may_leave_range() const { return kind_ == AmountKind::Num; }

    // How many of `count` runs reach the goal: the same answers and the
    // same draws as runs on Python objects, or OutOfRange where
    // may_leave_range().
    template <class Draw>
    long long successes(Draw& draw, long long count) const {
        switch (kind_) {
            case AmountKind::Int:
                return run_as(draw, count, Int53{base_unit_.i}, Int53{initial_balance_.i},
                              Int53{goal_.i}, Int53{max_loss_.i});
            case AmountKind::Cents:
                return run_as(draw, count, Cents{cents_[0]}, Cents{cents_[1]}, Cents{cents_[2]},
                              Cents{cents_[3]});
            case AmountKind::Float:
                return run_as(draw, count, Float64{base_unit_.as_double()},
                              Float64{initial_balance_.as_double()}, Float64{goal_.as_double()},
                              Float64{max_loss_.as_double()});
            case AmountKind::Num: break;
        }
        return run_as(draw, count, base_unit_, initial_balance_, goal_, max_loss_);
    }

    // One run.
    template <class Draw>
    bool operator()(Draw& draw) const {
        return successes(draw, 1) != 0;
    }

private:
    template <class Draw, class A>
    long long run_as(Draw& draw, long long count, A base_unit, A initial_balance, A goal,
                     A max_loss) const {
#ifdef QX_POPCNT_RUN
        if (popcnt_)
            return successes_popcnt(draw, base_unit, initial_balance, goal, max_loss, count);
#endif
        return successes_as(draw, base_unit, initial_balance, goal, max_loss, count);
    }

    static bool small_int(const Num& x) {
        return !x.is_float && x.i <= kIntInputLimit && x.i >= -kIntInputLimit;
    }

    // The run's bounds as Num values stay within the exact int range.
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
    AmountKind kind_ = AmountKind::Num;
#ifdef QX_POPCNT_RUN
    bool popcnt_ = has_popcnt();
#endif
};

}  // namespace qx::core
