// The per-session measures a caller sees, one row each: the arrays of a
// call that keeps them (lab/session_pool.hpp's Outputs, filled in the hot
// loop) and the histograms of its totals (lab/totals.hpp). A new measure
// is a field of SessionRecord (lab/session.hpp) and a row here; one with a
// histogram also needs its row on the Python side, in quorvex_lab/measures.py
// (its label and whether it has percentiles).
//
// The rows are a constexpr tuple, walked with a compile-time index, so the
// copy of a record and the histogram counts compile to the same stores and
// adds as fields written out by hand.
#pragma once

#include "lab/amounts.hpp"
#include "lab/session.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qx::lab {

// How a record's value is stored in its numpy array: the element type, the
// dtype the array is made with, and the conversion.
struct Flag {  // numpy's bool: one byte, 0 or 1
    using Field = bool;
    using Stored = uint8_t;
    static constexpr const char* kDtype = "bool";
    static Stored stored(bool v, int64_t /*per_unit*/) { return v ? 1 : 0; }
};
struct Count {  // as it is
    using Field = int64_t;
    using Stored = int64_t;
    static constexpr const char* kDtype = "int64";
    static Stored stored(int64_t v, int64_t /*per_unit*/) { return v; }
};
struct Money {  // quanta, as the currency amount
    using Field = int64_t;
    using Stored = double;
    static constexpr const char* kDtype = "float64";
    static Stored stored(int64_t quanta, int64_t per_unit) { return in_units(quanta, per_unit); }
};
// numpy.empty checks the item size at run time; these are the sizes of the
// dtypes named above.
static_assert(sizeof(Flag::Stored) == 1 && sizeof(Count::Stored) == 8 &&
              sizeof(Money::Stored) == 8);

// What a histogram counts for a measure that has one: the value itself, or
// its distance from the loss floor (a final balance, which the books never
// take below the floor and the table may).
enum class Counted { No, FromZero, FromFloor };

struct HistogramOf {
    Counted from = Counted::No;
    // Its place among the totals' histograms, counted in the rows' order
    // (measures_detail::numbered); -1 for a measure without one.
    int place = -1;
};

template <class As_>
struct Measure {
    using As = As_;
    using Stored = typename As::Stored;
    const char* name;  // the array's key in a result, and the histogram's
    typename As::Field SessionRecord::*field;
    HistogramOf histogram{};
};

namespace measures_detail {

// The rows with each histogram's place filled in, 0, 1, ... in row order.
template <class Rows, size_t... K>
constexpr Rows numbered(Rows rows, std::index_sequence<K...>) {
    int next = 0;
    ((std::get<K>(rows).histogram.place =
          std::get<K>(rows).histogram.from != Counted::No ? next++ : -1),
     ...);
    return rows;
}
template <class... Rows>
constexpr std::tuple<Rows...> numbered(std::tuple<Rows...> rows) {
    return numbered(rows, std::index_sequence_for<Rows...>{});
}

}  // namespace measures_detail

// A row: the measure's name, the SessionRecord field it is copied from, how
// it is stored (Flag, Count, Money) and, for one with a histogram, what the
// histogram counts. The rows are in the order of the arrays in a result.
inline constexpr auto kMeasures = measures_detail::numbered(std::tuple{
    Measure<Flag>{"won", &SessionRecord::won},
    Measure<Money>{"final_balance", &SessionRecord::final_balance, {Counted::FromFloor}},
    Measure<Count>{"spins", &SessionRecord::spins, {Counted::FromZero}},
    Measure<Money>{"max_drawdown", &SessionRecord::max_drawdown, {Counted::FromZero}},
    Measure<Money>{"staked", &SessionRecord::staked},
    Measure<Count>{"deepest_level", &SessionRecord::deepest_level, {Counted::FromZero}},
    Measure<Money>{"largest_stake", &SessionRecord::largest_stake, {Counted::FromZero}},
    Measure<Flag>{"unfinished", &SessionRecord::unfinished},
    Measure<Flag>{"table_won", &SessionRecord::table_won},
    Measure<Money>{
        "table_final_balance", &SessionRecord::table_final_balance, {Counted::FromFloor}},
    Measure<Money>{"table_staked", &SessionRecord::table_staked},
    Measure<Money>{"table_max_drawdown", &SessionRecord::table_max_drawdown, {Counted::FromZero}},
    Measure<Money>{"table_largest_stake", &SessionRecord::table_largest_stake, {Counted::FromZero}},
    Measure<Flag>{"table_limited", &SessionRecord::table_limited},
});

using MeasureRows = std::remove_const_t<decltype(kMeasures)>;
inline constexpr size_t kMeasureCount = std::tuple_size_v<MeasureRows>;
template <size_t K>
using MeasureRow = std::tuple_element_t<K, MeasureRows>;

