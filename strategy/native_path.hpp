// When a simulated run may skip Python: the amounts are exact ints within
// +-2**53 or exact floats, the geometry names are bound to the module's own
// functions, and random.randint is the stock method of a stock
// random.Random. The generator's state is then read once, advanced in C++
// and written back.
#pragma once

#include "core/mersenne.hpp"
#include "core/native_ops.hpp"
#include "strategy/module_state.hpp"

#include <optional>

namespace qx::strategy {

// Captures the stock random.Random methods at start-up; without them (an
// unusual random module) every run takes the Python path.
void remember_stock_random();

// The exact machine value of an exact int or float, if it has one.
std::optional<core::Num> native_amount(Borrowed x);

// True while every geometry name is bound to the module's own function.
bool geometry_is_own();

// The random.Random instance behind the module's `random.randint` when
// that is the stock method; empty otherwise. Never raises: anything odd
// leaves the decision to the Python path.
Owned stock_generator();

void load_state(Borrowed generator, core::Mersenne& mt);
void store_state(Borrowed generator, const core::Mersenne& mt);

}  // namespace qx::strategy
