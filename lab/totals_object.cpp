/*
 * Turns a run's totals into Python objects. totals_object reads every histogram's buckets that
 * counted something once into an Export with the plan's marks. It then builds a dictionary with
 * one key per row of kTotals plus the plan's own values. Each row is either read from the
 * histogram that holds its count or converted from the counted total by its kind. Histograms
 * become (values, counts) array tuples or {place: greatest value} dictionaries. The table
 * functions describe the rows, measures, rule sets, loss percents and group sizes as tuples
 * indexed in the same order as their arrays.
 */
#include "lab/totals_object.hpp"

#include "lab/measures.hpp"
#include "lab/numpy_output.hpp"
#include "lab/rule_sets.hpp"

#include <array>
#include <vector>

namespace qx::lab {
namespace {

using namespace total_kinds;

// Builds a Python int as high * 2^64 + low. The high word is read as signed, so it carries the
// sum's sign, and the low word as unsigned: high = -1, low = 1 gives -2^64 + 1. Every step is
// checked, so a Python error raises.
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
    // Folds in words 2, 1 and 0, most significant first. Each pass shifts the value left 64 bits
    // and adds the next unsigned word, giving word3*2^192 + word2*2^128 + word1*2^64 + word0.
    for (int i = 2; i >= 0; --i) {
        py::Owned shifted = py::Owned::checked(PyNumber_Lshift(value.get(), shift.get()));
        py::Owned word = py::Owned::checked(PyLong_FromUnsignedLongLong(sum.word(i)));
        value = py::Owned::checked(PyNumber_Add(shifted.get(), word.get()));
    }
    return value;
}

// The dictionary takes its own reference to key and value, so the caller's Owned objects keep
// theirs. A failed insert raises the pending Python error.
void put(PyObject* dict, const char* key, const py::Owned& value) {
    if (PyDict_SetItemString(dict, key, value.get()) < 0) py::raise_current();
}
void put(PyObject* dict, const py::Owned& key, const py::Owned& value) {
    if (PyDict_SetItem(dict, key.get(), value.get()) < 0) py::raise_current();
}

// PyTuple_SET_ITEM steals a reference, so each item is increfed first and the caller still owns
// its copy. An empty list gives an empty tuple.
py::Owned tuple_of(std::initializer_list<PyObject*> items) {
    py::Owned t = py::Owned::checked(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        Py_INCREF(item);
        PyTuple_SET_ITEM(t.get(), i++, item);
    }
    return t;
}

// A histogram's buckets that counted something, in increasing order: read
// once, for every output made of them.
struct Bucket {
    // The least and greatest values the bucket counted, so high == low means it counted one value
    // exactly.
    int64_t low, high;
    uint64_t count;
};
using Buckets = std::vector<Bucket>;

Buckets buckets_of(const Histogram& h) {
    Buckets b;
    h.for_each_span([&b](int64_t low, int64_t high, uint64_t count) {
        b.push_back({low, high, count});
    });
    return b;
}

// What the dictionary is made from: the plan, its marks and every
// histogram's buckets, by place.
struct Export {
    const Plan& plan;
    Marks marks;
    // Indexed by a histogram's place and filled in totals_object before any row is read.
    std::array<Buckets, kHistogramCount> buckets;
};

// The values of every bucket used, the least one each counted, stored as
// `As` stores the measure's (`value_of` turns a counted value into it), and
// their counts.
template <class As, class ValueOf>
py::Owned histogram_object(const Buckets& buckets, ValueOf value_of) {
    using T = typename As::Stored;
    // One entry per bucket used in both arrays. Each value is the bucket's low end converted by
    // value_of, so a bucket spanning several values is shown by its least one, and highs_object
    // gives the greatest.
    int64_t n = static_cast<int64_t>(buckets.size());
    NumpyOutput values(n, As::kDtype, sizeof(T));
    NumpyOutput counts(n, "int64", sizeof(int64_t));
    T* v = values.data<T>();
    int64_t* c = counts.data<int64_t>();
    for (const Bucket& b : buckets) {
        *v++ = value_of(b.low);
        *c++ = static_cast<int64_t>(b.count);
    }
    py::Owned values_array = values.finish();
    py::Owned counts_array = counts.finish();
    return tuple_of({values_array.get(), counts_array.get()});
}

// {bucket: greatest value} for the buckets that counted more values than
// one, by their place among the buckets used: a dictionary, empty for a
// histogram counted in its exact range.
template <class As, class ValueOf>
py::Owned highs_object(const Buckets& buckets, ValueOf value_of) {
    py::Owned d = py::Owned::checked(PyDict_New());
    for (size_t place = 0; place < buckets.size(); ++place) {
        const Bucket& b = buckets[place];
        // Buckets holding one value need no high. Skipping them leaves the dictionary empty when
        // every bucket is exact. Count measures keep Python ints and all others become floats.
        if (b.high == b.low) continue;
        auto stored = value_of(b.high);
        put(d.get(), py::long_from(static_cast<int64_t>(place)),
            std::is_same_v<As, Count> ? py::long_from(stored) : py::float_from(stored));
    }
    return d;
}

// {name: histogram} of every measure that has one, or {name: highs}.
py::Owned histograms_object(const Export& e, bool highs) {
    const int64_t per_unit = e.plan.quanta_per_unit();
    const int64_t floor_quanta = e.marks.floor;
    py::Owned d = py::Owned::checked(PyDict_New());
    for_each_histogram([&](auto k) {
        constexpr const auto& row = std::get<k>(kMeasures);
        using As = typename MeasureRow<k>::As;
        // Converts a counted value, measured from zero or from the floor as the row says, into the
        // measure's stored form scaled by quanta per unit.
        auto value_of = [per_unit, floor_quanta](int64_t counted) {
            return As::stored(measure_value<row.histogram.from>(counted, floor_quanta), per_unit);
        };
        const Buckets& b = e.buckets[row.histogram.place];
        // One key per histogram measure. `highs` picks which form every entry takes.
        put(d.get(), row.name,
            highs ? highs_object<As>(b, value_of) : histogram_object<As>(b, value_of));
    });
    return d;
}

// A total as the dictionary holds it.
template <class Kind>
py::Owned total_object(const int64_t& count, const Kind&, const Export&) {
    // Overloads are chosen by the total's stored type and the row's kind. A plain count becomes a
    // Python int, and wide and triple sums become exact Python ints.
    return py::long_from(count);
}
template <class Kind>
py::Owned total_object(const WideSum& sum, const Kind&, const Export&) {
    return wide_int(sum);
}
py::Owned total_object(const TripleSum& sum, const Triples&, const Export&) {
    return wide_int(sum);
}
// A session that lost k shares counts under the first k.
py::Owned total_object(const LossCounts& counts, const LossShares&, const Export&) {
    py::Owned d = py::Owned::checked(PyDict_New());
    for (int i = 0; i < kLossShares; ++i) {
        int64_t lost = 0;
        // For share i this sums counts[i+1] through counts[kLossShares], the sessions that lost
        // more than i shares. With three shares, entry 0 is counts[1]+counts[2]+counts[3] and
        // entry 2 is counts[3] alone. counts[0] is never added.
        for (int k = i + 1; k <= kLossShares; ++k) lost += counts[k];
        put(d.get(), py::long_from(kLossPercents[i]), py::long_from(lost));
    }
    return d;
}
py::Owned total_object(const GroupCounts& counts, const Groups&, const Export&) {
    py::Owned d = py::Owned::checked(PyDict_New());
    for (int i = 0; i < kGroupCounts; ++i) {
        py::Owned count = py::long_from(counts.groups[i]);
        py::Owned ahead = py::long_from(counts.ahead[i]);
        // Each group size maps to the pair (groups[i], ahead[i]) from the two parallel arrays.
        put(d.get(), py::long_from(kGroupSizes[i]), tuple_of({count.get(), ahead.get()}));
    }
    return d;
}
py::Owned total_object(const Histograms&, const HistogramCounts&, const Export& e) {
    // Histogram rows ignore the counted total and are built from the Export's buckets.
    return histograms_object(e, false);
}
py::Owned total_object(const Histograms&, const HistogramHighs&, const Export& e) {
    return histograms_object(e, true);
}

// The values counted below `v`: exact where no bucket holds values on
// both sides of it, as where a histogram holds a count.
int64_t count_below(const Buckets& buckets, int64_t v) {
    uint64_t n = 0;
    // A bucket is added only when its greatest value is below v, so a bucket straddling v is left
    // out whole. With buckets [0,0]:5 and [1,3]:2, v = 2 gives 5 and v = 4 gives 7.
    for (const Bucket& b : buckets) n += b.high < v ? b.count : 0;
    return static_cast<int64_t>(n);
}

// A count a final balance's histogram holds (Marks::histogram_holds).
py::Owned held_count(const Buckets& b, const Negative& k, const Marks& m) {
    // The mark is shifted by the floor mark into the histogram's values before counting below it.
    return py::long_from(count_below(b, m.of(k.term.less) - m.floor));
}
py::Owned held_count(const Buckets& b, const Zero& k, const Marks& m) {
    int64_t at = m.of(k.term.less) - m.floor;
    // Counts values equal to `at`, as those below at + 1 minus those below at. With buckets
    // [2,2]:4 and [3,3]:6, at = 3 gives 10 - 4 = 6.
    return py::long_from(count_below(b, at + 1) - count_below(b, at));
}
py::Owned held_count(const Buckets& b, const LossShares&, const Marks& m) {
    py::Owned d = py::Owned::checked(PyDict_New());
    for (int i = 0; i < kLossShares; ++i)
        put(d.get(), py::long_from(kLossPercents[i]),
            py::long_from(count_below(b, m.lost_from[i] - m.floor + 1)));
    return d;
}

// Row K's total: counted, or read from the histogram that holds it.
template <size_t K>
py::Owned row_object(const Totals& totals, const Export& e) {
    constexpr const auto& row = std::get<K>(kTotals);
    // The place is known at compile time. A negative place means the kind never reads a histogram
    // and always uses its counted total. Otherwise the marks decide at run time whether the
    // histogram holds the count.
    constexpr int place = totals_detail::histogram_read(row.kind);
    if constexpr (place >= 0) {
        if (e.marks.histogram_holds(totals_detail::read_below(row.kind)))
            return held_count(e.buckets[place], row.kind, e.marks);
    }
    return total_object(totals.*row.member, row.kind, e);
}

py::Owned text_or_none(const char* s) {
    // None is given a new reference so it is owned like any other result.
    return s == nullptr ? py::Owned::new_ref(Py_None) : py::text(s);
}

const char* mark_name(Mark m) {
    switch (m) {
        // These names match the dictionary's "initial_balance" and "loss_floor" keys. Mark::None
        // gives nullptr, which term_object turns into None.
        case Mark::Opening: return "initial_balance";
        case Mark::Floor: return "loss_floor";
        case Mark::None: break;
    }
    return nullptr;
}

// A term as (measure, mark): the mark by the key that gives it in the totals.
py::Owned term_object(const char* measure, Mark less) {
    py::Owned name = text_or_none(measure);
    py::Owned mark = text_or_none(mark_name(less));
    return tuple_of({name.get(), mark.get()});
}
// A field with no measure name gives nullptr, shown as None.
py::Owned term_object(const Term& t) { return term_object(measure_of(t.field), t.less); }

// The terms a kind reads.
py::Owned operands_object(const Sessions&) { return tuple_of({}); }
py::Owned operands_object(const HistogramCounts&) { return tuple_of({}); }
py::Owned operands_object(const HistogramHighs&) { return tuple_of({}); }
// A flag is read without a mark, so its term's mark is None.
py::Owned operands_object(const Flagged& k) {
    py::Owned t = term_object(measure_of(k.flag), Mark::None);
    return tuple_of({t.get()});
}
py::Owned operands_object(const Products& k) {
    py::Owned a = term_object(k.a), b = term_object(k.b);
    return tuple_of({a.get(), b.get()});
}
py::Owned operands_object(const Triples& k) {
    py::Owned a = term_object(k.a), b = term_object(k.b), c = term_object(k.c);
    return tuple_of({a.get(), b.get(), c.get()});
}
// Covers every kind without its own overload, reading its one `term`.
template <class Kind>
py::Owned operands_object(const Kind& k) {
    py::Owned t = term_object(k.term);
    return tuple_of({t.get()});
}

template <class Value, size_t N>
py::Owned ints_object(const std::array<Value, N>& values) {
    py::Owned t = py::Owned::checked(PyTuple_New(static_cast<Py_ssize_t>(N)));
    for (size_t i = 0; i < N; ++i)
        PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), py::long_from(values[i]).release());
    return t;
}

}  // namespace

