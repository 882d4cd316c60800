// Machine-number amounts for the progression, with Python's numeric rules:
// an int stays an int, any float operand makes a float, and every int
// stays within +-2**53 so that mixing it with a float and comparing it with
// one are exact. An int result outside that range throws OutOfRange; the
// caller then replays the run with Python objects.
#pragma once

#include "core/round2.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace qx::core {

struct OutOfRange {};

inline constexpr int64_t kExactIntLimit = int64_t{1} << 53;

inline int64_t exact_int(int64_t v) {
    if (v > kExactIntLimit || v < -kExactIntLimit) throw OutOfRange{};
    return v;
}

// a * b for two ints within 2**53, or OutOfRange. Defining
// QX_PORTABLE_OVERFLOW_CHECK takes the portable branch, the one MSVC
// compiles, on any compiler, so that a test build covers it.
inline int64_t exact_product(int64_t a, int64_t b) {
    int64_t product = 0;
#if (defined(__GNUC__) || defined(__clang__)) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
    if (__builtin_mul_overflow(a, b, &product)) throw OutOfRange{};
#else
    if (a != 0 && std::llabs(b) > INT64_MAX / std::llabs(a)) throw OutOfRange{};
    product = a * b;
#endif
    return exact_int(product);
}

// An int or a float, tagged as which, with every operation checked: the
// amount for inputs that no narrower type below takes (AmountKind::Num).
struct Num {
    int64_t i = 0;
    double d = 0.0;
    bool is_float = false;

