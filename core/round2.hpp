// Two-decimal rounding with the exact semantics of Python's round(x, 2) on a
// float: the exact binary value is rounded to the nearest multiple of 0.01,
// ties to even, and the result is the double nearest to that decimal.
#pragma once

#include <cmath>
#include <cstdint>

namespace qx::core {

inline double round2(double x) {
    if (!std::isfinite(x)) return x;
    // From 2**46 up a double's spacing exceeds 0.01 by enough that the
    // nearest double to the rounded decimal is x itself.
    constexpr double kUnchangedFrom = 70368744177664.0;  // 2**46
    double ax = std::fabs(x);
    if (ax >= kUnchangedFrom) return x;
    int exponent = 0;
    double mantissa = std::frexp(ax, &exponent);  // ax = mantissa * 2**exponent
    auto m = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    int shift = 53 - exponent;  // ax = m / 2**shift exactly
    if (shift <= 0) return x;   // an integer already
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