py::Owned totals_object(const Totals& totals, const Plan& plan) {
    const int64_t per_unit = plan.quanta_per_unit();
    // The marks come from the plan's floor and initial quanta. Buckets are read once here so every
    // row and histogram output reuses them.
    Export e{plan, Marks(plan.floor_quanta(), plan.initial_quanta()), {}};
    for (size_t place = 0; place < kHistogramCount; ++place)
        e.buckets[place] = buckets_of(totals.histograms[place]);
    py::Owned d = py::Owned::checked(PyDict_New());
    // One key per total row, in kTotals order.
    for_each_total([&](auto k) {
        constexpr const auto& row = std::get<k>(kTotals);
        put(d.get(), row.name, row_object<k>(totals, e));
    });
    // The table's maximum stops the sessions that need more: the sessions
    // above it are those it stopped.
    if (plan.has_table_max) {
        put(d.get(), "table_max", py::float_from(plan.table_max));
        put(d.get(), "above_table_max", py::long_from(totals.table_limited));
    } else {
        // Without a table max both keys still exist and hold None, so the dictionary's keys are
        // the same either way.
        put(d.get(), "table_max", py::Owned::new_ref(Py_None));
        put(d.get(), "above_table_max", py::Owned::new_ref(Py_None));
    }
    put(d.get(), "quanta_per_unit", py::long_from(per_unit));
    // plan.rule_set indexes kRuleSetNames.
    put(d.get(), "rules", py::text(kRuleSetNames[plan.rule_set]));
    // Quanta values are turned into units with the same quanta per unit reported above.
    put(d.get(), "initial_balance", py::float_from(in_units(plan.initial_quanta(), per_unit)));
    put(d.get(), "loss_floor", py::float_from(in_units(plan.floor_quanta(), per_unit)));
    put(d.get(), "target_balance", py::float_from(in_units(plan.target_quanta(), per_unit)));
    return d;
}

