// The Lab's arguments, checked and turned into machine values. Every check
// raises ValueError or TypeError naming the parameter.
#pragma once

#include "core/native_ops.hpp"
#include "lab/seeding.hpp"
#include "quorvex/pyref.hpp"

#include <cstdint>

namespace qx::lab {

// Amounts above this are refused: with them every sum a session makes,
// counted in cents, stays well inside 64 bits.
inline constexpr int64_t kMaxAmount = 1'000'000'000;
inline constexpr int64_t kMaxSessions = 1'000'000'000'000;
inline constexpr int64_t kMaxThreads = 1024;
inline constexpr int64_t kMaxCurves = 1'000'000;

// An int or a float (or a subclass, or an integer such as numpy's), not a
// bool, greater than 0, finite and at most kMaxAmount.
core::Num amount_argument(PyObject* value, const char* name);

// An integer from `least` to `most`.
int64_t count_argument(PyObject* value, const char* name, int64_t least, int64_t most);

// Any integer, as random.seed takes it.
SeedWords seed_argument(PyObject* value);

// None for every processor the process may run on, or a count.
int threads_argument(PyObject* value);

// True or False.
bool flag_argument(PyObject* value, const char* name);

}  // namespace qx::lab
