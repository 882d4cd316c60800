// What a call keeps of its sessions when it keeps no arrays: counts, exact
// sums and histograms. Every part is a sum, so totals merged in any order
// are the same, whatever the number of threads.
#pragma once

#include "core/inline_all.hpp"

#include "lab/histogram.hpp"
#include "lab/measures.hpp"
#include "lab/session.hpp"
#include "lab/wide_sum.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qx::lab {

// The shares of the loss limit whose loss is counted: a session counts
// under each share of it that it lost at least.
inline constexpr int kLossPercents[] = {25, 50, 80, 100};
inline constexpr int kLossShares = 4;
// Sessions are also summed in consecutive groups of these sizes within
// their block (each divides the block), to tell how often a player who
// plays that many is ahead.
inline constexpr int64_t kGroupSizes[] = {1, 10, 100, 1000};
inline constexpr int kGroupCounts = 4;

// Where a session's money is measured from, in quanta.
struct Marks {
    Marks(int64_t floor_quanta, int64_t initial_quanta, int64_t table_max_quanta)
        : floor(floor_quanta), initial(initial_quanta), table_max(table_max_quanta) {
        // lost / limit >= percent / 100 when lost >= ceil(percent * limit / 100);
        // both are below 10**12, so the products stay in range.
        const int64_t limit = initial - floor;
        for (int i = 0; i < kLossShares; ++i)
            lost_from[i] = initial - (kLossPercents[i] * limit + 99) / 100;
    }

    int64_t floor, initial;
    // A session whose largest stake is above this is counted.
    int64_t table_max;
    // The final balances that count under each loss share: those up to here.
    int64_t lost_from[kLossShares];
};

struct Totals {
    int64_t sessions = 0;
    int64_t won = 0;
    int64_t at_floor = 0;
    int64_t unfinished = 0;
    int64_t below_opening = 0;
    int64_t above_table_max = 0;
    int64_t lost_at_least[kLossShares] = {};
    int64_t groups[kGroupCounts] = {};
    int64_t groups_ahead[kGroupCounts] = {};
    WideSum profit;          // quanta
    WideSum profit_squares;  // quanta squared
    WideSum staked;          // quanta
    WideSum spins;
    // The measures' histograms (lab/measures.hpp), by place.
    Histogram histograms[kHistogramCount];
    // The books' stakes, and the table's money (lab/table_ledger.hpp): for
    // the edges, profit over stake, and their intervals.
    WideSum staked_squares;  // quanta squared
    WideSum profit_staked;   // quanta squared
    int64_t table_won = 0;
    WideSum table_profit;          // quanta
    WideSum table_profit_squares;  // quanta squared
    WideSum table_staked;          // quanta
    WideSum table_staked_squares;  // quanta squared
    WideSum table_profit_staked;   // quanta squared
    // The third moments of the books' and the table's (profit, stake), in
    // quanta cubed: how skewed the sessions behind each normal interval are
    // (the profits' and the edges').
    TripleSum profit_cubes, profit_squares_staked, profit_staked_squares, staked_cubes;
    TripleSum table_profit_cubes, table_profit_squares_staked, table_profit_staked_squares,
        table_staked_cubes;

    QX_HOT void add(const SessionRecord& r, const Marks& m) {
        ++sessions;
        won += r.won;
        at_floor += r.at_floor;
        unfinished += r.unfinished;
        int64_t gain = r.final_balance - m.initial;
        below_opening += gain < 0;
        above_table_max += r.largest_stake > m.table_max;
        for (int i = 0; i < kLossShares; ++i) lost_at_least[i] += r.final_balance <= m.lost_from[i];
        profit.add(gain);
        profit_squares.add_square(gain);
        staked.add(r.staked);
        spins.add(r.spins);
        for_each_measure([&](auto k) {
            constexpr const auto& row = std::get<k>(kMeasures);
            constexpr HistogramOf h = row.histogram;
            if constexpr (h.from != Counted::No) {
                static_assert(!std::is_same_v<typename MeasureRow<k>::As, Flag>,
                              "a histogram counts amounts and counts");
                histograms[h.place].add(histogram_value<h.from>(r.*row.field, m.floor));
            }
        });
        add_edges(r, gain, m.initial);
    }

