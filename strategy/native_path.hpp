// The machine path of the simulated runs, all in one place. A run may skip
// Python when the amounts are exact ints within +-2**53 or exact floats,
// the geometry names are bound to the module's own functions, `round` and
// `int` are the stock built-ins, and random.randint is the stock method of
// a stock random.Random. The generator's state is then read once, advanced
// in C++ and written back.
#pragma once

#include "strategy/module_cache.hpp"

#include <optional>

namespace qx::strategy {

// The amounts of one simulated run, as passed.
struct RunAmounts {
    Borrowed base_unit, initial_balance, goal, max_loss;
};

// One run on the Python path; true when it reached the goal.
using PythonRun = bool (*)(const RunAmounts&);

// Captures the stock random.Random methods at start-up; without them (an
// unusual random module) every run takes the Python path.
void remember_stock_random();

// Plays `count` runs on the machine path and returns how many reached the
// goal, or nothing (and draws nothing) when the runs must go through
// Python. A run that would leave the exact int range is replayed through
// `python_run` from the same generator state.
std::optional<long long> machine_successes(const RunAmounts& amounts, int count,
                                           PythonRun python_run);

}  // namespace qx::strategy
