#include "lab/session_pool.hpp"

#include "core/inline_all.hpp"
#include "lab/session.hpp"
#include "lab/stoppable_draw.hpp"

#include <algorithm>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define QX_FORKS 1
#endif

namespace qx::lab {
namespace {

// A pool whose workers have not all ended, the interpreter that started it
// and how many of its workers are yet to end.
struct Entry {
    SessionPool* pool;
    int64_t interpreter;
    int live;
};

// An interpreter whose pools were stopped for its exit, and the thread
// ending it: the only one that may still start a pool there.
struct Closed {
    int64_t interpreter;
    std::thread::id by;
};

// Every pool with workers that may still run, across all calls, threads and
// interpreters.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;  // a pool's workers all ended, or the hold changed
    std::vector<Entry> entries;
    std::vector<Closed> closed;
    bool starts_held = false;  // hold_worker_starts()
    int starts_waiting = 0;
};

// Never destroyed: a worker may still end after static destructors ran.
// Made when the engine is loaded, before any thread can use it.
Registry* const the_registry = new Registry;

Registry& registry() { return *the_registry; }

// How many forks this process is from the one that loaded the engine.
std::atomic<uint64_t> forks{0};

#ifdef QX_FORKS
// The child of a fork has only the thread that forked: the registry, which
// lists workers the child doesn't have and may be locked by a thread it
// doesn't have, is made anew in place, without a call on the old one.
void start_afresh_in_child() {
    new (the_registry) Registry;
    forks.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] const int fork_handler = pthread_atfork(nullptr, nullptr, start_afresh_in_child);
#endif

Entry* entry_of(Registry& r, const SessionPool* pool) {
    for (Entry& e : r.entries)
        if (e.pool == pool) return &e;
    return nullptr;
}

// The pool's first worker is about to start; false when the interpreter has
// stopped its pools and the caller isn't the thread that stopped them.
bool enlist(SessionPool* pool, int64_t interpreter) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Closed& c : r.closed)
        if (c.interpreter == interpreter && c.by != std::this_thread::get_id()) return false;
    r.entries.push_back({pool, interpreter, 1});
    return true;
}

// Another worker of the pool is about to start, unless the pool is stopped
// (false) or the starts are held.
bool add_worker(SessionPool* pool, const std::atomic<bool>& stop) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.starts_held) {
        ++r.starts_waiting;
        while (r.starts_held && !stop.load(std::memory_order_relaxed))
            r.changed.wait_for(lock, std::chrono::milliseconds(10));
        --r.starts_waiting;
    }
    if (stop.load(std::memory_order_relaxed)) return false;
    ++entry_of(r, pool)->live;
    return true;
}

// A worker's very last step: after it the worker touches nothing of its
// pool. The last one takes the pool off the registry.
void worker_done(const SessionPool* pool) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Entry* e = entry_of(r, pool);
    if (--e->live > 0) return;
    *e = r.entries.back();
    r.entries.pop_back();
    r.changed.notify_all();
}

// Waits until every worker of the pool has ended.
void wait_until_ended(const SessionPool* pool) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.changed.wait(lock, [&] { return entry_of(r, pool) == nullptr; });
}

// Lets go of a thread's handle without a call on it: in the child of a
// fork the thread is not there, and its handle may name one started since.
void forget_handle(std::thread& t) noexcept {
    union Forgotten {
        std::thread t;
        Forgotten() {}
        ~Forgotten() {}
    } forgotten;
    new (&forgotten.t) std::thread(std::move(t));
}

}  // namespace
SessionPool::SessionPool(const Plan& plan, const Outputs& outputs, int threads)
    : plan_(plan), outputs_(outputs), forks_(forks.load(std::memory_order_relaxed)) {
    int64_t blocks = plan.blocks();
    thread_count_ = threads < blocks ? threads : static_cast<int>(blocks);
    if (thread_count_ < 1) thread_count_ = 1;
}

SessionPool::~SessionPool() {
    stop();
    join();
}

bool SessionPool::inherited() const { return forks_ != forks.load(std::memory_order_relaxed); }

bool SessionPool::start(int64_t interpreter) noexcept {
    forks_ = forks.load(std::memory_order_relaxed);
    try {
        threads_.reserve(static_cast<size_t>(thread_count_ - 1));
    } catch (const std::bad_alloc&) {
        failure_ = Failure::NoMemory;
        return false;
    }
    try {
        if (!enlist(this, interpreter)) {
            failure_ = Failure::Closed;
            return false;
        }
    } catch (const std::bad_alloc&) {
        failure_ = Failure::NoMemory;
        return false;
    }
    running_ = 1;
    try {
        first_ = std::thread([this] { first_worker(); });
        return true;
    } catch (const std::system_error& e) {
        failure_ = Failure::NoThread;
        start_error_ = e.code();
    } catch (const std::bad_alloc&) {
        failure_ = Failure::NoMemory;
    }
    running_ = 0;
    worker_done(this);
    return false;
}

void SessionPool::first_worker() {
    start_others();
    work();
    for (std::thread& t : threads_) {
        try {
            t.join();
        } catch (const std::exception&) {
            forget_handle(t);  // it ends on its own: the caller waits for its worker_done()
        }
    }
    worker_done(this);
}

void SessionPool::start_others() {
    for (int started = 1; started < thread_count_; ++started) {
        if (!add_worker(this, stop_)) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++running_;
        }
        auto not_started = [this](Failure f, std::error_code why) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --running_;
                if (failure_ == Failure::None) {
                    failure_ = f;
                    start_error_ = why;
                }
            }
            stop();
            worker_done(this);
        };
        try {
            threads_.emplace_back([this] {
                work();
                worker_done(this);
            });
        } catch (const std::system_error& e) {
            return not_started(Failure::NoThread, e.code());
        } catch (const std::bad_alloc&) {
            return not_started(Failure::NoMemory, {});
        }
    }
}

// A wait that fails (std::system_error, practically never) counts as not yet
// ended: the caller holds no interpreter here and must not unwind.
bool SessionPool::wait_for(std::chrono::milliseconds timeout) noexcept {
    if (inherited()) return true;  // its workers, and the lock, stayed in the parent
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        return all_ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
    } catch (const std::exception&) {
        return false;
    }
}

void SessionPool::join() noexcept {
    if (inherited()) {
        if (!first_.joinable()) return;
        for (std::thread& t : threads_) forget_handle(t);
        forget_handle(first_);
        return;
    }
    if (first_.joinable()) {
        try {
            first_.join();
        } catch (const std::exception&) {
            forget_handle(first_);
        }
    }
    wait_until_ended(this);
}

void stop_running_pools(int64_t interpreter) noexcept {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    try {
        r.closed.push_back({interpreter, std::this_thread::get_id()});
    } catch (const std::bad_alloc&) {
        // later pools start as before; the running ones stop all the same
    }
    auto running = [&r, interpreter] {
        return std::any_of(r.entries.begin(), r.entries.end(),
                           [interpreter](const Entry& e) { return e.interpreter == interpreter; });
    };
    for (Entry& e : r.entries)
        if (e.interpreter == interpreter) e.pool->shut_down();
    r.changed.wait(lock, [&] { return !running(); });
}

int hold_worker_starts(bool hold) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.starts_held = hold;
    r.changed.notify_all();
    return r.starts_waiting;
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
}

}  // namespace qx::lab
