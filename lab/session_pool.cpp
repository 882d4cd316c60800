#include "lab/session_pool.hpp"

#include "core/inline_all.hpp"
#include "lab/session.hpp"
#include "lab/stoppable_draw.hpp"
#include "quorvex/forced_unwind.hpp"

#include <algorithm>
#include <new>

namespace qx::lab {
namespace {

// Every pool with workers that may still run, across all calls and threads.
struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<SessionPool*> pools;
    int live_workers = 0;
    bool closed = false;
};

// Never destroyed: a worker may still end after static destructors ran.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void forget(SessionPool* pool) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.pools.erase(std::remove(r.pools.begin(), r.pools.end(), pool), r.pools.end());
}

// A worker's very last step: after it the worker touches nothing of its pool.
void worker_done() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (--r.live_workers == 0) r.idle.notify_all();
}

// The sessions of one block.
// A session that reaches the spin limit is recorded as unfinished, and
// the block goes on from the next draw.
template <class Rules, class A>
QX_HOT void play_sessions(const SessionRules<A>& rules, StoppableDraw& draw, int64_t first,
                          int64_t end, int64_t per_unit, const Outputs& outputs, Totals& mine) {
    const Marks marks{rules.floor_quanta, rules.initial_quanta, rules.table_max_quanta};
    GroupSums groups;
    TableSlots<A> table;
    for (int64_t i = first; i < end; ++i) {
        SessionRecord r = play_session<Rules, AtSpinLimit::Record>(rules, draw, table);
        mine.add(r, marks);
        groups.add(r.final_balance - rules.initial_quanta, mine);
        if (outputs.kept()) copy_measures(r, per_unit, outputs.columns, i);
    }
}

// The sessions of one block, each kept as its balance curve; as in
// play_sessions, a session at the spin limit ends there, and so does its
// curve. A curve counts in the budget for what its vector holds and for its
// place in the array the caller copies it into.
template <class Rules, class A>
void play_curves(const SessionRules<A>& rules, StoppableDraw& draw, int64_t first, int64_t end,
                 const Outputs& outputs, Totals& mine) {
    const Marks marks{rules.floor_quanta, rules.initial_quanta, rules.table_max_quanta};
    TableSlots<A> table;
    for (int64_t i = first; i < end; ++i) {
        std::vector<double>& curve = outputs.curves[i];
        SessionRecord r = play_session<Rules, AtSpinLimit::Record>(
            rules, draw, table,
            [&curve](const A& balance) { curve.push_back(Quanta<A>::value(balance)); });
        mine.add(r, marks);
        outputs.curve_budget->take(
            static_cast<int64_t>((curve.capacity() + curve.size()) * sizeof(double)));
    }
}

// A block's sessions as one function with everything inlined, and its copy
// for processors with a population-count instruction (core/inline_all.hpp).
template <class Rules, class A>
QX_INLINE_ALL void play_block(const SessionRules<A>& rules, StoppableDraw& draw, int64_t first,
                              int64_t end, int64_t per_unit, const Outputs& outputs, Totals& mine) {
    play_sessions<Rules>(rules, draw, first, end, per_unit, outputs, mine);
}

#ifdef QX_POPCNT_RUN
template <class Rules, class A>
QX_INLINE_ALL_POPCNT void play_block_popcnt(const SessionRules<A>& rules, StoppableDraw& draw,
                                            int64_t first, int64_t end, int64_t per_unit,
                                            const Outputs& outputs, Totals& mine) {
    play_sessions<Rules>(rules, draw, first, end, per_unit, outputs, mine);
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
    forget(this);
}

QX_CATCHES_FORCED_UNWIND void SessionPool::start(bool even_when_closed) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.closed && !even_when_closed) throw PoolsClosed{};
        r.pools.push_back(this);
    }
    threads_.reserve(thread_count_);
    try {
        for (int started = 0; started < thread_count_; ++started) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++running_;
            }
            {
                std::lock_guard<std::mutex> lock(r.mutex);
                ++r.live_workers;
            }
            try {
                threads_.emplace_back([this] { work(); });
            }
            QX_PASS_FORCED_UNWIND
            catch (...) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    --running_;
                }
                worker_done();
                throw;
            }
        }
    }
    QX_PASS_FORCED_UNWIND
    catch (...) {
        stop();
        join();
        throw;
    }
}

// A wait that fails (std::system_error, practically never) counts as not yet
// ended: the caller holds no interpreter here and must not unwind.
bool SessionPool::wait_for(std::chrono::milliseconds timeout) noexcept {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        return all_ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
    } catch (const std::exception&) {
        return false;
    }
}

void SessionPool::join() noexcept {
    for (auto& t : threads_) {
        try {
            if (t.joinable()) t.join();
        } catch (const std::exception&) {
            t.detach();  // its worker has ended or will: it touches nothing after worker_done()
        }
    }
    threads_.clear();
}

void stop_running_pools() noexcept {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.closed = true;
    for (SessionPool* pool : r.pools) {
        pool->shut_down_.store(true, std::memory_order_relaxed);
        pool->stop();
    }
    r.idle.wait(lock, [&r] { return r.live_workers == 0; });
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
        plan_.with_amount_type([&](auto a) {
            plan_.with_rules([&](auto r) { play_blocks<decltype(a), decltype(r)>(mine); });
        });
    } catch (const Stopped&) {
    } catch (const core::SpinLimitReached&) {
        fail(Failure::SpinLimit);
    } catch (const core::OutOfRange&) {
        fail(Failure::OutOfRange);
    } catch (const std::bad_alloc&) {
        fail(Failure::NoMemory);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            merged_.merge(mine);
        } catch (const std::bad_alloc&) {
            if (failure_ == Failure::None) failure_ = Failure::NoMemory;
        }
        if (--running_ == 0) all_ended_.notify_all();
    }
    worker_done();
}

template <class A, class Rules>
void SessionPool::play_blocks(Totals& mine) {
    const SessionRules<A> rules = plan_.rules<A>();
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
            play_curves<Rules>(rules, draw, first, end, outputs_, mine);
            done_.fetch_add(end - first, std::memory_order_relaxed);
            continue;
        }
#ifdef QX_POPCNT_RUN
        if (popcnt)
            play_block_popcnt<Rules>(rules, draw, first, end, per_unit, outputs_, mine);
        else
#endif
            play_block<Rules>(rules, draw, first, end, per_unit, outputs_, mine);
        done_.fetch_add(end - first, std::memory_order_relaxed);
    }
}

}  // namespace qx::lab
