// Table geometry on any Python object. Exact ints and floats are answered
// from the constant tables; everything else goes through the same steps
// with the object's own comparisons, arithmetic and int() conversion.
#include "strategy/geometry_functions.hpp"

#include "core/geometry.hpp"
#include "strategy/module_cache.hpp"

#include <cmath>

namespace qx::strategy {
namespace {

using core::SmallList;

Owned int_list(const SmallList& items) {
    Owned list = Owned::checked(PyList_New(items.size));
    for (int k = 0; k < items.size; ++k)
        PyList_SET_ITEM(list.get(), k, py::long_from(items[k]).release());
    return list;
}

Owned empty_list() { return Owned::checked(PyList_New(0)); }

bool equals(Borrowed a, long long b) { return py::compare(a, py::long_from(b).borrow(), Py_EQ); }

// int(x), or an empty reference when the conversion raised an Exception:
// such a result names no number. KeyboardInterrupt, SystemExit and the
// other BaseExceptions go on to the caller.
Owned int_or_nothing(Borrowed x) {
    try {
        return to_int(x);
    } catch (const py::Error&) {
        if (!py::ordinary_error_pending()) throw;
        PyErr_Clear();
        return {};
    }
}

// The number 1..36 that a Python int names, or 0 when it names none.
int number_of(Borrowed value) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) py::raise_current();
    return (overflow == 0 && v >= 1 && v <= 36) ? static_cast<int>(v) : 0;
}

enum class Arithmetic { Int, Float, Generic };

// The row for a result n from 4 to 33: the entries below n come from
// subtracting from the argument, and n, where the row has it, is the
// argument itself.
Owned corners_row(Borrowed result, int n, Arithmetic arithmetic) {
    struct Form {
        int below;
        int offsets[3];
        bool ends_with_n;
    };
    static constexpr Form kForms[3] = {
        {2, {4, 1, 0}, false},  // n = 3m:     [n-4, n-1]
        {1, {3, 0, 0}, true},   // n = 3m + 1: [n-3, n]
        {3, {4, 3, 1}, true},   // n = 3m + 2: [n-4, n-3, n-1, n]
    };
    const Form& form = kForms[n % 3];
    Owned list = Owned::checked(PyList_New(form.below + (form.ends_with_n ? 1 : 0)));
    for (int k = 0; k < form.below; ++k) {
        int offset = form.offsets[k];
        Owned entry;
        switch (arithmetic) {
            case Arithmetic::Int: entry = py::long_from(n - offset); break;
            case Arithmetic::Float:
                entry = py::float_from(PyFloat_AS_DOUBLE(result.get()) - offset);
                break;
            case Arithmetic::Generic:
                entry =
                    Owned::checked(PyNumber_Subtract(result.get(), py::long_from(offset).get()));
                break;
        }
        PyList_SET_ITEM(list.get(), k, entry.release());
    }
    if (form.ends_with_n) PyList_SET_ITEM(list.get(), form.below, Owned::new_ref(result).release());
    return list;
}

bool is_edge(int n) { return n <= 3 || n >= 34; }

Owned corners_bet(Borrowed result) {
    PyObject* r = result.get();
    if (PyLong_CheckExact(r)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(r, &overflow);
        if (overflow != 0 || v < 0 || v > 36) return Owned::new_ref(Py_None);
        int n = static_cast<int>(v);
        if (is_edge(n)) return int_list(core::kCornersBet[n]);
        return corners_row(result, n, Arithmetic::Int);
    }
    if (PyFloat_CheckExact(r)) {
        double d = PyFloat_AS_DOUBLE(r);
        if (!(d >= 0.0 && d <= 36.0) || d != std::floor(d)) return Owned::new_ref(Py_None);
        int n = static_cast<int>(d);
        if (is_edge(n)) return int_list(core::kCornersBet[n]);
        return corners_row(result, n, Arithmetic::Float);
    }
    // The order in which the values are tried decides for objects that
    // equal several of them.
    for (int n = 0; n <= 3; ++n)
        if (equals(result, n)) return int_list(core::kCornersBet[n]);
    for (int first : {5, 4, 6})
        for (int n = first; n <= first + 27; n += 3)
            if (equals(result, n)) return corners_row(result, n, Arithmetic::Generic);
    for (int n : {36, 35, 34})
        if (equals(result, n)) return int_list(core::kCornersBet[n]);
    return Owned::new_ref(Py_None);
}