    static Num of_int(int64_t v) {
        Num n;
        n.i = exact_int(v);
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

// An amount known to be an int, for runs whose inputs are all ints: every
// value then stays an int, so the type need not be tracked. Its operations
// check nothing: NativeRun takes it only for inputs small enough that no
// value of the run can leave +-2**53 (see its input limits).
struct Int53 {
    int64_t i = 0;

    static Int53 of_int(int64_t v) { return Int53{v}; }
};

inline Int53 operator+(Int53 a, Int53 b) { return Int53{a.i + b.i}; }
inline Int53 operator-(Int53 a, Int53 b) { return Int53{a.i - b.i}; }
inline Int53 operator*(Int53 a, Int53 b) { return Int53{a.i * b.i}; }
inline bool operator>=(Int53 a, Int53 b) { return a.i >= b.i; }
inline bool operator<(Int53 a, Int53 b) { return a.i < b.i; }
inline Int53 round2(Int53 a) { return a; }

// An amount known to be a float once the first stake is paid, for runs
// whose base unit is a float: every stake, cost and credit is then a
// float, and the only ints left are small table counts and factors and the
// balance and its bounds as given. Python turns an int operand into the
// same double before a mixed operation, and those ints are exact as
// doubles, so double arithmetic gives Python's values. The caller checks
// that the bounds computed from int inputs stay within 2**53.
struct Float64 {
    double d = 0.0;

    static Float64 of_int(int64_t v) { return Float64{static_cast<double>(v)}; }
};

inline Float64 operator+(Float64 a, Float64 b) { return Float64{a.d + b.d}; }
inline Float64 operator-(Float64 a, Float64 b) { return Float64{a.d - b.d}; }
inline Float64 operator*(Float64 a, Float64 b) { return Float64{a.d * b.d}; }
inline bool operator>=(Float64 a, Float64 b) { return a.d >= b.d; }
inline bool operator<(Float64 a, Float64 b) { return a.d < b.d; }
inline Float64 round2(Float64 a) { return Float64{round2(a.d)}; }

// An amount in exact hundredths, for runs whose inputs are all doubles
// nearest to some k / 100 (every int is) and small: then every amount the
// rules compute is, in exact decimal arithmetic, a whole number of
// hundredths, and Python's double for it lies within 2**-14 of that
// decimal as long as it stays within kLimit (below 2**34 units). So
// rounding to two places gives back the decimal, and the run can be played
// on whole hundredths without rounding anything. Comparisons between
// rounded amounts agree too (the double nearest to k / 100 grows with k);
// those with the run's bounds, which are not rounded, are settled in
// RunBounds below. The operations check nothing: NativeRun takes this type
// only for inputs small enough that no value of the run can leave kLimit.
struct Cents {
    int64_t c = 0;  // hundredths

    static constexpr int64_t kLimit = int64_t{1} << 40;

    static Cents of_int(int64_t v) { return Cents{v * 100}; }
    // The double Python holds for a rounded amount: the one nearest to c / 100.
    double rounded_double() const { return static_cast<double>(c) / 100.0; }
};

inline Cents operator+(Cents a, Cents b) { return Cents{a.c + b.c}; }
inline Cents operator-(Cents a, Cents b) { return Cents{a.c - b.c}; }
inline bool operator>=(Cents a, Cents b) { return a.c >= b.c; }
inline bool operator<(Cents a, Cents b) { return a.c < b.c; }
inline Cents round2(Cents a) { return a; }

// A whole number of units in a run on Cents: the counts, factors and powers
// of two the rules multiply by (they multiply by nothing else), which then
// need no division by 100.
struct Whole {
    int64_t v = 0;

    static Whole of_int(int64_t v) { return Whole{v}; }
    operator Cents() const { return Cents{v * 100}; }  // NOLINT: a Whole is an amount
};

inline Whole operator*(Whole a, Whole b) { return Whole{a.v * b.v}; }
inline Cents operator*(Whole a, Cents b) { return Cents{a.v * b.c}; }
inline Cents operator*(Cents a, Whole b) { return Cents{a.c * b.v}; }

// The type of the rules' ints in a run on A.
template <class A>
struct WholeOf {
    using type = A;
};
template <>
struct WholeOf<Cents> {
    using type = Whole;
};

// A run's loss floor and target. The generic form compares the amounts;
// the one for Cents keeps the doubles Python computes for the bounds and
// falls back to them when the hundredths are equal, where a double one
// step off the decimal decides.
template <class A>
struct RunBounds {
    A floor, target;

    RunBounds(const A& initial_balance, const A& goal, const A& max_loss)
        : floor(initial_balance - max_loss), target(initial_balance + goal) {}
    // balance >= floor + stake
    bool covers(const A& balance, const A& stake) const { return balance >= floor + stake; }
    bool below_target(const A& balance) const { return balance < target; }
    bool reached(const A& balance) const { return balance >= target; }
};

template <>
struct RunBounds<Cents> {
    Cents floor, target;
    double floor_double, target_double;

    RunBounds(Cents initial_balance, Cents goal, Cents max_loss)
        : floor(initial_balance - max_loss),
          target(initial_balance + goal),
          floor_double(initial_balance.rounded_double() - max_loss.rounded_double()),
          target_double(initial_balance.rounded_double() + goal.rounded_double()) {}
    bool covers(Cents balance, Cents stake) const {
        int64_t margin = balance.c - (floor.c + stake.c);
        if (margin != 0) return margin > 0;
        return balance.rounded_double() >= floor_double + stake.rounded_double();
    }
    bool below_target(Cents balance) const {
        if (balance.c != target.c) return balance.c < target.c;
        return balance.rounded_double() < target_double;
    }
    bool reached(Cents balance) const { return !below_target(balance); }
};

// The hundredths of an amount that qualifies for Cents: an int, or the
// double nearest to k / 100, with |k| at most `limit`.
inline bool hundredths_of(const Num& x, int64_t limit, int64_t& cents) {
    if (!x.is_float) {
        if (x.i > limit / 100 || x.i < -(limit / 100)) return false;
        cents = x.i * 100;
        return true;
    }
    if (!(std::fabs(x.d) <= static_cast<double>(limit) / 100.0)) return false;  // NaN too
    // round(x, 2) leaves x as it is, down to the sign of a zero
    double r = round2(x.d);
    if (r != x.d || std::signbit(r) != std::signbit(x.d)) return false;
    cents = std::llround(x.d * 100.0);  // within 2**-12 of k
    return cents <= limit && cents >= -limit;
}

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
    return Num::of_int(exact_product(a.i, b.i));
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

// Amount types whose sums and products are exact and which rounding leaves
// alone, so that the order in which amounts are added does not matter.
template <class A>
struct is_exact_amount : std::false_type {};
template <>
struct is_exact_amount<Int53> : std::true_type {};
template <>
struct is_exact_amount<Cents> : std::true_type {};

}  // namespace qx::core
