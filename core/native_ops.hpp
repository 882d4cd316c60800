// The progression's operations on machine values: the amounts of
// machine_amounts.hpp and the bit-set geometry of bit_sets.hpp.
#pragma once

#include "core/bit_sets.hpp"
#include "core/machine_amounts.hpp"

namespace qx::core {

struct SpinLimitReached {};

// The progression's operations on machine values; A is Num, or Int53 when
// every input is an int, Cents when every input is a small whole number of
// hundredths, Float64 when the base unit is a float.
template <class A>
struct NativeOps {
    using Amount = A;
    // Operations have no side effects, so a value may be computed once.
    static constexpr bool kPureArithmetic = true;
    static constexpr bool kExactAmounts = is_exact_amount<A>::value;
    using Result = int;
    using Item = int;
    using Ids = IdSet;
    using Numbers = Coverage;
    using Bounds = RunBounds<A>;

    using Int = typename WholeOf<A>::type;

    static Int integer(long long v) { return Int::of_int(v); }
    static Int pow2(long long e) {
        if (e < 0 || e > 52) throw OutOfRange{};
        return Int::of_int(int64_t{1} << e);
    }
    static A add(const A& a, const A& b) { return a + b; }
    static A sub(const A& a, const A& b) { return a - b; }
    template <class X, class Y>
    static auto mul(const X& a, const Y& b) {
        return a * b;
    }
    static A round2(const A& a) { return qx::core::round2(a); }
    static bool ge(const A& a, const A& b) { return a >= b; }
    static bool lt(const A& a, const A& b) { return a < b; }
    [[noreturn]] static void too_many_spins(long long) { throw SpinLimitReached{}; }

    static bool nonzero(int r) { return r != 0; }

    static IdSet corners_bet(int r) { return {kCornerIdSets[r]}; }
    static int splits_bet(int r) { return qx::core::splits_bet(r); }
    static Coverage winning_streets(int r) { return {kRowNumbers[r], 0}; }
    static Coverage winning_corners(int r) { return {0, kSquaresAround[r]}; }
    static Coverage winning_numbers(int r) { return {kRowNumbers[r], kSquaresAround[r]}; }
    static Coverage winning_corners_from_list(const IdSet& ids) { return {0, ids.bits}; }

    static IdSet copy(const IdSet& ids) { return ids; }
    static IdSet empty() { return {}; }
    static long long size(const IdSet& ids) { return popcount(ids.bits); }
    static bool contains(const IdSet& ids, int v) { return (ids.bits & bit(v)) != 0; }
    static void append(IdSet& ids, int v) { ids.bits |= bit(v); }
    static void extend(IdSet& ids, const IdSet& more) { ids.bits |= more.bits; }
    static void remove_held(IdSet& corners, const IdSet& held) { corners.bits &= ~held.bits; }

    static bool contains(const Coverage& c, int r) {
        return ((c.row_numbers & bit(r)) | (c.corner_ids & kCoveringCorners[r])) != 0;
    }
    // How many of the rows and corners held cover r.
    static long long hits(const Coverage& c, int r) {
        return static_cast<long long>((c.row_numbers >> r) & 1) +
               popcount(c.corner_ids & kCoveringCorners[r]);
    }
    static Int count(const Coverage& c, int r) { return Int::of_int(hits(c, r)); }
    static Coverage concat(const Coverage& a, const Coverage& b) {
        return {a.row_numbers | b.row_numbers, a.corner_ids | b.corner_ids};
    }
};

}  // namespace qx::core
