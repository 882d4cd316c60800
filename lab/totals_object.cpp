#include "lab/totals_object.hpp"

#include "lab/measures.hpp"
#include "lab/numpy_output.hpp"

namespace qx::lab {
namespace {

py::Owned wide_int(const WideSum& sum) {
    py::Owned high = py::long_from(static_cast<int64_t>(sum.high()));
    py::Owned shift = py::long_from(64);
    py::Owned shifted = py::Owned::checked(PyNumber_Lshift(high.get(), shift.get()));
    py::Owned low = py::Owned::checked(PyLong_FromUnsignedLongLong(sum.low()));
    return py::Owned::checked(PyNumber_Add(shifted.get(), low.get()));
}

py::Owned wide_int(const TripleSum& sum) {
    // The top word's sign bit is the sum's: the rest are unsigned.
    py::Owned value = py::long_from(static_cast<int64_t>(sum.word(3)));
    py::Owned shift = py::long_from(64);
    for (int i = 2; i >= 0; --i) {
        py::Owned shifted = py::Owned::checked(PyNumber_Lshift(value.get(), shift.get()));
        py::Owned word = py::Owned::checked(PyLong_FromUnsignedLongLong(sum.word(i)));
        value = py::Owned::checked(PyNumber_Add(shifted.get(), word.get()));
    }
    return value;
}

// (values, counts) of the buckets used, the values stored as `As` stores
// the measure's; `value_of` turns a bucket's value into the number stored.
template <class As, class ValueOf>
py::Owned histogram_object(const Histogram& h, ValueOf value_of) {
    using T = typename As::Stored;
    int64_t n = static_cast<int64_t>(h.buckets_used());
    NumpyOutput values(n, As::kDtype, sizeof(T));
    NumpyOutput counts(n, "int64", sizeof(int64_t));
    T* v = values.data<T>();
    int64_t* c = counts.data<int64_t>();
    h.for_each([&](uint64_t value, uint64_t count) {
        *v++ = value_of(value);
        *c++ = static_cast<int64_t>(count);
    });
    py::Owned values_array = values.finish();
    py::Owned counts_array = counts.finish();
    return py::Owned::checked(PyTuple_Pack(2, values_array.get(), counts_array.get()));
}

void put(PyObject* dict, const char* key, const py::Owned& value) {
    if (PyDict_SetItemString(dict, key, value.get()) < 0) py::raise_current();
}

}  // namespace

py::Owned totals_object(const Totals& totals, const Plan& plan) {
    const int64_t per_unit = plan.quanta_per_unit();
    const int64_t floor_quanta = plan.floor_quanta();
    const int64_t initial_quanta = plan.initial_quanta();

    py::Owned histograms = py::Owned::checked(PyDict_New());
    for_each_histogram([&](auto k) {
        constexpr const auto& row = std::get<k>(kMeasures);
        using As = typename MeasureRow<k>::As;
        auto value_of = [per_unit, floor_quanta](uint64_t counted) {
            return As::stored(measure_value<row.histogram.from>(counted, floor_quanta), per_unit);
        };
        put(histograms.get(), row.name,
            histogram_object<As>(totals.histograms[row.histogram.place], value_of));
    });

    py::Owned lost = py::Owned::checked(PyDict_New());
    for (int i = 0; i < kLossShares; ++i) {
        py::Owned percent = py::long_from(kLossPercents[i]);
        if (PyDict_SetItem(lost.get(), percent.get(),
                           py::long_from(totals.lost_at_least[i]).get()) < 0)
            py::raise_current();
    }
    py::Owned groups = py::Owned::checked(PyDict_New());
    for (int i = 0; i < kGroupCounts; ++i) {
        py::Owned size = py::long_from(kGroupSizes[i]);
        py::Owned count = py::long_from(totals.groups[i]);
        py::Owned ahead = py::long_from(totals.groups_ahead[i]);
        py::Owned pair = py::Owned::checked(PyTuple_Pack(2, count.get(), ahead.get()));
        if (PyDict_SetItem(groups.get(), size.get(), pair.get()) < 0) py::raise_current();
    }

    py::Owned d = py::Owned::checked(PyDict_New());
    put(d.get(), "sessions", py::long_from(totals.sessions));
    put(d.get(), "won", py::long_from(totals.won));
    put(d.get(), "at_floor", py::long_from(totals.at_floor));
    put(d.get(), "unfinished", py::long_from(totals.unfinished));
    put(d.get(), "below_opening", py::long_from(totals.below_opening));
    put(d.get(), "lost_at_least", lost);
    put(d.get(), "groups", groups);
    if (plan.has_table_max) {
        put(d.get(), "table_max", py::float_from(plan.table_max));
        put(d.get(), "above_table_max", py::long_from(totals.above_table_max));
    } else {
        put(d.get(), "table_max", py::Owned::new_ref(Py_None));
        put(d.get(), "above_table_max", py::Owned::new_ref(Py_None));
    }
    put(d.get(), "quanta_per_unit", py::long_from(per_unit));
    put(d.get(), "rules",
        py::Owned::checked(PyUnicode_FromString(
            plan.rule_set == RuleSet::Live ? LiveRules::kName : SimulatorRules::kName)));
    put(d.get(), "initial_balance", py::float_from(in_units(initial_quanta, per_unit)));
    put(d.get(), "loss_floor", py::float_from(in_units(floor_quanta, per_unit)));
    put(d.get(), "profit_sum", wide_int(totals.profit));
    put(d.get(), "profit_sum_squares", wide_int(totals.profit_squares));
    put(d.get(), "staked_sum", wide_int(totals.staked));
    put(d.get(), "spins_sum", wide_int(totals.spins));
    put(d.get(), "histograms", histograms);
    // The books' edge and the table's money (lab/table_ledger.hpp).
    put(d.get(), "target_balance", py::float_from(in_units(plan.target_quanta(), per_unit)));
    put(d.get(), "staked_sum_squares", wide_int(totals.staked_squares));
    put(d.get(), "profit_staked_sum", wide_int(totals.profit_staked));
    put(d.get(), "table_won", py::long_from(totals.table_won));
    put(d.get(), "table_profit_sum", wide_int(totals.table_profit));
    put(d.get(), "table_profit_sum_squares", wide_int(totals.table_profit_squares));
    put(d.get(), "table_staked_sum", wide_int(totals.table_staked));
    put(d.get(), "table_staked_sum_squares", wide_int(totals.table_staked_squares));
    put(d.get(), "table_profit_staked_sum", wide_int(totals.table_profit_staked));
    // Third moments, for the skewness of each normal interval.
    put(d.get(), "profit_sum_cubes", wide_int(totals.profit_cubes));
    put(d.get(), "profit_squares_staked_sum", wide_int(totals.profit_squares_staked));
    put(d.get(), "profit_staked_squares_sum", wide_int(totals.profit_staked_squares));
    put(d.get(), "staked_sum_cubes", wide_int(totals.staked_cubes));
    put(d.get(), "table_profit_sum_cubes", wide_int(totals.table_profit_cubes));
    put(d.get(), "table_profit_squares_staked_sum", wide_int(totals.table_profit_squares_staked));
    put(d.get(), "table_profit_staked_squares_sum", wide_int(totals.table_profit_staked_squares));
    put(d.get(), "table_staked_sum_cubes", wide_int(totals.table_staked_cubes));
    return d;
}

}  // namespace qx::lab
