// Sessions played on worker threads, without the interpreter.
//
// Sessions are dealt out in blocks of 1000; block k plays on its own
// generator, seeded as random.seed(seed * 2**32 + k) seeds Python's, and
// writes its own slice of the arrays, so the results do not depend on which
// thread played which block. The caller polls wait_for() and may stop().
// The first worker starts the others, so that the caller holds nothing
// while they start, and starts no more once the pool is stopped.
//
// The workers never outlive their interpreter: when it has run its exit
// handlers, stop_running_pools() stops its pools and waits until their
// workers are done with the memory of the calls that started them, which
// the system may take away from a thread it ends (a daemon thread on
// Windows ends without unwinding). Other interpreters' pools go on.
//
// A process forked while a pool runs has none of its workers: there the
// pool fails with Failure::Forked, and the registry of pools starts empty.
#pragma once

#include "core/native_ops.hpp"
#include "core/native_run.hpp"
#include "lab/measures.hpp"
#include "lab/memory_limit.hpp"
#include "lab/rule_sets.hpp"
#include "lab/seeding.hpp"
#include "lab/session.hpp"
#include "lab/totals.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qx::lab {

inline constexpr int64_t kBlockSessions = 1000;

struct Plan {
    core::Num base_unit, initial_balance, goal, max_loss;
    int64_t sessions = 0;
    SeedWords seed;
    // The table's maximum for the chips of one spin, when it stops the
    // sessions that need more.
    bool has_table_max = false;
    double table_max = 0.0;
    // Whose rules the sessions play by (lab/rule_sets.hpp).
    RuleSet rule_set = 0;

    // Calls f with a value of the rule set's type (SimulatorRules or
    // LiveRules), TableLimited when there is a table maximum.
    template <class F>
    decltype(auto) with_rules(F&& f) const {
        return with_rule_set(rule_set, [this, &f](auto rules) {
            if (has_table_max) return f(TableLimited<decltype(rules)>{});
            return f(rules);
        });
    }

    // Calls f with a value of the amount type the sessions play on, the
    // simulator's own choice (core::NativeRun): machine ints when every
    // input is an int, whole hundredths when every one is a small number of
    // them, Num values otherwise.
    template <class F>
    decltype(auto) with_amount_type(F&& f) const {
        switch (core::NativeRun(base_unit, initial_balance, goal, max_loss).kind()) {
            case core::AmountKind::Int: return f(core::Int53{});
            case core::AmountKind::Cents: return f(core::Cents{});
            case core::AmountKind::Float:
            case core::AmountKind::Num: break;
        }
        return f(core::Num{});
    }
    int64_t blocks() const { return (sessions + kBlockSessions - 1) / kBlockSessions; }
    int64_t quanta_per_unit() const {
        return with_amount_type([](auto a) { return Quanta<decltype(a)>::kPerUnit; });
    }

    template <class A>
    SessionAmounts<A> amounts() const {
        SessionAmounts<A> r({machine<A>(base_unit), machine<A>(initial_balance), machine<A>(goal),
                             machine<A>(max_loss)});
        r.table_max_quanta = table_max_quanta();
        return r;
    }
    // The rounded opening balance and the loss floor, in quanta.
    int64_t initial_quanta() const {
        return with_amount_type([this](auto a) { return amounts<decltype(a)>().initial_quanta; });
    }
    int64_t floor_quanta() const {
        return with_amount_type([this](auto a) { return amounts<decltype(a)>().floor_quanta; });
    }
    // The most quanta the chips of one spin may have without being above
    // the table's maximum: the largest count whose amount, as the double
    // nearest it, is not above the maximum.
    int64_t table_max_quanta() const {
        if (!has_table_max) return std::numeric_limits<int64_t>::max();
        const int64_t per_unit = quanta_per_unit();
        auto amount = [per_unit](int64_t q) {
            return per_unit == 1 ? static_cast<double>(q)
                                 : static_cast<double>(q) / static_cast<double>(per_unit);
        };
        auto q = static_cast<int64_t>(std::floor(table_max * static_cast<double>(per_unit)));
        while (amount(q + 1) <= table_max) ++q;
        while (q > 0 && amount(q) > table_max) --q;
        return q;
    }
    int64_t target_quanta() const {
        return with_amount_type([this](auto a) { return amounts<decltype(a)>().target_quanta; });
    }
};

struct Outputs {
    // One array per measure (lab/measures.hpp), an entry per session in
    // each, or all null when only the totals are kept.
    Columns columns{};
    // When set, one balance curve per session instead: the balance after
    // the opening and after each spin; each ended curve is added to the
    // budget.
    std::vector<double>* curves = nullptr;
    CurveBudget* curve_budget = nullptr;

    bool kept() const { return std::get<0>(columns) != nullptr; }
};

// Closed: the interpreter had stopped its pools (it is exiting) and the
// caller is not the thread that stopped them. NoThread: a worker could not
// start (start_error() says why). Shutdown: stopped by the interpreter's
// exit. Forked: started in the process this one was forked from, which
// has its workers.
enum class Failure { None, SpinLimit, OutOfRange, NoMemory, NoThread, Closed, Shutdown, Forked };

class SessionPool {
public:
    SessionPool(const Plan& plan, const Outputs& outputs, int threads);
    ~SessionPool();
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    // Starts the first worker for the calling interpreter, whose id is
    // `interpreter`; false when it can't, with failure() saying why. A
    // worker that can't be started later stops the pool.
    bool start(int64_t interpreter) noexcept;
    // True once every worker has ended, waiting at most `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) noexcept;
    // Asks the workers to end soon, between two draws.
    void stop() { stop_.store(true, std::memory_order_relaxed); }
    // Stops the pool as its interpreter's exit does: it fails with Shutdown.
    void shut_down() {
        shut_down_.store(true, std::memory_order_relaxed);
        stop();
    }
    void join() noexcept;

    int64_t sessions_done() const { return done_.load(std::memory_order_relaxed); }
    Failure failure() const {
        if (inherited()) return Failure::Forked;
        return shut_down_.load(std::memory_order_relaxed) ? Failure::Shutdown : failure_;
    }
    std::error_code start_error() const { return start_error_; }
    // Every worker's totals together, merged as each ends; complete after
    // join().
    const Totals& totals() const { return merged_; }

private:
    void first_worker();
    void start_others();
    void work();
    // Defined in lab/play_blocks.hpp, instantiated by lab/play_blocks_*.cpp.
    template <class A, class Rules>
    void play_blocks(Totals& mine);
    void fail(Failure f);
    bool inherited() const;

    const Plan& plan_;
    Outputs outputs_;
    int thread_count_;
    std::thread first_;                 // joined by the caller
    std::vector<std::thread> threads_;  // the others, started and joined by the first
    uint64_t forks_;                    // of this process when the pool started
    std::atomic<int64_t> next_block_{0};
    std::atomic<int64_t> done_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> shut_down_{false};
    std::mutex mutex_;
    std::condition_variable all_ended_;
    int running_ = 0;
    Failure failure_ = Failure::None;
    std::error_code start_error_;
    Totals merged_;
};

// Stops the running pools of the interpreter whose id is `interpreter` and
// waits until all their workers are done; later pools of that interpreter
// start only on the calling thread, which is ending it. For the
// interpreter's exit; call it without holding the interpreter.
void stop_running_pools(int64_t interpreter) noexcept;

// For tests: while held, a pool waits before it starts each worker after
// the first, until the starts are released or the pool is stopped. Returns
// how many starts are waiting.
int hold_worker_starts(bool hold);

}  // namespace qx::lab
