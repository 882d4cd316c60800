// An exact signed sum of 64-bit values, their squares or products, in 128 bits
// (two words for compilers without a 128-bit type): sums of 10**8
// sessions' amounts in cents, and their squares, do not fit in 64 bits.
#pragma once

#include "core/inline_all.hpp"

#include <cstddef>
#include <cstdint>

// The loops over a log of terms (lab/totals.hpp's TermLog) unrolled: their
// bodies are a few instructions, as many as the loop's own.
#if defined(__GNUC__) || defined(__clang__)
#define QX_UNROLL_4 _Pragma("GCC unroll 4")
#else
#define QX_UNROLL_4
#endif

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
    // Adds v[i], or a[i] * b[i], for i < n: summed apart first, in
    // registers, modulo 2**128 as the sum itself is.
    // The same for values within 2**31 of 0, at most 2**32 of them: their
    // sum fits a word, in a loop the compiler vectorizes.
    void add_each_small(const int64_t* v, size_t n) {
        int64_t sum = 0;
        QX_UNROLL_4
        for (size_t i = 0; i < n; ++i) sum += v[i];
        add(sum);
    }
    void add_each(const int64_t* v, size_t n) {
        unsigned __int128 sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += static_cast<unsigned __int128>(static_cast<__int128>(v[i]));
        sum_ += sum;
    }
    void add_each_product(const int64_t* a, const int64_t* b, size_t n) {
        unsigned __int128 sum = 0;
        QX_UNROLL_4
        for (size_t i = 0; i < n; ++i)
            sum += static_cast<unsigned __int128>(static_cast<__int128>(a[i]) * b[i]);
        sum_ += sum;
    }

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
    void add_each_small(const int64_t* v, size_t n) { add_each(v, n); }
    void add_each(const int64_t* v, size_t n) {
        for (size_t i = 0; i < n; ++i) add(v[i]);
    }
    void add_each_product(const int64_t* a, const int64_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) add_product(a[i], b[i]);
    }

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

// An exact signed sum of products of three 64-bit values (a session's profit
// cubed, or its profit times its stake squared), in 256 bits: a product takes
// up to 189 bits, and 10**12 sessions' products sum to less than 2**229.
// For the third moments, which tell how skewed each normal interval's
// sessions are.
class TripleSum {
public:
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
    // Amounts of sessions mostly stay below 2**31 quanta: the product of
    // two then fits one word, and of three stays below 2**93, so that
    // kNearAdds of them sum in one 128-bit word without a test of its
    // overflow, and go to the words after that many. A session adds eight
    // of these.
    static constexpr uint32_t kNearAdds = uint32_t{1} << 20;
#endif

    QX_HOT void add_product(int64_t a, int64_t b, int64_t c) {
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
        if (small(a) && small(b) && small(c)) {
            near_ += static_cast<__int128>(a * b) * c;
            if (--near_room_ == 0) spill();
            return;
        }
#endif
        uint64_t ab_high = 0;
        uint64_t ab_low = multiply(magnitude(a), magnitude(b), ab_high);
        uint64_t low_carry = 0, high_carry = 0;
        uint64_t words[4];
        words[0] = multiply(ab_low, magnitude(c), low_carry);
        uint64_t middle = multiply(ab_high, magnitude(c), high_carry);
        words[1] = low_carry + middle;
        words[2] = high_carry + (words[1] < middle ? 1 : 0);
        words[3] = 0;
        if (((a < 0) != (b < 0)) != (c < 0)) negate(words);
        add_words(words);
    }
    // Adds a[i] * b[i] * c[i] for i < n, n at most kEachAtMost: the small
    // products summed apart first, in registers.
    static constexpr size_t kEachAtMost = size_t{1} << 30;
    void add_each_product(const int64_t* a, const int64_t* b, const int64_t* c, size_t n) {
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
        __int128 sum = 0;  // below 2**123: n products below 2**93
        for (size_t i = 0; i < n; ++i) {
            if (small(a[i]) && small(b[i]) && small(c[i]))
                sum += static_cast<__int128>(a[i] * b[i]) * c[i];
            else
                add_product(a[i], b[i], c[i]);
        }
        add_wide(sum);
#else
        for (size_t i = 0; i < n; ++i) add_product(a[i], b[i], c[i]);
#endif
    }
    // The same for factors that are all small (all_small).
    void add_each_small_product(const int64_t* a, const int64_t* b, const int64_t* c, size_t n) {
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
        __int128 sum = 0;
        QX_UNROLL_4
        for (size_t i = 0; i < n; ++i) sum += static_cast<__int128>(a[i] * b[i]) * c[i];
        add_wide(sum);
#else
        add_each_product(a, b, c, n);
#endif
    }
    // Whether v[i] for i < n are all within 2**31 of 0, as the factors of
    // add_each_small_product must be.
    static bool all_small(const int64_t* v, size_t n) {
        uint64_t high = 0;  // a loop without a branch, which the compiler vectorizes
        QX_UNROLL_4
        for (size_t i = 0; i < n; ++i)
            high |= (static_cast<uint64_t>(v[i]) + (uint64_t{1} << 31)) >> 32;
        return high == 0;
    }
    void merge(const TripleSum& other) {
        TripleSum settled = other;
        settled.spill();
        spill();
        add_words(settled.words_);
    }

    // Word i of the sum, the lowest first: the four in two's complement.
    uint64_t word(int i) const {
        TripleSum settled = *this;
        settled.spill();
        return settled.words_[i];
    }

private:
    static bool small(int64_t v) {
        return static_cast<uint64_t>(v) + (uint64_t{1} << 31) < (uint64_t{1} << 32);
    }
    static uint64_t magnitude(int64_t v) {
        return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    }
    // x * y = high * 2**64 + the result.
    static uint64_t multiply(uint64_t x, uint64_t y, uint64_t& high) {
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
        unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
        high = static_cast<uint64_t>(product >> 64);
        return static_cast<uint64_t>(product);
#else
        uint64_t x0 = x & 0xffffffffu, x1 = x >> 32, y0 = y & 0xffffffffu, y1 = y >> 32;
        uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
        uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
        high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return (middle << 32) | (p00 & 0xffffffffu);
#endif
    }
    static void negate(uint64_t (&words)[4]) {  // two's complement of the 256 bits
        uint64_t carry = 1;
        for (uint64_t& w : words) {
            w = ~w + carry;
            carry = (carry != 0 && w == 0) ? 1 : 0;
        }
    }
    void add_words(const uint64_t (&words)[4]) {
        uint64_t carry = 0;
        for (int i = 0; i < 4; ++i) {
            uint64_t sum = words_[i] + words[i];
            uint64_t first = sum < words[i] ? 1 : 0;
            sum += carry;
            carry = first | (sum < carry ? 1 : 0);
            words_[i] = sum;
        }
    }
    // The 128-bit part into the words.
    QX_RARELY void spill() {
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
        add_wide(near_);
        near_ = 0;
        near_room_ = kNearAdds;
#endif
    }
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
    void add_wide(__int128 v) {
        auto bits = static_cast<unsigned __int128>(v);
        uint64_t sign = v < 0 ? ~uint64_t{0} : 0;
        uint64_t words[4] = {static_cast<uint64_t>(bits), static_cast<uint64_t>(bits >> 64), sign,
                             sign};
        add_words(words);
    }
#endif

    uint64_t words_[4] = {};
#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
    __int128 near_ = 0;
    uint32_t near_room_ = kNearAdds;  // adds left before the spill
#endif
};

}  // namespace qx::lab
