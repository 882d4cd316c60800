// Machine-number values and constant-table geometry for the progression,
// with Python's numeric rules: an int stays an int, any float operand makes
// a float, and every int stays within +-2**53 so that mixing it with a float
// and comparing it with one are exact. An int result outside that range
// throws OutOfRange; the caller then replays the run with Python objects.
#pragma once

#include "core/geometry.hpp"
#include "core/round2.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace qx::core {

struct OutOfRange {};
struct SpinLimitReached {};

inline constexpr int64_t kExactIntLimit = int64_t{1} << 53;

struct Num {
    int64_t i = 0;
    double d = 0.0;
    bool is_float = false;

    static Num of_int(int64_t v) {
        if (v > kExactIntLimit || v < -kExactIntLimit) throw OutOfRange{};
        Num n;
        n.i = v;
        return n;
    }
    static Num of_float(double v) {
        Num n;
        n.d = v;
        n.is_float = true;
        return n;
    }
    double as_double() const { return is_float ? d : static_cast<double>(i); }
};

inline Num operator+(const Num& a, const Num& b) {
    if (a.is_float || b.is_float) return Num::of_float(a.as_double() + b.as_double());
    return Num::of_int(a.i + b.i);  // both within 2**53: no int64 overflow
}

inline Num operator-(const Num& a, const Num& b) {
    if (a.is_float || b.is_float) return Num::of_float(a.as_double() - b.as_double());
    return Num::of_int(a.i - b.i);
}

inline Num operator*(const Num& a, const Num& b) {
    if (a.is_float || b.is_float) return Num::of_float(a.as_double() * b.as_double());
    // Both factors are within 2**53, so a product beyond 2**63 shows up here.
    int64_t product = 0;
#if defined(__GNUC__) || defined(__clang__)
    if (__builtin_mul_overflow(a.i, b.i, &product)) throw OutOfRange{};
#else
    if (a.i != 0 && std::llabs(b.i) > INT64_MAX / std::llabs(a.i)) throw OutOfRange{};
    product = a.i * b.i;
#endif
    return Num::of_int(product);
}

inline bool operator>=(const Num& a, const Num& b) {
    if (a.is_float || b.is_float) return a.as_double() >= b.as_double();
    return a.i >= b.i;
}

inline bool operator<(const Num& a, const Num& b) {
    if (a.is_float || b.is_float) return a.as_double() < b.as_double();
    return a.i < b.i;
}

inline Num round2(const Num& a) { return a.is_float ? Num::of_float(round2(a.d)) : a; }

// A list of corner ids or row indices: at most 23 distinct corners.
struct IdList {
    int size = 0;
    std::array<int8_t, 24> items{};
    bool contains(int v) const {
        for (int k = 0; k < size; ++k)
            if (items[k] == v) return true;
        return false;
    }
    void push(int v) { items[size++] = static_cast<int8_t>(v); }
};

// A list of numbers 0..36 where only membership and counts matter: kept as
// the count of each number.
struct NumberCounts {
    std::array<uint8_t, kNumbers> count{};
};

struct NativeOps {
    using Amount = Num;
    using Result = int;
    using Item = int;
    using Ids = IdList;
    using Numbers = NumberCounts;

    static Num integer(long long v) { return Num::of_int(v); }
    static Num pow2(long long e) {
        if (e < 0 || e > 52) throw OutOfRange{};
        return Num::of_int(int64_t{1} << e);
    }
    static Num add(const Num& a, const Num& b) { return a + b; }
    static Num mul(const Num& a, const Num& b) { return a * b; }
    static Num round2(const Num& a) { return qx::core::round2(a); }
    static Num sub(const Num& a, const Num& b) { return a - b; }
    static bool ge(const Num& a, const Num& b) { return a >= b; }
    static bool lt(const Num& a, const Num& b) { return a < b; }

    [[noreturn]] static void too_many_spins(long long) { throw SpinLimitReached{}; }

    static bool nonzero(int r) { return r != 0; }

    static IdList corners_bet(int r) {
        IdList out;
        const SmallList& ids = kCornersBet[r];
        for (int k = 0; k < ids.size; ++k) out.push(ids[k]);
        return out;
    }
    static int splits_bet(int r) { return qx::core::splits_bet(r); }
    static NumberCounts counts_of(const SmallList& list) {
        NumberCounts out;
        for (int k = 0; k < list.size; ++k) ++out.count[list[k]];
        return out;
    }
    static NumberCounts winning_streets(int r) { return counts_of(kWinningStreets[r]); }
    static NumberCounts winning_corners(int r) { return counts_of(kWinningCorners[r]); }
    static NumberCounts winning_numbers(int r) {
        return concat(winning_streets(r), winning_corners(r));
    }
    static NumberCounts winning_corners_from_list(const IdList& ids) {
        NumberCounts out;
        uint64_t taken = 0;
        for (int k = 0; k < ids.size; ++k) {
            int id = ids.items[k];
            if (!is_corner_id(id) || (taken >> id & 1u)) continue;
            taken |= uint64_t{1} << id;
            for (int v : corner_numbers(id)) ++out.count[v];
        }
        return out;
    }

    static IdList copy(const IdList& ids) { return ids; }
    static IdList empty() { return {}; }
    static long long size(const IdList& ids) { return ids.size; }
    static bool contains(const IdList& ids, int v) { return ids.contains(v); }
    static void append(IdList& ids, int v) { ids.push(v); }
    static void extend(IdList& ids, const IdList& more) {
        for (int k = 0; k < more.size; ++k) ids.push(more.items[k]);
    }
    // Drops from `corners` every id that `held` already has.
    static void remove_held(IdList& corners, const IdList& held) {
        IdList kept;
        for (int k = 0; k < corners.size; ++k)
            if (!held.contains(corners.items[k])) kept.push(corners.items[k]);
        corners = kept;
    }

    static bool contains(const NumberCounts& numbers, int r) { return numbers.count[r] != 0; }
    static Num count(const NumberCounts& numbers, int r) { return Num::of_int(numbers.count[r]); }
    static NumberCounts concat(const NumberCounts& a, const NumberCounts& b) {
        NumberCounts out;
        for (int k = 0; k < kNumbers; ++k) out.count[k] = static_cast<uint8_t>(a.count[k] + b.count[k]);
        return out;
    }
};

}  // namespace qx::core
