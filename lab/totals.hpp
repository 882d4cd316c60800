// What a call keeps of its sessions when it keeps no arrays: counts, exact
// sums and histograms. Every part is a sum, so totals merged in any order
// are the same, whatever the number of threads.
#pragma once

#include "lab/histogram.hpp"
#include "lab/session.hpp"
#include "lab/wide_sum.hpp"

#include <cstdint>

namespace qx::lab {

struct Totals {
    int64_t sessions = 0;
    int64_t won = 0;
    int64_t at_floor = 0;
    WideSum profit;          // quanta
    WideSum profit_squares;  // quanta squared
    WideSum staked;          // quanta
    WideSum spins;
    Histogram final_balance;  // quanta above the loss floor
    Histogram max_drawdown;   // quanta
    Histogram spin_counts;
    Histogram deepest_level;

    void add(const SessionRecord& r, int64_t floor_quanta, int64_t initial_quanta) {
        ++sessions;
        won += r.won;
        at_floor += r.at_floor;
        int64_t gain = r.final_balance - initial_quanta;
        profit.add(gain);
        profit_squares.add_square(gain);
        staked.add(r.staked);
        spins.add(r.spins);
        // A final balance is never below the floor; guard the cast anyway.
        int64_t above_floor = r.final_balance - floor_quanta;
        final_balance.add(static_cast<uint64_t>(above_floor > 0 ? above_floor : 0));
        max_drawdown.add(static_cast<uint64_t>(r.max_drawdown));
        spin_counts.add(static_cast<uint64_t>(r.spins));
        deepest_level.add(static_cast<uint64_t>(r.deepest_level));
    }

    void merge(const Totals& o) {
        sessions += o.sessions;
        won += o.won;
        at_floor += o.at_floor;
        profit.merge(o.profit);
        profit_squares.merge(o.profit_squares);
        staked.merge(o.staked);
        spins.merge(o.spins);
        final_balance.merge(o.final_balance);
        max_drawdown.merge(o.max_drawdown);
        spin_counts.merge(o.spin_counts);
        deepest_level.merge(o.deepest_level);
    }
};

}  // namespace qx::lab
