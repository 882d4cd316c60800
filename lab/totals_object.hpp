// The totals as the Python dictionary a result carries under "totals", and
// the tables the engine exports beside its functions.
#pragma once

#include "lab/session_pool.hpp"
#include "quorvex/pyref.hpp"

namespace qx::lab {

// One key per row of lab/totals.hpp's kTotals: counts and sums are ints
// counted in quanta (1 / quanta_per_unit of the currency), "lost_at_least"
// is {percent: count}, "groups" {size: (groups, ahead)}, "histograms"
// {name: (values, counts)} with the least value each bucket counted, and
// "histogram_highs" {name: {bucket: value}} with the greatest for each
// bucket (its place in the values) that counted more than one (values in
// the currency, spins and levels as they are); then the plan's "table_max" and
// "above_table_max" (both None without a table maximum; the sessions it
// stopped, as "table_limited", with one), "quanta_per_unit", "rules",
// "initial_balance", "loss_floor" and "target_balance".
py::Owned totals_object(const Totals& totals, const Plan& plan);

// TOTALS: (name, kind, terms) for each row of kTotals, a term being
// (measure, mark), the mark None or the key of the totals that gives it
// ("initial_balance", "loss_floor").
py::Owned totals_table();
// MEASURES: (name, dtype, histogram) for each row of kMeasures, histogram
// being what it is counted from (None, "zero", "loss_floor").
py::Owned measures_table();
// RULES: the rule sets' names.
py::Owned rule_sets_table();
// LOSS_PERCENTS and GROUP_SIZES.
py::Owned loss_percents_table();
py::Owned group_sizes_table();

}  // namespace qx::lab
