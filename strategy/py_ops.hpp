// The progression's values as Python objects: every operation is the one
// Python code would perform (operators, round(), `in`, list methods), and
// every geometry function is looked up in the module namespace when used.
#pragma once

#include "core/limits.hpp"
#include "core/simulation.hpp"
#include "strategy/module_cache.hpp"

namespace qx::strategy {

// Each operation works on owned Python objects. A C API call that can fail goes through
// Owned::checked, or is followed by py::raise_current, so a failure arrives as a raised Python
// error.
struct PyOps {
    using Amount = Owned;
    using Result = Owned;
    using Item = Owned;
    using Ids = Owned;
    using Numbers = Owned;
    // Every operation may run Python code: each is made where a plain Python
    // run makes it, in the same order.
    static constexpr bool kPureArithmetic = false;
    static constexpr bool kExactAmounts = false;

    static Owned integer(long long v) { return py::long_from(v); }
    // Python's own power is used, so a large exponent gives an arbitrary-size int instead of
    // overflowing; Py_None as the third argument means no modulus.
    static Owned pow2(long long exponent) {
        return Owned::checked(PyNumber_Power(integer(2).get(), integer(exponent).get(), Py_None));
    }
    static Owned add(const Owned& a, const Owned& b) {
        return Owned::checked(PyNumber_Add(a.get(), b.get()));
    }
    static Owned sub(const Owned& a, const Owned& b) {
        return Owned::checked(PyNumber_Subtract(a.get(), b.get()));
    }
    static Owned mul(const Owned& a, const Owned& b) {
        return Owned::checked(PyNumber_Multiply(a.get(), b.get()));
    }
    // strategy::round2 skips the call for exact ints and floats only while the module sees the
    // stock round; otherwise it calls round(x, 2).
    static Owned round2(const Owned& a) { return strategy::round2(a.borrow()); }
    static bool ge(const Owned& a, const Owned& b) {
        return py::compare(a.borrow(), b.borrow(), Py_GE);
    }
    static bool lt(const Owned& a, const Owned& b) {
        return py::compare(a.borrow(), b.borrow(), Py_LT);
    }
    // The test is Python's != against the cached 0, so a result type with its own __ne__ decides.
    static bool nonzero(const Owned& r) {
        return py::compare(r.borrow(), cache.zero.borrow(), Py_NE);
    }
    [[noreturn]] static void too_many_spins(long long limit) {
        py::raise_format(PyExc_RuntimeError, core::kSpinLimitMessage, limit);
    }

    // The name is looked up through the module dict and then the built-ins at every call, so a
    // function rebound in the module is the one called.
    static Owned geometry(Function f, const Owned& argument) {
        return py::call(global(cache.names.functions[f]).borrow(), argument);
    }
    static Owned corners_bet(const Owned& r) { return geometry(kGetCornersBet, r); }
    static Owned splits_bet(const Owned& r) { return geometry(kGetSplitsBet, r); }
    static Owned winning_streets(const Owned& r) { return geometry(kGetWinningStreets, r); }
    static Owned winning_corners(const Owned& r) { return geometry(kGetWinningCorners, r); }
    static Owned winning_numbers(const Owned& r) { return geometry(kGetWinningNumbers, r); }
    static Owned winning_corners_from_list(const Owned& ids) {
        return geometry(kGetWinningCornersFromList, ids);
    }

    // PySequence_List always makes a new list, so later appends and removals leave the source
    // sequence untouched.
    static Owned copy(const Owned& seq) { return Owned::checked(PySequence_List(seq.get())); }
    static Owned empty() { return Owned::checked(PyList_New(0)); }
    static long long size(const Owned& seq) {
        Py_ssize_t n = PyObject_Size(seq.get());
        if (n < 0) py::raise_current();
        return n;
    }
    static bool contains(const Owned& seq, const Owned& item) {
        int r = PySequence_Contains(seq.get(), item.get());
        if (r < 0) py::raise_current();
        return r != 0;
    }
    static void append(Owned& list, const Owned& item) {
        if (PyList_Append(list.get(), item.get()) < 0) py::raise_current();
    }
    // list.extend(more), as `list += more` does it
    static void extend(Owned& list, const Owned& more) {
        // For a list, the in-place concat extends it and returns the same list, so the result is
        // only checked for an error and then dropped.
        Owned::checked(PySequence_InPlaceConcat(list.get(), more.get()));
    }
    // for corner in held: while corner in corners: corners.remove(corner)
    static void remove_held(Owned& corners, const Owned& held) {
        Owned iterator = Owned::checked(PyObject_GetIter(held.get()));
        // PyIter_Next returns NULL both at the end and on an error. The check after the loop tells
        // the two apart. The inner loop repeats because list.remove drops only the first match:
        // corners [5, 5, 8] with held [5] becomes [8].
        while (Owned corner = Owned::steal(PyIter_Next(iterator.get()))) {
            while (contains(corners, corner))
                Owned::checked(
                    PyObject_CallMethodOneArg(corners.get(), cache.names.remove, corner.get()));
        }
        if (PyErr_Occurred()) py::raise_current();
    }
    static Owned count(const Owned& seq, const Owned& item) {
        return Owned::checked(PyObject_CallMethodOneArg(seq.get(), cache.names.count, item.get()));
    }
    // Python's +, so a new object, with both operands left unchanged.
    static Owned concat(const Owned& a, const Owned& b) { return add(a, b); }
};

// random.randint(0, 36), with `random` looked up at every draw.
struct PyDraw {
    Owned operator()() const {
        // `random` and its randint are fetched anew at every draw, so a rebound module or a
        // patched method is used, as plain Python would use it.
        Owned randint = py::getattr(global(cache.names.random).borrow(), cache.names.randint);
        return py::call(randint.borrow(), Owned::new_ref(cache.zero.borrow()),
                        Owned::new_ref(cache.thirty_six.borrow()));
    }
};

}  // namespace qx::strategy
