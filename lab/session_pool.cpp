#include "lab/session_pool.hpp"

#include "core/inline_all.hpp"
#include "lab/session.hpp"
#include "lab/stoppable_draw.hpp"

#include <new>

namespace qx::lab {
namespace {

// The sessions of one block.
template <class A>
inline void play_sessions(const SessionRules<A>& rules, StoppableDraw& draw, int64_t first,
                          int64_t end, int64_t per_unit, const Outputs& outputs, Totals& mine) {
    for (int64_t i = first; i < end; ++i) {
        SessionRecord r = play_session(rules, draw);
        mine.add(r, rules.floor_quanta, rules.initial_quanta);
        if (outputs.kept()) {
            outputs.won[i] = r.won ? 1 : 0;
            outputs.final_balance[i] = in_units(r.final_balance, per_unit);
            outputs.spins[i] = r.spins;
            outputs.max_drawdown[i] = in_units(r.max_drawdown, per_unit);
            outputs.staked[i] = in_units(r.staked, per_unit);
            outputs.deepest_level[i] = r.deepest_level;
        }
    }
}

// A block's sessions as one function with everything inlined, and its copy
// for processors with a population-count instruction (core/inline_all.hpp).
template <class A>
QX_INLINE_ALL void play_block(const SessionRules<A>& rules, StoppableDraw& draw, int64_t first,
                              int64_t end, int64_t per_unit, const Outputs& outputs, Totals& mine) {
    play_sessions(rules, draw, first, end, per_unit, outputs, mine);
}

#ifdef QX_POPCNT_RUN
template <class A>
QX_INLINE_ALL_POPCNT void play_block_popcnt(const SessionRules<A>& rules, StoppableDraw& draw,
                                            int64_t first, int64_t end, int64_t per_unit,
                                            const Outputs& outputs, Totals& mine) {
    play_sessions(rules, draw, first, end, per_unit, outputs, mine);
}
#endif

}  // namespace
SessionPool::SessionPool(const Plan& plan, const Outputs& outputs, int threads)
    : plan_(plan), outputs_(outputs) {
    int64_t blocks = plan.blocks();
    thread_count_ = threads < blocks ? threads : static_cast<int>(blocks);
    if (thread_count_ < 1) thread_count_ = 1;
}

SessionPool::~SessionPool() {
    stop();
    join();
}

void SessionPool::start() {
    threads_.reserve(thread_count_);
    try {
        for (int started = 0; started < thread_count_; ++started) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++running_;
            }
            try {
                threads_.emplace_back([this] { work(); });
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                --running_;
                throw;
            }
        }
    } catch (...) {
        stop();
        join();
        throw;
    }
}

bool SessionPool::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return all_ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void SessionPool::join() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void SessionPool::fail(Failure f) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_ == Failure::None) failure_ = f;
    }
    stop();
}

void SessionPool::work() {
    // Each worker counts on its own, in memory no other thread writes.
    Totals mine;
    try {
        plan_.with_amount_type([&](auto a) { play_blocks<decltype(a)>(mine); });
    } catch (const Stopped&) {
    } catch (const core::SpinLimitReached&) {
        fail(Failure::SpinLimit);
    } catch (const core::OutOfRange&) {
        fail(Failure::OutOfRange);
    } catch (const std::bad_alloc&) {
        fail(Failure::NoMemory);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        merged_.merge(mine);
    } catch (const std::bad_alloc&) {
        if (failure_ == Failure::None) failure_ = Failure::NoMemory;
    }
    if (--running_ == 0) all_ended_.notify_all();
}

template <class A>
void SessionPool::play_blocks(Totals& mine) {
    const SessionRules<A> rules = plan_.rules<A>();
    const int64_t per_unit = plan_.quanta_per_unit();
    core::Mersenne mt;
    StoppableDraw draw{mt, stop_};
    [[maybe_unused]] const bool popcnt = core::has_popcnt();
    for (;;) {
        int64_t block = next_block_.fetch_add(1, std::memory_order_relaxed);
        if (block >= plan_.blocks() || stop_.load(std::memory_order_relaxed)) return;
        seed_block(mt, plan_.seed, static_cast<uint32_t>(block));
        int64_t first = block * kBlockSessions;
        int64_t end =
            first + kBlockSessions < plan_.sessions ? first + kBlockSessions : plan_.sessions;
#ifdef QX_POPCNT_RUN
        if (popcnt)
            play_block_popcnt(rules, draw, first, end, per_unit, outputs_, mine);
        else
#endif
            play_block(rules, draw, first, end, per_unit, outputs_, mine);
        done_.fetch_add(end - first, std::memory_order_relaxed);
    }
}

}  // namespace qx::lab
