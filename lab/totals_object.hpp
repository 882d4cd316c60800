// The totals as the Python dictionary a result carries under "totals".
#pragma once

#include "lab/session_pool.hpp"
#include "quorvex/pyref.hpp"

namespace qx::lab {

// {"sessions", "won", "at_floor", "unfinished", "below_opening",
//  "lost_at_least": {percent: count}, "groups": {size: (groups, ahead)},
//  "table_max", "above_table_max" (both None without a table maximum),
//  "quanta_per_unit", "initial_balance", "loss_floor", "profit_sum",
//  "profit_sum_squares", "staked_sum", "spins_sum",
//  "histograms": {name: (values, counts)}, "rules", "target_balance",
//  "staked_sum_squares", "profit_staked_sum", and at the table "table_won",
//  "table_profit_sum", "table_profit_sum_squares", "table_staked_sum",
//  "table_staked_sum_squares", "table_profit_staked_sum"}; sums are ints counted in quanta
// (1 / quanta_per_unit of the currency), histogram values are in the
// currency (spins and levels as they are).
py::Owned totals_object(const Totals& totals, const Plan& plan);

}  // namespace qx::lab
