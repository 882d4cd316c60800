// What a call keeps of its sessions when it keeps no arrays: counts, exact
// sums and histograms. Every part is a sum, so totals merged in any order
// are the same, whatever the number of threads.
//
// Each total is a row of kTotals below: its name (its key in a result's
// "totals"), the member of Totals that keeps it, and its kind, which says
// what it counts or sums of each session, read from the session's record
// (lab/session.hpp) as terms: a field less a mark. Adding a session,
// merging two totals and the dictionary a result carries
// (lab/totals_object.cpp) all walk the rows, and the engine exports them as
// TOTALS, from which the stand-in engine of the front-end tests builds its
// totals. A new total is a member of Totals and a row.
//
// The rows are a constexpr tuple, walked with a compile-time index, so
// adding a session compiles to the same adds as totals written out by hand.
#pragma once

#include "core/inline_all.hpp"

#include "lab/histogram.hpp"
#include "lab/measures.hpp"
#include "lab/session.hpp"
#include "lab/wide_sum.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qx::lab {

// The shares of the loss limit whose loss is counted: a session counts
// under each share of it that it lost at least.
inline constexpr std::array<int, 4> kLossPercents = {25, 50, 80, 100};
inline constexpr int kLossShares = static_cast<int>(kLossPercents.size());
// Sessions are also summed in consecutive groups of these sizes within
// their block (each divides the block), to tell how often a player who
// plays that many is ahead.
inline constexpr std::array<int64_t, 4> kGroupSizes = {1, 10, 100, 1000};
inline constexpr int kGroupCounts = static_cast<int>(kGroupSizes.size());

// What a session's money is measured from: nothing, the opening balance,
// the loss floor.
enum class Mark { None, Opening, Floor };

// The marks in quanta.
struct Marks {
    Marks(int64_t floor_quanta, int64_t initial_quanta)
        : floor(floor_quanta), initial(initial_quanta) {
        // lost / limit >= percent / 100 when lost >= ceil(percent * limit / 100);
        // both are below 10**12, so the products stay in range.
        const int64_t limit = initial - floor;
        for (int i = 0; i < kLossShares; ++i)
            lost_from[i] = initial - (kLossPercents[i] * limit + 99) / 100;
        for (Mark k : {Mark::None, Mark::Opening, Mark::Floor}) {
            int64_t from_floor = of(k) - floor;
            holds_[static_cast<int>(k)] =
                from_floor >= -static_cast<int64_t>(Histogram::kExactBelow) &&
                from_floor < static_cast<int64_t>(Histogram::kExactBelow);
        }
    }
    template <class A>
    explicit Marks(const SessionAmounts<A>& amounts)
        : Marks(amounts.floor_quanta, amounts.initial_quanta) {}

    int64_t floor, initial;
    // The final balances that count under each loss share: those up to here.
    int64_t lost_from[kLossShares];

    QX_HOT int64_t of(Mark m) const {
        return m == Mark::Opening ? initial : m == Mark::Floor ? floor : 0;
    }

    // Whether a final balance's histogram, counted from the floor and exact
    // within 2**15 quanta of it, holds the count of the balances below
    // mark `m` exactly: then the count is read from it when the totals are
    // exported, and no session need count it (the loss shares, whose marks
    // lie between the floor and the opening balance, as for the opening).
    // Known when the marks are made: each session's totals ask.
    QX_HOT bool histogram_holds(Mark m) const { return holds_[static_cast<int>(m)]; }

private:
    bool holds_[3] = {};
};

// A value of a session that a total reads: a field of its record less a
// mark (quanta, or a count).
struct Term {
    int64_t SessionRecord::*field;
    Mark less = Mark::None;

    QX_HOT int64_t of(const SessionRecord& r, const Marks& m) const {
        return r.*field - m.of(less);
    }
};