    QX_HOT void add_edges(const SessionRecord& r, int64_t gain, int64_t initial_quanta) {
        staked_squares.add_square(r.staked);
        profit_staked.add_product(gain, r.staked);
        profit_cubes.add_product(gain, gain, gain);
        profit_squares_staked.add_product(gain, gain, r.staked);
        profit_staked_squares.add_product(gain, r.staked, r.staked);
        staked_cubes.add_product(r.staked, r.staked, r.staked);
        if constexpr (!kKeepsTable) return;
        table_won += r.table_won;
        int64_t table_gain = r.table_final_balance - initial_quanta;
        table_profit.add(table_gain);
        table_profit_squares.add_square(table_gain);
        table_staked.add(r.table_staked);
        table_staked_squares.add_square(r.table_staked);
        table_profit_staked.add_product(table_gain, r.table_staked);
        table_profit_cubes.add_product(table_gain, table_gain, table_gain);
        table_profit_squares_staked.add_product(table_gain, table_gain, r.table_staked);
        table_profit_staked_squares.add_product(table_gain, r.table_staked, r.table_staked);
        table_staked_cubes.add_product(r.table_staked, r.table_staked, r.table_staked);
    }

    void merge(const Totals& o) {
        sessions += o.sessions;
        won += o.won;
        at_floor += o.at_floor;
        unfinished += o.unfinished;
        below_opening += o.below_opening;
        above_table_max += o.above_table_max;
        for (int i = 0; i < kLossShares; ++i) lost_at_least[i] += o.lost_at_least[i];
        for (int i = 0; i < kGroupCounts; ++i) {
            groups[i] += o.groups[i];
            groups_ahead[i] += o.groups_ahead[i];
        }
        profit.merge(o.profit);
        profit_squares.merge(o.profit_squares);
        staked.merge(o.staked);
        spins.merge(o.spins);
        for (size_t i = 0; i < kHistogramCount; ++i) histograms[i].merge(o.histograms[i]);
        staked_squares.merge(o.staked_squares);
        profit_staked.merge(o.profit_staked);
        table_won += o.table_won;
        table_profit.merge(o.table_profit);
        table_profit_squares.merge(o.table_profit_squares);
        table_staked.merge(o.table_staked);
        table_staked_squares.merge(o.table_staked_squares);
        table_profit_staked.merge(o.table_profit_staked);
        profit_cubes.merge(o.profit_cubes);
        profit_squares_staked.merge(o.profit_squares_staked);
        profit_staked_squares.merge(o.profit_staked_squares);
        staked_cubes.merge(o.staked_cubes);
        table_profit_cubes.merge(o.table_profit_cubes);
        table_profit_squares_staked.merge(o.table_profit_squares_staked);
        table_profit_staked_squares.merge(o.table_profit_staked_squares);
        table_staked_cubes.merge(o.table_staked_cubes);
    }
};

// The running profit of the groups of one block: fed the block's sessions
// in order, it counts each group when its last session is in. A group is
// made of ten of the next smaller size, so a session costs a few additions
// and one test.
struct GroupSums {
    static_assert(kGroupSizes[0] == 1);

    int64_t sum[kGroupCounts] = {};
    int64_t left[kGroupCounts];  // smaller groups until this one is complete

    GroupSums() {
        for (int i = 1; i < kGroupCounts; ++i) left[i] = kGroupSizes[i] / kGroupSizes[i - 1];
    }

    QX_HOT void add(int64_t gain, Totals& t) {
        ++t.groups[0];
        t.groups_ahead[0] += gain > 0;
        sum[1] += gain;
        for (int i = 1; i < kGroupCounts && --left[i] == 0; ++i) {
            left[i] = kGroupSizes[i] / kGroupSizes[i - 1];
            ++t.groups[i];
            t.groups_ahead[i] += sum[i] > 0;
            if (i + 1 < kGroupCounts) sum[i + 1] += sum[i];
            sum[i] = 0;
        }
    }
};

}  // namespace qx::lab
