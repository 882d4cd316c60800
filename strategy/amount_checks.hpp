// Refusals that keep a run from never ending: amounts no stake can move.
//
// They judge numbers only, what numbers.Number recognises (int, float and
// their subclasses, bool, Decimal, Fraction, numpy scalars), each type
// against its own exact 0.005. int, float, Decimal and Fraction are read
// by the value they hold, so a subclass's own methods never run; any other
// number is asked with its own comparisons against the float 0.005. Any
// object that is no number passes, so the run then fails, if at all,
// exactly as plain Python code would.
#pragma once

#include "strategy/module_cache.hpp"

namespace qx::strategy {

// ValueError when base_unit is a number that is NaN, not above 0 or below
// 0.005 (it rounds to 0.00 itself), or when another amount is a NaN.
void check_run_amounts(Borrowed base_unit, Borrowed initial_balance, Borrowed goal,
                       Borrowed max_loss);

// ValueError when goal or max_loss is a number that is not finite: a live
// run with such a limit would play until the table has no money left.
void check_live_limits(Borrowed goal, Borrowed max_loss);

// True when check_run_amounts would refuse base_unit.
bool refused_base_unit(Borrowed base_unit);

// Captures numbers.Number at start-up.
void remember_number_type();

}  // namespace qx::strategy