py::Owned totals_table() {
    py::Owned rows = py::Owned::checked(PyTuple_New(static_cast<Py_ssize_t>(kTotalCount)));
    for_each_total([&](auto k) {
        constexpr const auto& row = std::get<k>(kTotals);
        py::Owned name = py::text(row.name);
        py::Owned kind = py::text(TotalKind<k>::kName);
        py::Owned operands = operands_object(row.kind);
        // Row k is (name, kind name, operands), placed at index k of the tuple made for
        // kTotalCount rows.
        PyTuple_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(k),
                         tuple_of({name.get(), kind.get(), operands.get()}).release());
    });
    return rows;
}

py::Owned measures_table() {
    py::Owned rows = py::Owned::checked(PyTuple_New(static_cast<Py_ssize_t>(kMeasureCount)));
    for_each_measure([&](auto k) {
        constexpr const auto& row = std::get<k>(kMeasures);
        constexpr Counted from = row.histogram.from;
        py::Owned name = py::text(row.name);
        py::Owned dtype = py::text(MeasureRow<k>::As::kDtype);
        // Names where the measure's histogram counts from, "zero" or "loss_floor", or None when it
        // has neither.
        py::Owned counted = text_or_none(from == Counted::FromZero    ? "zero"
                                         : from == Counted::FromFloor ? "loss_floor"
                                                                      : nullptr);
        PyTuple_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(k),
                         tuple_of({name.get(), dtype.get(), counted.get()}).release());
    });
    return rows;
}

py::Owned rule_sets_table() {
    py::Owned names = py::Owned::checked(PyTuple_New(static_cast<Py_ssize_t>(kRuleSetCount)));
    for (size_t k = 0; k < kRuleSetCount; ++k)
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(k),
                         py::text(kRuleSetNames[k]).release());
    return names;
}

// Both give tuples of Python ints in their arrays' order.
py::Owned loss_percents_table() { return ints_object(kLossPercents); }
py::Owned group_sizes_table() { return ints_object(kGroupSizes); }

}  // namespace qx::lab
