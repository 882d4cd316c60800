// How a worker plays its blocks: SessionPool::play_blocks<A, Rules> and the
// hot runs under it, for every amount type and rule set the plan may choose
// (SessionPool::work() picks one). Each rule set's runs are instantiated in
// a unit of their own (lab/play_blocks_<rules>.cpp), the slowest code of the
// engine to compile, so that the rule sets compile in parallel; the pool's
// lifecycle in lab/session_pool.cpp only calls them.
#pragma once

#include "core/inline_all.hpp"
#include "lab/session.hpp"
#include "lab/session_pool.hpp"
#include "lab/stoppable_draw.hpp"

#include <cstdint>
#include <vector>

namespace qx::lab {
namespace blocks {

// The sessions of one block.
// A session that reaches the spin limit is recorded as unfinished, and
// the block goes on from the next draw.
template <class Rules, class A>
QX_HOT void play_sessions(const SessionAmounts<A>& amounts, StoppableDraw& draw, int64_t first,
                          int64_t end, int64_t per_unit, const Outputs& outputs, Totals& mine) {
    const Marks marks(amounts);
    GroupSums groups;
    TermLog log(mine);
    TableSlots<A> table;
    for (int64_t i = first; i < end; ++i) {
        SessionRecord r = play_session<Rules, AtSpinLimit::Record>(amounts, draw, table);
        mine.add(r, marks);
        log.add(r, marks);
        groups.add(r, marks, mine);
        if (outputs.kept()) copy_measures(r, per_unit, outputs.columns, i);
    }
}

// The sessions of one block, each kept as its balance curve; as in
// play_sessions, a session at the spin limit ends there, and so does its
// curve. A curve counts in the budget for what its vector holds and for its
// place in the array the caller copies it into.
template <class Rules, class A>
void play_curves(const SessionAmounts<A>& amounts, StoppableDraw& draw, int64_t first, int64_t end,
                 const Outputs& outputs, Totals& mine) {
    const Marks marks(amounts);
    TermLog log(mine);
    TableSlots<A> table;
    for (int64_t i = first; i < end; ++i) {
        std::vector<double>& curve = outputs.curves[i];
        SessionRecord r = play_session<Rules, AtSpinLimit::Record>(
            amounts, draw, table,
            [&curve](const A& balance) { curve.push_back(Quanta<A>::value(balance)); });
        mine.add(r, marks);
        log.add(r, marks);
        outputs.curve_budget->take(
            static_cast<int64_t>((curve.capacity() + curve.size()) * sizeof(double)));
    }
}

// A block's sessions as one function with everything inlined, and its copy
// for processors with a population-count instruction (core/inline_all.hpp).
template <class Rules, class A>
QX_INLINE_ALL void play_block(const SessionAmounts<A>& amounts, StoppableDraw& draw, int64_t first,
                              int64_t end, int64_t per_unit, const Outputs& outputs, Totals& mine) {
    play_sessions<Rules>(amounts, draw, first, end, per_unit, outputs, mine);
}

#ifdef QX_POPCNT_RUN
template <class Rules, class A>
QX_INLINE_ALL_POPCNT void play_block_popcnt(const SessionAmounts<A>& amounts, StoppableDraw& draw,
                                            int64_t first, int64_t end, int64_t per_unit,
                                            const Outputs& outputs, Totals& mine) {
    play_sessions<Rules>(amounts, draw, first, end, per_unit, outputs, mine);
}
#endif

}  // namespace blocks

template <class A, class Rules>
void SessionPool::play_blocks(Totals& mine) {
    const SessionAmounts<A> amounts = plan_.amounts<A>();
    const int64_t per_unit = plan_.quanta_per_unit();
    core::Mersenne mt;
    StoppableDraw draw{mt, {stop_}};
    [[maybe_unused]] const bool popcnt = core::has_popcnt();
    for (;;) {
        int64_t block = next_block_.fetch_add(1, std::memory_order_relaxed);
        if (block >= plan_.blocks() || stop_.load(std::memory_order_relaxed)) return;
        seed_block(mt, plan_.seed, static_cast<uint32_t>(block));
        int64_t first = block * kBlockSessions;
        int64_t end =
            first + kBlockSessions < plan_.sessions ? first + kBlockSessions : plan_.sessions;
        if (outputs_.curves != nullptr) {
            blocks::play_curves<Rules>(amounts, draw, first, end, outputs_, mine);
            done_.fetch_add(end - first, std::memory_order_relaxed);
            continue;
        }
#ifdef QX_POPCNT_RUN
        if (popcnt)
            blocks::play_block_popcnt<Rules>(amounts, draw, first, end, per_unit, outputs_, mine);
        else
#endif
            blocks::play_block<Rules>(amounts, draw, first, end, per_unit, outputs_, mine);
        done_.fetch_add(end - first, std::memory_order_relaxed);
    }
}

// Every amount type Plan::with_amount_type() may choose, with `Rules`: a
// unit that instantiates a rule set writes QX_PLAY_BLOCKS(SimulatorRules).
// One missing fails the link, as SessionPool::work() calls each one.
#define QX_PLAY_BLOCKS(Rules)                                            \
    template void SessionPool::play_blocks<core::Int53, Rules>(Totals&); \
    template void SessionPool::play_blocks<core::Cents, Rules>(Totals&); \
    template void SessionPool::play_blocks<core::Num, Rules>(Totals&)

}  // namespace qx::lab
