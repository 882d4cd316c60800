// Checks that keep a run from never ending: a stake that can't move.
#pragma once

#include "strategy/module_state.hpp"

namespace qx::strategy {

// ValueError unless base_unit is a number greater than 0 and none of the
// amounts is NaN.
void check_run_amounts(Borrowed base_unit, Borrowed initial_balance, Borrowed goal,
                       Borrowed max_loss);

// base_unit > 0, and not NaN, without raising for NaN.
bool is_positive(Borrowed base_unit);

}  // namespace qx::strategy
