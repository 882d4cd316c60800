// An exact signed sum of 64-bit values, their squares or products, in 128 bits
// (two words for compilers without a 128-bit type): sums of 10**8
// sessions' amounts in cents, and their squares, do not fit in 64 bits.
#pragma once

#include "core/inline_all.hpp"

#include <cstdint>

namespace qx::lab {

class WideSum {
public:
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
    // One 128-bit word where the compiler has it: a session adds to four of
    // these sums, and the two-word form costs a few times as many
    // instructions. Defining QX_PORTABLE_OVERFLOW_CHECK takes the two-word
    // form, the one MSVC compiles, so that a test build covers it.
    QX_HOT void add(int64_t v) { sum_ += static_cast<unsigned __int128>(static_cast<__int128>(v)); }
    // The square as a signed product, one instruction: (2**63)**2 fits.
    QX_HOT void add_square(int64_t v) { add_product(v, v); }
    QX_HOT void add_product(int64_t a, int64_t b) {
        sum_ += static_cast<unsigned __int128>(static_cast<__int128>(a) * b);
    }
    void merge(const WideSum& other) { sum_ += other.sum_; }

    uint64_t low() const { return static_cast<uint64_t>(sum_); }
    // two's complement with low()
    uint64_t high() const { return static_cast<uint64_t>(sum_ >> 64); }

private:
    unsigned __int128 sum_ = 0;
#else
    QX_HOT void add(int64_t v) { add_words(static_cast<uint64_t>(v), v < 0 ? ~uint64_t{0} : 0); }
    // Adds v * v.
    QX_HOT void add_square(int64_t v) {
        uint64_t m = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        uint64_t lo_half = m & 0xffffffffu;
        uint64_t hi_half = m >> 32;
        uint64_t ll = lo_half * lo_half;
        uint64_t lh = lo_half * hi_half;
        uint64_t hh = hi_half * hi_half;
        // m*m = hh * 2**64 + 2 * lh * 2**32 + ll
        uint64_t cross_lo = lh << 33;
        uint64_t cross_hi = lh >> 31;
        uint64_t low = ll + cross_lo;
        uint64_t high = hh + cross_hi + (low < ll ? 1 : 0);
        add_words(low, high);
    }
    // Adds a * b.
    QX_HOT void add_product(int64_t a, int64_t b) {
        uint64_t x = a < 0 ? uint64_t{0} - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
        uint64_t y = b < 0 ? uint64_t{0} - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
        uint64_t x0 = x & 0xffffffffu, x1 = x >> 32, y0 = y & 0xffffffffu, y1 = y >> 32;
        uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
        // x*y = p11 * 2**64 + (p01 + p10) * 2**32 + p00
        uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
        uint64_t low = (middle << 32) | (p00 & 0xffffffffu);
        uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        if ((a < 0) != (b < 0)) {  // two's complement of the 128 bits
            low = ~low + 1;
            high = ~high + (low == 0 ? 1 : 0);
        }
        add_words(low, high);
    }
    void merge(const WideSum& other) { add_words(other.low_, other.high_); }

    uint64_t low() const { return low_; }
    uint64_t high() const { return high_; }  // two's complement with low()

private:
    QX_HOT void add_words(uint64_t low, uint64_t high) {
        uint64_t sum = low_ + low;
        high_ += high + (sum < low_ ? 1 : 0);
        low_ = sum;
    }

    uint64_t low_ = 0;
    uint64_t high_ = 0;
#endif
};

}  // namespace qx::lab
