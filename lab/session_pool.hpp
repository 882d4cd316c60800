// Sessions played on worker threads, without the interpreter.
//
// Sessions are dealt out in blocks of 1000; block k plays on its own
// generator, seeded as random.seed(seed * 2**32 + k) seeds Python's, and
// writes its own slice of the arrays, so the results do not depend on which
// thread played which block. The caller polls wait_for() and may stop().
#pragma once

#include "core/native_ops.hpp"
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

    bool all_int() const {
        return !base_unit.is_float && !initial_balance.is_float && !goal.is_float &&
               !max_loss.is_float;
    }
    int64_t blocks() const { return (sessions + kBlockSessions - 1) / kBlockSessions; }
    int64_t quanta_per_unit() const { return all_int() ? 1 : 100; }

    template <class A>
    SessionRules<A> rules() const {
        return SessionRules<A>({machine<A>(base_unit), machine<A>(initial_balance),
                                machine<A>(goal), machine<A>(max_loss)});
    }
    // The rounded opening balance and the loss floor, in quanta.
    int64_t initial_quanta() const {
        return all_int() ? rules<core::Int53>().initial_quanta : rules<core::Num>().initial_quanta;
    }
    int64_t floor_quanta() const {
        return all_int() ? rules<core::Int53>().floor_quanta : rules<core::Num>().floor_quanta;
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