// The kinds of totals, each with the name the engine exports it by.
namespace total_kinds {
struct Sessions {  // every session
    static constexpr const char* kName = "sessions";
};
struct Flagged {  // the sessions whose flag is set
    static constexpr const char* kName = "flag";
    bool SessionRecord::*flag;
};
struct Negative {  // the sessions whose term is below 0
    static constexpr const char* kName = "negative";
    Term term;
};
struct Zero {  // the sessions whose term is 0
    static constexpr const char* kName = "zero";
    Term term;
};
struct Sum {  // the term summed
    static constexpr const char* kName = "sum";
    Term term;
};
struct Squares {  // its squares summed
    static constexpr const char* kName = "squares";
    Term term;
};
struct Products {  // the products of two terms summed
    static constexpr const char* kName = "products";
    Term a, b;
};
struct Triples {  // the products of three terms summed, exactly
    static constexpr const char* kName = "triples";
    Term a, b, c;
};
// By share of the loss limit (kLossPercents), the sessions whose term, a
// final balance, is at most Marks::lost_from: kept as the count of
// sessions by the number of shares they lost (one store a session, the
// shares being nested), summed when exported.
//
// These three read a final balance from its histogram where it holds them
// (Marks::histogram_holds), and count session by session elsewhere.
struct LossShares {
    static constexpr const char* kName = "loss_shares";
    Term term;
};
// By group size (kGroupSizes), the groups of consecutive sessions within
// a block, and those whose terms (profits) sum above 0: GroupSums counts
// them, fed a block's sessions in order.
struct Groups {
    static constexpr const char* kName = "groups";
    Term term;
};
// The histograms of the measures (lab/measures.hpp), by place: the least
// value each bucket counted (with the counts), and the greatest where a
// bucket counted more than one.
struct HistogramCounts {
    static constexpr const char* kName = "histograms";
};
struct HistogramHighs {
    static constexpr const char* kName = "histogram_highs";
};
}  // namespace total_kinds

// Sessions by how many of the loss shares they lost, 0 to kLossShares.
using LossCounts = std::array<int64_t, kLossShares + 1>;
struct GroupCounts {
    std::array<int64_t, kGroupCounts> groups{}, ahead{};
};
using Histograms = std::array<Histogram, kHistogramCount>;

struct Totals {
    int64_t sessions = 0;
    int64_t won = 0;
    int64_t at_floor = 0;
    int64_t unfinished = 0;
    int64_t below_opening = 0;
    LossCounts lost_at_least{};
    GroupCounts groups;
    WideSum profit;          // quanta
    WideSum profit_squares;  // quanta squared
    WideSum staked;          // quanta
    WideSum spins;
    Histograms histograms;
    WideSum staked_squares;  // quanta squared
    WideSum profit_staked;   // quanta squared
    int64_t table_limited = 0;
    int64_t beyond_limit = 0;
    int64_t below_zero = 0;
    // At the table (lab/table_ledger.hpp).
    int64_t table_won = 0;
    WideSum table_profit;          // quanta
    WideSum table_profit_squares;  // quanta squared
    WideSum table_staked;          // quanta
    WideSum table_staked_squares;  // quanta squared
    WideSum table_profit_staked;   // quanta squared
    int64_t table_below_opening = 0;
    LossCounts table_lost_at_least{};
    int64_t table_beyond_limit = 0;
    int64_t table_below_zero = 0;
    GroupCounts table_groups;
    // The third moments of the books' and the table's (profit, stake), in
    // quanta cubed: how skewed the sessions behind each normal interval are
    // (the profits' and the edges').
    TripleSum profit_cubes, profit_squares_staked, profit_staked_squares, staked_cubes;
    TripleSum table_profit_cubes, table_profit_squares_staked, table_profit_staked_squares,
        table_staked_cubes;

    QX_HOT void add(const SessionRecord& r, const Marks& m);
    void merge(const Totals& o);
};

