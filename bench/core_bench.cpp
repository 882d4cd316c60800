// The simulated runs on machine values alone, without the interpreter,
// next to the cost of their draws alone: the same sets bench_estimate.py
// times through the module, from the generator state random.seed(20240601)
// makes, so that callgrind and perf can look at the core by itself.
//
//     quorvex_core_bench [reps [set]]   best of reps (default 200), every set or one
#include "core/mersenne.hpp"
#include "core/native_ops.hpp"
#include "core/native_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using qx::core::Mersenne;
using qx::core::Num;

// random.seed(n) for 0 <= n < 2**32: the single word n as the key.
Mersenne python_seeded(uint32_t n) {
    Mersenne mt;
    mt.seed_by_array(&n, 1);
    return mt;
}

struct CountingDraw {
    Mersenne& mt;
    long long draws = 0;
    int operator()() {
        ++draws;
        return mt.spin();
    }
};

struct Set {
    const char* name;
    std::vector<Num> base_units;  // one estimate each, on one generator
    Num initial_balance, goal, max_loss;
};

// Every estimate of the set: 1000 runs each; the draws made.
long long play(const Set& set, Mersenne& mt, long long& reached) {
    CountingDraw draw{mt};
    for (const Num& base_unit : set.base_units) {
        const qx::core::NativeRun run(base_unit, set.initial_balance, set.goal, set.max_loss);
        if (run.may_leave_range())
            for (int k = 0; k < 1000; ++k) reached += run(draw);
        else
            reached += run.successes(draw, 1000);
    }
    return draw.draws;
}

volatile long long sink;

template <class F>
double best_seconds(int reps, F&& f) {
    double best = std::numeric_limits<double>::infinity();
    for (int rep = 0; rep < reps; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::atoi(argv[1]) : 200;
    if (reps < 1) reps = 1;
    int only = argc > 2 ? std::atoi(argv[2]) : -1;
    Num i100 = Num::of_int(100), i10 = Num::of_int(10), i50 = Num::of_int(50);
    std::vector<Set> sets = {
        {"1, 100, 10, 50", {Num::of_int(1)}, i100, i10, i50},
        {"0.1, 100.0, 10.5, 50.25",
         {Num::of_float(0.1)},
         Num::of_float(100.0),
         Num::of_float(10.5),
         Num::of_float(50.25)},
        {"1, 10000, 1000, 5000",
         {Num::of_int(1)},
         Num::of_int(10000),
         Num::of_int(1000),
         Num::of_int(5000)},
        {"0.5, 250.75, 25, 100",
         {Num::of_float(0.5)},
         Num::of_float(250.75),
         Num::of_int(25),
         Num::of_int(100)},
        {"search [0.1 .. 5], 100, 10, 50",
         {Num::of_float(0.1), Num::of_float(0.25), Num::of_float(0.5), Num::of_int(1),
          Num::of_int(2), Num::of_int(5)},
         i100,
         i10,
         i50},
    };
    const Mersenne start = python_seeded(20240601u);
    std::printf("best of %d; product: the runs on machine values, floor: their draws alone\n",
                reps);
    std::printf("%-34s%9s%12s%10s%8s\n", "", "draws", "product us", "floor us", "ratio");
    for (const Set& set : sets) {
        if (only >= 0 && &set != &sets[static_cast<size_t>(only) % sets.size()]) continue;
        long long reached = 0;
        Mersenne mt = start;
        const long long draws = play(set, mt, reached);
        const Mersenne end = mt;
        double product = best_seconds(reps, [&] {
            Mersenne m = start;
            long long r = 0;
            play(set, m, r);
            sink = r;
        });
        bool same_end = true;
        double floor = best_seconds(reps, [&] {
            Mersenne m = start;
            long long sum = 0;
            for (long long k = 0; k < draws; ++k) sum += m.spin();
            sink = sum;
            same_end = m.index == end.index && m.words == end.words;
        });
        std::printf("%-34s%9lld%12.1f%10.1f%7.2fx%s\n", set.name, draws, product * 1e6, floor * 1e6,
                    product / floor, same_end ? "" : "  (draws differ!)");
    }
    return 0;
}
