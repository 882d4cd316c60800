// The amounts of a session as machine values, and how they are counted.
//
// Every balance and stake is rounded to two decimals after each step, so a
// run's money is a whole number of quanta: units when every input is an int
// (the amounts then stay ints), cents otherwise. Counting in quanta keeps
// the sums exact and independent of the order they are added in.
#pragma once

#include "core/native_ops.hpp"
#include "core/native_run.hpp"

#include <cmath>
#include <cstdint>

namespace qx::lab {

template <class A>
struct Quanta;

template <>
struct Quanta<core::Int53> {
    static constexpr int64_t kPerUnit = 1;
    // What the session follows spin by spin: exact for ints.
    using Track = int64_t;
    static Track track(const core::Int53& a) { return a.i; }
    static int64_t of_track(Track t) { return t; }
    static int64_t of(const core::Int53& a) { return a.i; }
    static double value(const core::Int53& a) { return static_cast<double>(a.i); }
};

template <>
struct Quanta<core::Cents> {
    static constexpr int64_t kPerUnit = 100;
    // Whole hundredths: exact.
    using Track = int64_t;
    static Track track(const core::Cents& a) { return a.c; }
    static int64_t of_track(Track t) { return t; }
    static int64_t of(const core::Cents& a) { return a.c; }
    static double value(const core::Cents& a) { return a.rounded_double(); }
};

template <>
struct Quanta<core::Num> {
    static constexpr int64_t kPerUnit = 100;
    // Doubles on the cent grid: their differences and sums stay within a
    // tiny fraction of a cent of the exact value, which rounding removes.
    using Track = double;
    static Track track(const core::Num& a) { return a.as_double(); }
    static int64_t of_track(Track t) { return std::llround(t * 100.0); }
    static int64_t of(const core::Num& a) {
        return a.is_float ? std::llround(a.d * 100.0) : a.i * 100;
    }
    static double value(const core::Num& a) { return a.as_double(); }
};

// A parameter, checked to be exact in A, as an A.
template <class A>
A machine(const core::Num& n);
template <>
inline core::Num machine<core::Num>(const core::Num& n) {
    return n;
}
template <>
inline core::Int53 machine<core::Int53>(const core::Num& n) {
    return core::Int53{n.i};
}
template <>
inline core::Cents machine<core::Cents>(const core::Num& n) {
    int64_t cents = 0;
    core::hundredths_of(n, core::kCentsInputLimit, cents);
    return core::Cents{cents};
}

// A count of quanta as the currency amount: the double nearest to it, which
// is what round(x, 2) gives for the amount.
inline double in_units(int64_t quanta, int64_t per_unit) {
    return per_unit == 1 ? static_cast<double>(quanta)
                         : static_cast<double>(quanta) / static_cast<double>(per_unit);
}

}  // namespace qx::lab