namespace totals_detail {

using namespace total_kinds;

// The histogram's place of a field counted from the floor, or -1.
template <size_t... K>
constexpr int floor_histogram_of(int64_t SessionRecord::*field, std::index_sequence<K...>) {
    int place = -1;
    (((std::get<K>(kMeasures).histogram.from == Counted::FromFloor &&
       measures_detail::name_if_field(std::get<K>(kMeasures), field) != nullptr)
          ? void(place = std::get<K>(kMeasures).histogram.place)
          : void()),
     ...);
    return place;
}
constexpr int floor_histogram_of(const Term& t) {
    return floor_histogram_of(t.field, std::make_index_sequence<kMeasureCount>{});
}

// The histogram a kind may read its count from, or -1, and the mark the
// count is below.
template <class Kind>
constexpr int histogram_read(const Kind&) {
    return -1;
}
constexpr int histogram_read(const Negative& k) { return floor_histogram_of(k.term); }
constexpr int histogram_read(const Zero& k) { return floor_histogram_of(k.term); }
constexpr int histogram_read(const LossShares& k) { return floor_histogram_of(k.term); }
template <class Kind>
constexpr Mark read_below(const Kind& k) {
    return k.term.less;
}
constexpr Mark read_below(const LossShares&) { return Mark::Opening; }

}  // namespace totals_detail

template <class Kind, class Member>
struct Total {
    using Of = Kind;
    const char* name;
    Member Totals::*member;
    Kind kind;
};

template <class Kind, class Member>
constexpr Total<Kind, Member> total(const char* name, Member Totals::*member, Kind kind) {
    return {name, member, kind};
}

namespace total_terms {
inline constexpr Term kProfit{&SessionRecord::final_balance, Mark::Opening};
inline constexpr Term kAboveFloor{&SessionRecord::final_balance, Mark::Floor};
inline constexpr Term kFinal{&SessionRecord::final_balance};
inline constexpr Term kStaked{&SessionRecord::staked};
inline constexpr Term kSpins{&SessionRecord::spins};
inline constexpr Term kTableProfit{&SessionRecord::table_final_balance, Mark::Opening};
inline constexpr Term kTableAboveFloor{&SessionRecord::table_final_balance, Mark::Floor};
inline constexpr Term kTableFinal{&SessionRecord::table_final_balance};
inline constexpr Term kTableStaked{&SessionRecord::table_staked};
}  // namespace total_terms

// The rows, in the order of a result's "totals". "beyond_limit" (a final
// balance below the loss floor) and "below_zero" are counted for both
// ledgers: the books stop above the floor (below zero only with a loss
// limit above the opening balance), the table's money may end anywhere.
inline constexpr auto kTotals = [] {
    using namespace total_kinds;
    using namespace total_terms;
    return std::tuple{
        total("sessions", &Totals::sessions, Sessions{}),
        total("won", &Totals::won, Flagged{&SessionRecord::won}),
        total("at_floor", &Totals::at_floor, Zero{kAboveFloor}),
        total("unfinished", &Totals::unfinished, Flagged{&SessionRecord::unfinished}),
        total("below_opening", &Totals::below_opening, Negative{kProfit}),
        total("lost_at_least", &Totals::lost_at_least, LossShares{kFinal}),
        total("groups", &Totals::groups, Groups{kProfit}),
        total("profit_sum", &Totals::profit, Sum{kProfit}),
        total("profit_sum_squares", &Totals::profit_squares, Squares{kProfit}),
        total("staked_sum", &Totals::staked, Sum{kStaked}),
        total("spins_sum", &Totals::spins, Sum{kSpins}),
        total("histograms", &Totals::histograms, HistogramCounts{}),
        total("histogram_highs", &Totals::histograms, HistogramHighs{}),
        total("staked_sum_squares", &Totals::staked_squares, Squares{kStaked}),
        total("profit_staked_sum", &Totals::profit_staked, Products{kProfit, kStaked}),
        total("table_limited", &Totals::table_limited, Flagged{&SessionRecord::table_limited}),
        total("beyond_limit", &Totals::beyond_limit, Negative{kAboveFloor}),
        total("below_zero", &Totals::below_zero, Negative{kFinal}),
        total("table_won", &Totals::table_won, Flagged{&SessionRecord::table_won}),
        total("table_profit_sum", &Totals::table_profit, Sum{kTableProfit}),
        total("table_profit_sum_squares", &Totals::table_profit_squares, Squares{kTableProfit}),
        total("table_staked_sum", &Totals::table_staked, Sum{kTableStaked}),
        total("table_staked_sum_squares", &Totals::table_staked_squares, Squares{kTableStaked}),
        total("table_profit_staked_sum", &Totals::table_profit_staked,
              Products{kTableProfit, kTableStaked}),
        total("table_below_opening", &Totals::table_below_opening, Negative{kTableProfit}),
        total("table_lost_at_least", &Totals::table_lost_at_least, LossShares{kTableFinal}),
        total("table_beyond_limit", &Totals::table_beyond_limit, Negative{kTableAboveFloor}),
        total("table_below_zero", &Totals::table_below_zero, Negative{kTableFinal}),
        total("table_groups", &Totals::table_groups, Groups{kTableProfit}),
        total("profit_sum_cubes", &Totals::profit_cubes, Triples{kProfit, kProfit, kProfit}),
        total("profit_squares_staked_sum", &Totals::profit_squares_staked,
              Triples{kProfit, kProfit, kStaked}),
        total("profit_staked_squares_sum", &Totals::profit_staked_squares,
              Triples{kProfit, kStaked, kStaked}),
        total("staked_sum_cubes", &Totals::staked_cubes, Triples{kStaked, kStaked, kStaked}),
        total("table_profit_sum_cubes", &Totals::table_profit_cubes,
              Triples{kTableProfit, kTableProfit, kTableProfit}),
        total("table_profit_squares_staked_sum", &Totals::table_profit_squares_staked,
              Triples{kTableProfit, kTableProfit, kTableStaked}),
        total("table_profit_staked_squares_sum", &Totals::table_profit_staked_squares,
              Triples{kTableProfit, kTableStaked, kTableStaked}),
        total("table_staked_sum_cubes", &Totals::table_staked_cubes,
              Triples{kTableStaked, kTableStaked, kTableStaked}),
    };
}();

