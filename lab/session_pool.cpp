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

}  // namespace qx::lab
