// Spin results from one generator, with a check made every `Interval`
// draws: a long run looks now and then for what may end it (a pending
// signal, a stop request) at the cost of one count per draw.
//
//     CheckedDraw<1 << 16, Check> draw{mt, check};
//     int result = draw();   // check() first on every Interval-th draw
//
// The check may throw to end the run, and may change the generator: the
// draw is made after it, from the state it leaves.
#pragma once

#include "core/inline_all.hpp"

#include "core/mersenne.hpp"

namespace qx::core {

template <int Interval, class Check>
struct CheckedDraw {
    static_assert(Interval > 0, "a check needs a positive interval");
    static constexpr int kInterval = Interval;

    Mersenne& mt;
    Check check;
    int until_check = Interval;

    QX_HOT int operator()() {
        if (--until_check == 0) {
            until_check = Interval;
            check();
        }
        return mt.spin();
    }

    // A live run's opening number, as random.randint(1, 36) draws it from
    // the same state. Drawn once per run, so it needs no check.
    QX_HOT int nonzero() { return static_cast<int>(mt.randbelow(36)) + 1; }
};

}  // namespace qx::core