using TotalRows = std::remove_const_t<decltype(kTotals)>;
inline constexpr size_t kTotalCount = std::tuple_size_v<TotalRows>;
template <size_t K>
using TotalRow = std::tuple_element_t<K, TotalRows>;
template <size_t K>
using TotalKind = typename TotalRow<K>::Of;

namespace totals_detail {

// A total of a measure of the table, which the bench's engine without the
// table (lab/table_ledger.hpp, kKeepsTable) leaves at 0.
constexpr bool of_table(const char* name) {
    const char* prefix = "table_";
    while (*prefix != '\0' && *prefix == *name) ++prefix, ++name;
    return *prefix == '\0';
}

QX_HOT void add_to(int64_t& t, const Sessions&, const SessionRecord&, const Marks&) { ++t; }
QX_HOT void add_to(int64_t& t, const Flagged& k, const SessionRecord& r, const Marks&) {
    t += r.*k.flag;
}
QX_HOT void add_to(int64_t& t, const Negative& k, const SessionRecord& r, const Marks& m) {
    t += k.term.of(r, m) < 0;
}
QX_HOT void add_to(int64_t& t, const Zero& k, const SessionRecord& r, const Marks& m) {
    t += k.term.of(r, m) == 0;
}
QX_HOT void add_to(LossCounts& t, const LossShares& k, const SessionRecord& r, const Marks& m) {
    int64_t v = k.term.of(r, m);
    int lost = 0;
    for (int i = 0; i < kLossShares; ++i) lost += v <= m.lost_from[i];
    ++t[lost];
}
// GroupSums counts the groups, in the order of a block's sessions.
QX_HOT void add_to(GroupCounts&, const Groups&, const SessionRecord&, const Marks&) {}
QX_HOT void add_to(Histograms& h, const HistogramCounts&, const SessionRecord& r, const Marks& m) {
    for_each_histogram([&](auto k) {
        constexpr const auto& row = std::get<k>(kMeasures);
        static_assert(!std::is_same_v<typename MeasureRow<k>::As, Flag>,
                      "a histogram counts amounts and counts");
        if constexpr (kKeepsTable || !of_table(row.name))
            h[row.histogram.place].add(histogram_value<row.histogram.from>(r.*row.field, m.floor));
    });
}
// The highs are the histograms' own: added and merged with them.
QX_HOT void add_to(Histograms&, const HistogramHighs&, const SessionRecord&, const Marks&) {}

inline void merge_into(int64_t& t, const int64_t& o) { t += o; }
inline void merge_into(WideSum& t, const WideSum& o) { t.merge(o); }
inline void merge_into(TripleSum& t, const TripleSum& o) { t.merge(o); }
inline void merge_into(LossCounts& t, const LossCounts& o) {
    for (size_t i = 0; i < t.size(); ++i) t[i] += o[i];
}
inline void merge_into(GroupCounts& t, const GroupCounts& o) {
    for (int i = 0; i < kGroupCounts; ++i) {
        t.groups[i] += o.groups[i];
        t.ahead[i] += o.ahead[i];
    }
}
inline void merge_into(Histograms& t, const Histograms& o) {
    for (size_t i = 0; i < kHistogramCount; ++i) t[i].merge(o[i]);
}

template <class F, size_t... K>
constexpr void for_each_index(F&& f, std::index_sequence<K...>) {
    (f(std::integral_constant<size_t, K>{}), ...);
}

template <class Kind, size_t... K>
constexpr size_t count_of(std::index_sequence<K...>) {
    return (size_t{0} + ... + size_t{std::is_same_v<TotalKind<K>, Kind>});
}
template <class Kind>
constexpr size_t kRowsOf = count_of<Kind>(std::make_index_sequence<kTotalCount>{});

// The rows of a kind, in order.
template <class Kind, size_t... K>
constexpr std::array<size_t, kRowsOf<Kind>> rows_of(std::index_sequence<K...>) {
    std::array<size_t, kRowsOf<Kind>> rows{};
    size_t n = 0;
    ((std::is_same_v<TotalKind<K>, Kind> ? void(rows[n++] = K) : void()), ...);
    return rows;
}

template <size_t... K>
constexpr bool names_distinct(std::index_sequence<K...>) {
    const char* names[] = {std::get<K>(kTotals).name...};
    for (size_t i = 0; i < kTotalCount; ++i)
        for (size_t j = i + 1; j < kTotalCount; ++j)
            if (measures_detail::same_name(names[i], names[j])) return false;
    return true;
}

// Every field a total reads is a measure's, so that the totals can be
// told from the arrays (the stand-in engine builds its totals so).
constexpr bool reads_measures(const Term& t) { return measure_of(t.field) != nullptr; }
constexpr bool reads_measures(const Sessions&) { return true; }
constexpr bool reads_measures(const HistogramCounts&) { return true; }
constexpr bool reads_measures(const HistogramHighs&) { return true; }
constexpr bool reads_measures(const Flagged& k) { return measure_of(k.flag) != nullptr; }
constexpr bool reads_measures(const Products& k) {
    return reads_measures(k.a) && reads_measures(k.b);
}
constexpr bool reads_measures(const Triples& k) {
    return reads_measures(k.a) && reads_measures(k.b) && reads_measures(k.c);
}
template <class Kind>
constexpr bool reads_measures(const Kind& k) {
    return reads_measures(k.term);
}
template <size_t... K>
constexpr bool all_read_measures(std::index_sequence<K...>) {
    return (reads_measures(std::get<K>(kTotals).kind) && ...);
}

}  // namespace totals_detail

