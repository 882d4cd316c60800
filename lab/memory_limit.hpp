// The memory a call may count on, checked before the arrays are allocated:
// the system lends untouched pages freely, and a call that needs more than
// the machine has would be ended by its out-of-memory killer once the
// workers touch them, instead of raising MemoryError.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace qx::lab {

// The machine's physical memory, or the limit of the process's control
// group (Linux) when that is lower; 0 when the system doesn't say.
int64_t machine_memory() noexcept;

// "61.2 GB" (10**9 bytes), rounded up or down to a tenth.
std::string gigabytes(int64_t bytes, bool round_up);
// "1,000,000".
std::string grouped(int64_t n);

// What the balance curves of one call hold, added by the workers as each
// curve ends. Past the limit, take() throws std::bad_alloc: the pool then
// stops as on any failed allocation, and the caller tells why.
class CurveBudget {
public:
    explicit CurveBudget(int64_t limit) : limit_(limit) {}

    void take(int64_t bytes);
    bool exceeded() const { return exceeded_.load(std::memory_order_relaxed); }
    int64_t limit() const { return limit_; }
    int64_t held() const { return held_.load(std::memory_order_relaxed); }
    int64_t curves() const { return curves_.load(std::memory_order_relaxed); }

private:
    const int64_t limit_;  // 0: none
    std::atomic<int64_t> held_{0};
    std::atomic<int64_t> curves_{0};
    std::atomic<bool> exceeded_{false};
};

}  // namespace qx::lab
