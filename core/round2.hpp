// Two-decimal rounding with the exact semantics of Python's round(x, 2) on a
// float: the exact binary value is rounded to the nearest multiple of 0.01,
// ties to even, and the result is the double nearest to that decimal.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qx::core {

inline double round2(double x) {
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    int biased = static_cast<int>((bits >> 52) & 0x7ff);
    // NaN and the infinities are returned as they are; from 2**46 up a
    // double's spacing exceeds 0.01 by enough that the double nearest to
    // the rounded decimal is x itself.
    if (biased >= 1023 + 46) return x;
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int shift = 0;  // |x| = m / 2**shift exactly
    if (biased == 0) {
        shift = 1074;
    } else {
        m |= uint64_t{1} << 52;
        shift = 1075 - biased;
    }
    uint64_t hundredfold = m * 100;  // < 2**60
    uint64_t q = 0;
    if (shift < 64) {
        q = hundredfold >> shift;
        uint64_t rest = hundredfold & ((uint64_t{1} << shift) - 1);
        uint64_t half = uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    // q < 2**53, so both operands are exact and the division rounds once.
    return std::copysign(static_cast<double>(q) / 100.0, x);
}

}  // namespace qx::core