static_assert(totals_detail::names_distinct(std::make_index_sequence<kTotalCount>{}),
              "two totals of the same name would share one key");
static_assert(totals_detail::all_read_measures(std::make_index_sequence<kTotalCount>{}),
              "a total reads a field that no measure has");

// Calls f(std::integral_constant<size_t, K>{}) for every row K, in order.
template <class F>
constexpr void for_each_total(F&& f) {
    totals_detail::for_each_index(f, std::make_index_sequence<kTotalCount>{});
}

namespace totals_detail {

// The sums of terms (Sum, Squares, Products, Triples) are taken from a log
// of the terms they read (TermLog), a few hundred sessions at a time: in a
// loop of their own each sum stays in registers, where added session by
// session, beside the runs' state, each was loaded and stored again.
template <class Kind>
inline constexpr bool kLogged = std::is_same_v<Kind, Sum> || std::is_same_v<Kind, Squares> ||
                                std::is_same_v<Kind, Products> || std::is_same_v<Kind, Triples>;

constexpr bool same_term(const Term& a, const Term& b) {
    return a.field == b.field && a.less == b.less;
}

// The distinct terms the logged rows read, in the order first read.
struct LoggedTerms {
    Term terms[3 * kTotalCount] = {};
    size_t count = 0;

    constexpr void note(const Term& t) {
        for (size_t i = 0; i < count; ++i)
            if (same_term(terms[i], t)) return;
        terms[count++] = t;
    }
    constexpr void note_kind(const Sum& k) { note(k.term); }
    constexpr void note_kind(const Squares& k) { note(k.term); }
    constexpr void note_kind(const Products& k) { note(k.a), note(k.b); }
    constexpr void note_kind(const Triples& k) { note(k.a), note(k.b), note(k.c); }
    template <class Kind>
    constexpr void note_kind(const Kind&) {}