Owned winning_corners(Borrowed result) {
    PyObject* r = result.get();
    bool stock = int_is_stock();  // else int() must be called as the argument's own
    if (stock && PyLong_CheckExact(r)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(r, &overflow);
        if (overflow == 0 && v >= 0 && v <= 36) return int_list(core::kWinningCorners[v]);
        return empty_list();
    }
    if (stock && PyFloat_CheckExact(r)) {
        double d = PyFloat_AS_DOUBLE(r);
        if (d == 0.0) return int_list(core::kWinningCorners[0]);
        double whole = std::trunc(d);  // NaN and the infinities fail int()
        if (whole >= 1.0 && whole <= 36.0) return int_list(core::kWinningCorners[int(whole)]);
        return empty_list();
    }
    if (py::compare(result, cache.zero.borrow(), Py_EQ) ||
        py::compare(result, cache.zero_text.borrow(), Py_EQ))
        return int_list(core::kWinningCorners[0]);
    Owned value = int_or_nothing(result);
    if (!value) return empty_list();
    // 0 here means out of range, not zero: zero was answered above.
    if (int n = number_of(value.borrow())) return int_list(core::kWinningCorners[n]);
    return empty_list();
}

Owned winning_corners_from_list(Borrowed corner_ids) {
    Owned iterator = Owned::checked(PyObject_GetIter(corner_ids.get()));
    Owned out = empty_list();
    uint64_t taken = 0;
    bool stock = int_is_stock();
    while (Owned item = Owned::steal(PyIter_Next(iterator.get()))) {
        Owned value = stock && PyLong_CheckExact(item.get()) ? item : int_or_nothing(item.borrow());
        if (!value) continue;
        int overflow = 0;
        long long id = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
        if (id == -1 && PyErr_Occurred()) py::raise_current();
        if (overflow != 0 || !core::is_corner_id(id) || (taken >> id & 1u)) continue;
        taken |= uint64_t{1} << id;
        for (int v : core::corner_numbers(static_cast<int>(id)))
            if (PyList_Append(out.get(), py::long_from(v).get()) < 0) py::raise_current();
    }
    if (PyErr_Occurred()) py::raise_current();
    return out;
}

Owned splits_bet(Borrowed result) {
    PyObject* r = result.get();
    if (PyLong_CheckExact(r)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(r, &overflow);
        if (overflow == 0 && v > -(1LL << 62) && v < (1LL << 62)) {
            if (v == 0) return py::long_from(0);
            long long shifted = v - 1;
            long long floor_third = shifted >= 0 ? shifted / 3 : -((-shifted + 2) / 3);
            return py::long_from(floor_third + 1);
        }
    }
    if (!py::compare(result, cache.zero.borrow(), Py_NE)) return py::long_from(0);
    Owned one = py::long_from(1);
    Owned shifted = Owned::checked(PyNumber_Subtract(r, one.get()));
    Owned third = Owned::checked(PyNumber_FloorDivide(shifted.get(), py::long_from(3).get()));
    return Owned::checked(PyNumber_Add(third.get(), one.get()));
}

Owned winning_streets(Borrowed result) {
    Owned value;
    bool stock = int_is_stock();
    if (stock && PyLong_CheckExact(result.get())) {
        value = Owned::new_ref(result);
    } else if (stock && PyFloat_CheckExact(result.get())) {
        double whole = std::trunc(PyFloat_AS_DOUBLE(result.get()));
        int n = (whole >= 1.0 && whole <= 36.0) ? int(whole) : 0;
        return int_list(core::kWinningStreets[n]);
    } else {
        value = int_or_nothing(result);
        if (!value) return empty_list();
    }
    return int_list(core::kWinningStreets[number_of(value.borrow())]);
}

Owned winning_numbers(Borrowed result) {
    Owned streets = py::call(global(cache.names.functions[kGetWinningStreets]).borrow(), result);
    Owned corners = py::call(global(cache.names.functions[kGetWinningCorners]).borrow(), result);
    return Owned::checked(PyNumber_Add(streets.get(), corners.get()));
}

template <Owned (*F)(Borrowed)>
PyObject* entry(PyObject* argument) {
    return py::boundary([&] { return F(Borrowed(argument)); });
}

}  // namespace

PyObject* get_corners_bet(PyObject*, PyObject* result) { return entry<corners_bet>(result); }
PyObject* get_winning_corners(PyObject*, PyObject* result) {
    return entry<winning_corners>(result);
}
PyObject* get_winning_corners_from_list(PyObject*, PyObject* ids) {
    return entry<winning_corners_from_list>(ids);
}
PyObject* get_splits_bet(PyObject*, PyObject* result) { return entry<splits_bet>(result); }
PyObject* get_winning_streets(PyObject*, PyObject* result) {
    return entry<winning_streets>(result);
}
PyObject* get_winning_numbers(PyObject*, PyObject* result) {
    return entry<winning_numbers>(result);
}

}  // namespace qx::strategy
