// The simulated run on machine values alone, without the interpreter: the
// floor under what the module's native path can reach per estimate.
#include "core/mersenne.hpp"
#include "core/native_ops.hpp"
#include "core/simulation.hpp"

#include <benchmark/benchmark.h>

namespace {

using qx::core::Int53;
using qx::core::Mersenne;
using qx::core::NativeOps;
using qx::core::Num;

Mersenne seeded() {
    Mersenne mt;
    uint32_t x = 20240601u;
    for (auto& word : mt.state) word = x = x * 1664525u + 1013904223u;
    mt.index = Mersenne::N;
    return mt;
}

struct Draw {
    Mersenne& mt;
    int64_t draws = 0;
    int operator()() {
        ++draws;
        return mt.spin();
    }
};

// One estimate: 1000 runs of (1, 100, 10, 50), or with a base unit of 0.5.
template <class A>
void BM_Estimate(benchmark::State& state, A base_unit) {
    Mersenne mt = seeded();
    Draw draw{mt};
    NativeOps<A> ops;
    int64_t reached = 0;
    for (auto _ : state) {
        for (int run = 0; run < 1000; ++run)
            reached += qx::core::simulate_run(ops, draw, base_unit, A::of_int(100), A::of_int(10),
                                              A::of_int(50));
    }
    benchmark::DoNotOptimize(reached);
    state.counters["draws/estimate"] =
        benchmark::Counter(static_cast<double>(draw.draws) / state.iterations());
    state.counters["ns/draw"] = benchmark::Counter(
        static_cast<double>(draw.draws), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_Estimate, int_amounts, Int53{1})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Estimate, float_base_unit, Num::of_float(0.5))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