    constexpr size_t index(const Term& t) const {
        for (size_t i = 0; i < count; ++i)
            if (same_term(terms[i], t)) return i;
        return count;
    }
};
template <size_t... K>
constexpr LoggedTerms logged_terms(std::index_sequence<K...>) {
    LoggedTerms t;
    ((kKeepsTable || !of_table(std::get<K>(kTotals).name) ? t.note_kind(std::get<K>(kTotals).kind)
                                                          : void()),
     ...);
    return t;
}
inline constexpr LoggedTerms kLoggedTerms = logged_terms(std::make_index_sequence<kTotalCount>{});

}  // namespace totals_detail

// The terms of the sessions added since the last flush, by term; flushed
// into `totals` when full and when it goes (also when a block ends early,
// stopped or failed, so that the sums always have the sessions the counts
// have).
class TermLog {
public:
    static constexpr size_t kCapacity = 256;
    static_assert(kCapacity <= TripleSum::kEachAtMost);

    explicit TermLog(Totals& totals) : totals_(totals) {}
    TermLog(const TermLog&) = delete;
    TermLog& operator=(const TermLog&) = delete;
    ~TermLog() { flush(); }

    QX_HOT void add(const SessionRecord& r, const Marks& m) {
        for_each_term([&](auto j) { column_[j][n_] = kTerms.terms[j].of(r, m); });
        if (++n_ == kCapacity) flush();
    }

    // Compiled apart, each sum's loop with everything inlined.
    QX_INLINE_ALL void flush() {
        // Amounts mostly stay small (TripleSum::all_small): then the
        // products of three need no test each, and sums fit a word.
        bool small = true;
        for_each_term([&](auto j) { small &= TripleSum::all_small(column_[j], n_); });
        for_each_total([&](auto k) {
            constexpr const auto& row = std::get<k>(kTotals);
            if constexpr (totals_detail::kLogged<TotalKind<k>> &&
                          (kKeepsTable || !totals_detail::of_table(row.name)))
                add_each(totals_.*row.member, row.kind, small);
        });
        n_ = 0;
    }

private:
    static constexpr const totals_detail::LoggedTerms& kTerms = totals_detail::kLoggedTerms;

    template <class F>
    QX_HOT static void for_each_term(F&& f) {
        totals_detail::for_each_index(f, std::make_index_sequence<kTerms.count>{});
    }
    const int64_t* of(const Term& t) const { return column_[kTerms.index(t)]; }

