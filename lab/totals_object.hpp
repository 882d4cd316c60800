// The totals as the Python dictionary a result carries under "totals".
#pragma once

#include "lab/session_pool.hpp"
#include "quorvex/pyref.hpp"

namespace qx::lab {

// {"sessions", "won", "at_floor", "quanta_per_unit", "initial_balance",
//  "loss_floor", "profit_sum", "profit_sum_squares", "staked_sum", "spins_sum",
//  "histograms": {name: (values, counts)}}; sums are ints counted in quanta
// (1 / quanta_per_unit of the currency), histogram values are in the
// currency (spins and levels as they are).
py::Owned totals_object(const Totals& totals, const Plan& plan);

}  // namespace qx::lab
