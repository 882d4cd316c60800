// Sessions played on worker threads, without the interpreter.
//
// Sessions are dealt out in blocks of 1000; block k plays on its own
// generator, seeded as random.seed(seed * 2**32 + k) seeds Python's, and
// writes its own slice of the arrays, so the results do not depend on which
// thread played which block. The caller polls wait_for() and may stop().
#pragma once

#include "core/native_ops.hpp"
#include "core/native_run.hpp"
#include "lab/seeding.hpp"
#include "lab/session.hpp"
#include "lab/totals.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::lab {

inline constexpr int64_t kBlockSessions = 1000;

struct Plan {
    core::Num base_unit, initial_balance, goal, max_loss;
    int64_t sessions = 0;
    SeedWords seed;

    // Calls f with a value of the amount type the sessions play on, the
    // simulator's own choice (core::NativeRun): machine ints when every
    // input is an int, whole hundredths when every one is a small number of
    // them, tagged values otherwise.
    template <class F>
    decltype(auto) with_amount_type(F&& f) const {
        switch (core::NativeRun(base_unit, initial_balance, goal, max_loss).kind()) {
            case core::AmountKind::Int: return f(core::Int53{});
            case core::AmountKind::Cents: return f(core::Cents{});
            case core::AmountKind::Float:
            case core::AmountKind::Mixed: break;
        }
        return f(core::Num{});
    }
    int64_t blocks() const { return (sessions + kBlockSessions - 1) / kBlockSessions; }
    int64_t quanta_per_unit() const {
        return with_amount_type([](auto a) { return Quanta<decltype(a)>::kPerUnit; });
    }

    template <class A>
    SessionRules<A> rules() const {
        return SessionRules<A>({machine<A>(base_unit), machine<A>(initial_balance),
                                machine<A>(goal), machine<A>(max_loss)});
    }
    // The rounded opening balance and the loss floor, in quanta.
    int64_t initial_quanta() const {
        return with_amount_type([this](auto a) { return rules<decltype(a)>().initial_quanta; });
    }
    int64_t floor_quanta() const {
        return with_amount_type([this](auto a) { return rules<decltype(a)>().floor_quanta; });
    }
};

// One entry per session, or all null when only the totals are kept.
struct Outputs {
    uint8_t* won = nullptr;
    double* final_balance = nullptr;
    int64_t* spins = nullptr;
    double* max_drawdown = nullptr;
    double* staked = nullptr;
    int64_t* deepest_level = nullptr;

    bool kept() const { return won != nullptr; }
};

enum class Failure { None, SpinLimit, OutOfRange, NoMemory };

class SessionPool {
public:
    SessionPool(const Plan& plan, const Outputs& outputs, int threads);
    ~SessionPool();
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    // Starts the workers; if one can't be started, those running are
    // stopped and the error is thrown.
    void start();
    // True once every worker has ended, waiting at most `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);
    // Asks the workers to end soon, between two draws.
    void stop() { stop_.store(true, std::memory_order_relaxed); }
    void join();

    int64_t sessions_done() const { return done_.load(std::memory_order_relaxed); }
    Failure failure() const { return failure_; }
    // Every worker's totals together, merged as each ends; complete after
    // join().
    const Totals& totals() const { return merged_; }

private:
    void work();
    template <class A>
    void play_blocks(Totals& mine);
    void fail(Failure f);

    const Plan& plan_;
    Outputs outputs_;
    int thread_count_;
    std::vector<std::thread> threads_;
    std::atomic<int64_t> next_block_{0};
    std::atomic<int64_t> done_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable all_ended_;
    int running_ = 0;
    Failure failure_ = Failure::None;
    Totals merged_;
};

}  // namespace qx::lab
