#include "lab/totals_object.hpp"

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

// (values, counts) of the buckets used; `value_of` turns a bucket's value
// into the number stored.
template <class T, class ValueOf>
py::Owned histogram_object(const Histogram& h, const char* dtype, ValueOf value_of) {
    int64_t n = static_cast<int64_t>(h.buckets_used());
    NumpyOutput values(n, dtype, sizeof(T));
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
    auto money = [per_unit](int64_t origin) {
        return [per_unit, origin](uint64_t q) {
            return in_units(static_cast<int64_t>(q) + origin, per_unit);
        };
    };
    auto plain = [](uint64_t v) { return static_cast<int64_t>(v); };

    py::Owned histograms = py::Owned::checked(PyDict_New());
    put(histograms.get(), "final_balance",
        histogram_object<double>(totals.final_balance, "float64", money(floor_quanta)));
    put(histograms.get(), "max_drawdown",
        histogram_object<double>(totals.max_drawdown, "float64", money(0)));
    put(histograms.get(), "spins", histogram_object<int64_t>(totals.spin_counts, "int64", plain));
    put(histograms.get(), "deepest_level",
        histogram_object<int64_t>(totals.deepest_level, "int64", plain));

    py::Owned d = py::Owned::checked(PyDict_New());
    put(d.get(), "sessions", py::long_from(totals.sessions));
    put(d.get(), "won", py::long_from(totals.won));
    put(d.get(), "at_floor", py::long_from(totals.at_floor));
    put(d.get(), "quanta_per_unit", py::long_from(per_unit));
    put(d.get(), "initial_balance", py::float_from(in_units(initial_quanta, per_unit)));
    put(d.get(), "loss_floor", py::float_from(in_units(floor_quanta, per_unit)));
    put(d.get(), "profit_sum", wide_int(totals.profit));
    put(d.get(), "profit_sum_squares", wide_int(totals.profit_squares));
    put(d.get(), "staked_sum", wide_int(totals.staked));
    put(d.get(), "spins_sum", wide_int(totals.spins));
    put(d.get(), "histograms", histograms);
    return d;
}

}  // namespace qx::lab