namespace measures_detail {

template <class... Rows>
std::tuple<typename Rows::Stored*...> columns_of(const std::tuple<Rows...>&);

template <size_t... K>
constexpr std::array<HistogramOf, kMeasureCount> histograms_of(std::index_sequence<K...>) {
    return {std::get<K>(kMeasures).histogram...};
}
inline constexpr auto kHistograms = histograms_of(std::make_index_sequence<kMeasureCount>{});

constexpr size_t histogram_count() {
    size_t n = 0;
    for (const HistogramOf& h : kHistograms) n += h.from != Counted::No;
    return n;
}

// The row of each place.
constexpr std::array<size_t, histogram_count()> histogram_rows() {
    std::array<size_t, histogram_count()> rows{};
    for (size_t k = 0; k < kMeasureCount; ++k)
        if (kHistograms[k].from != Counted::No) rows[kHistograms[k].place] = k;
    return rows;
}

constexpr bool same_name(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}
template <size_t... K>
constexpr bool names_distinct(std::index_sequence<K...>) {
    const char* names[] = {std::get<K>(kMeasures).name...};
    for (size_t i = 0; i < kMeasureCount; ++i)
        for (size_t j = i + 1; j < kMeasureCount; ++j)
            if (same_name(names[i], names[j])) return false;
    return true;
}

template <class F, size_t... K>
constexpr void for_each_index(F& f, std::index_sequence<K...>) {
    (f(std::integral_constant<size_t, K>{}), ...);
}

}  // namespace measures_detail

inline constexpr size_t kHistogramCount = measures_detail::histogram_count();
// By place: the row of each histogram.
inline constexpr auto kHistogramRows = measures_detail::histogram_rows();

static_assert(measures_detail::names_distinct(std::make_index_sequence<kMeasureCount>{}),
              "two measures of the same name would share one key");

// Calls f(std::integral_constant<size_t, K>{}) for every row K, in order.
template <class F>
constexpr void for_each_measure(F&& f) {
    measures_detail::for_each_index(f, std::make_index_sequence<kMeasureCount>{});
}

// The same for the rows with a histogram, in the order of their places.
template <class F>
constexpr void for_each_histogram(F&& f) {
    auto of_place = [&f](auto place) {
        f(std::integral_constant<size_t, kHistogramRows[decltype(place)::value]>{});
    };
    measures_detail::for_each_index(of_place, std::make_index_sequence<kHistogramCount>{});
}

// One pointer per row, to the array its measure is copied into.
using Columns = decltype(measures_detail::columns_of(kMeasures));

// The bytes one session takes in the arrays of a call that keeps them.
inline constexpr int64_t kKeptBytesPerSession = [] {
    int64_t n = 0;
    for_each_measure(
        [&n](auto k) { n += static_cast<int64_t>(sizeof(typename MeasureRow<k>::Stored)); });
    return n;
}();

// Copies session i's measures into their arrays.
inline void copy_measures(const SessionRecord& r, int64_t per_unit, const Columns& columns,
                          int64_t i) {
    for_each_measure([&](auto k) {
        constexpr const auto& row = std::get<k>(kMeasures);
        using As = typename MeasureRow<k>::As;
        std::get<k>(columns)[i] = As::stored(r.*row.field, per_unit);
    });
}

// A measure's value as its histogram counts it, and back; `floor` is the
// loss floor in quanta.
template <Counted kFrom>
int64_t histogram_value(int64_t v, int64_t floor) {
    static_assert(kFrom != Counted::No);
    return kFrom == Counted::FromFloor ? v - floor : v;
}
template <Counted kFrom>
int64_t measure_value(int64_t counted, int64_t floor) {
    static_assert(kFrom != Counted::No);
    return kFrom == Counted::FromFloor ? counted + floor : counted;
}

namespace measures_detail {

template <class Row, class F>
constexpr const char* name_if_field(const Row& row, F SessionRecord::*field) {
    if constexpr (std::is_same_v<decltype(row.field), F SessionRecord::*>)
        return row.field == field ? row.name : nullptr;
    else
        return nullptr;
}
template <class F, size_t... K>
constexpr const char* name_of_field(F SessionRecord::*field, std::index_sequence<K...>) {
    const char* found = nullptr;
    ((found = found != nullptr ? found : name_if_field(std::get<K>(kMeasures), field)), ...);
    return found;
}

}  // namespace measures_detail

// The name of the measure copied from `field`, or nullptr if none is.
template <class F>
constexpr const char* measure_of(F SessionRecord::*field) {
    return measures_detail::name_of_field(field, std::make_index_sequence<kMeasureCount>{});
}

}  // namespace qx::lab