    void add_each(WideSum& t, const total_kinds::Sum& k, bool small) {
        if (small)
            t.add_each_small(of(k.term), n_);
        else
            t.add_each(of(k.term), n_);
    }
    void add_each(WideSum& t, const total_kinds::Squares& k, bool) {
        t.add_each_product(of(k.term), of(k.term), n_);
    }
    void add_each(WideSum& t, const total_kinds::Products& k, bool) {
        t.add_each_product(of(k.a), of(k.b), n_);
    }
    void add_each(TripleSum& t, const total_kinds::Triples& k, bool small) {
        if (small)
            t.add_each_small_product(of(k.a), of(k.b), of(k.c), n_);
        else
            t.add_each_product(of(k.a), of(k.b), of(k.c), n_);
    }

    Totals& totals_;
    size_t n_ = 0;
    int64_t column_[kTerms.count][kCapacity];
};

// The rows that are not logged, session by session.
QX_HOT void Totals::add(const SessionRecord& r, const Marks& m) {
    for_each_total([&](auto k) {
        constexpr const auto& row = std::get<k>(kTotals);
        if constexpr (totals_detail::kLogged<TotalKind<k>>) {
            // TermLog sums them
        } else if constexpr (kKeepsTable || !totals_detail::of_table(row.name)) {
            if constexpr (totals_detail::histogram_read(row.kind) < 0) {
                totals_detail::add_to(this->*row.member, row.kind, r, m);
            } else if constexpr (totals_detail::read_below(row.kind) != Mark::Floor) {
                // the floor's own counts are always held
                if (!m.histogram_holds(totals_detail::read_below(row.kind)))
                    totals_detail::add_to(this->*row.member, row.kind, r, m);
            }
        }
    });
}

inline void Totals::merge(const Totals& o) {
    for_each_total([&](auto k) {
        constexpr const auto& row = std::get<k>(kTotals);
        // the highs are merged with the histograms they are part of
        if constexpr (!std::is_same_v<TotalKind<k>, total_kinds::HistogramHighs>)
            totals_detail::merge_into(this->*row.member, o.*row.member);
    });
}

// The groups of every Groups row of the totals within a block: fed the
// block's sessions in order, it counts each group when its last session is
// in. A group is made of ten of the next smaller size, so a session costs
// a few additions and one test, the same for every row.
class GroupSums {
public:
    GroupSums() {
        for (int i = 1; i < kGroupCounts; ++i) left_[i] = kGroupSizes[i] / kGroupSizes[i - 1];
    }

    QX_HOT void add(const SessionRecord& r, const Marks& m, Totals& t) {
        each_row([&](auto j) {
            constexpr const auto& row = std::get<kRows[j]>(kTotals);
            int64_t gain = row.kind.term.of(r, m);
            GroupCounts& g = t.*row.member;
            ++g.groups[0];
            g.ahead[0] += gain > 0;
            sum_[j][1] += gain;
        });
        for (int i = 1; i < kGroupCounts && --left_[i] == 0; ++i) {
            left_[i] = kGroupSizes[i] / kGroupSizes[i - 1];
            each_row([&](auto j) {
                constexpr const auto& row = std::get<kRows[j]>(kTotals);
                GroupCounts& g = t.*row.member;
                ++g.groups[i];
                g.ahead[i] += sum_[j][i] > 0;
                if (i + 1 < kGroupCounts) sum_[j][i + 1] += sum_[j][i];
                sum_[j][i] = 0;
            });
        }
    }

private:
    static_assert(kGroupSizes[0] == 1);
    static constexpr auto kRows =
        totals_detail::rows_of<total_kinds::Groups>(std::make_index_sequence<kTotalCount>{});

    template <class F>
    QX_HOT static void each_row(F&& f) {
        totals_detail::for_each_index(
            [&](auto j) {
                constexpr const auto& row = std::get<kRows[j]>(kTotals);
                if constexpr (kKeepsTable || !totals_detail::of_table(row.name)) f(j);
            },
            std::make_index_sequence<kRows.size()>{});
    }

    // The running profit of each row's groups not yet complete, and the
    // smaller groups until each size is complete.
    int64_t sum_[kRows.size()][kGroupCounts] = {};
    int64_t left_[kGroupCounts] = {};
};

}  // namespace qx::lab
