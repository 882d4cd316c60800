#include "strategy/amount_checks.hpp"

#include "core/round2.hpp"

#include <cmath>
#include <optional>

namespace qx::strategy {
namespace {

using core::kSmallestBaseUnit;

// isinstance(x, numbers.Number), decided on the type alone so that no
// method of x runs. A type the check fails on counts as no number.
bool is_number(Borrowed x) {
    PyObject* o = x.get();
    if (PyLong_Check(o) || PyFloat_Check(o)) return true;
    if (!state.number_type) return false;
    int r = PyObject_IsSubclass(reinterpret_cast<PyObject*>(Py_TYPE(o)), state.number_type.get());
    if (r < 0) {
        if (!py::ordinary_error_pending()) py::raise_current();
        PyErr_Clear();
        return false;
    }
    return r != 0;
}

// `a <op> b` on a number, or nothing when the number has no such order
// (a complex); that leaves the judgement to the run itself.
std::optional<bool> ordered(Borrowed a, PyObject* b, int op) {
    Owned r = Owned::steal(PyObject_RichCompare(a.get(), b, op));
    if (!r) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) py::raise_current();
        PyErr_Clear();
        return std::nullopt;
    }
    return py::truth(r.borrow());
}

bool holds(Borrowed a, PyObject* b, int op) { return ordered(a, b, op).value_or(false); }

// A number unequal to itself (NaN); callers know x is a number.
bool is_nan(Borrowed x) {
    if (PyFloat_CheckExact(x.get())) return std::isnan(PyFloat_AS_DOUBLE(x.get()));
    if (PyLong_CheckExact(x.get())) return false;
    return holds(x, x.get(), Py_NE);
}

bool is_nan_number(Borrowed x) { return is_number(x) && is_nan(x); }

bool is_infinite(Borrowed x) {
    if (PyFloat_CheckExact(x.get())) return std::isinf(PyFloat_AS_DOUBLE(x.get()));
    if (PyLong_CheckExact(x.get())) return false;
    for (double limit : {HUGE_VAL, -HUGE_VAL})
        if (holds(x, py::float_from(limit).get(), Py_EQ)) return true;
    return false;
}

[[noreturn]] void refuse(const char* message, const char* name) {
    PyErr_Format(PyExc_ValueError, message, name);
    throw py::Error{};
}

}  // namespace

void remember_number_type() {
    Owned numbers = Owned::checked(PyImport_ImportModule("numbers"));
    state.number_type.reset(Owned::checked(PyObject_GetAttrString(numbers.get(), "Number")));
}

bool refused_base_unit(Borrowed base_unit) {
    PyObject* o = base_unit.get();
    if (PyLong_CheckExact(o)) return !holds(base_unit, state.zero.get(), Py_GT);
    if (PyFloat_CheckExact(o)) return !(PyFloat_AS_DOUBLE(o) >= kSmallestBaseUnit);
    if (!is_number(base_unit)) return false;
    if (is_nan(base_unit)) return true;
    if (holds(base_unit, state.zero.get(), Py_LE)) return true;
    return holds(base_unit, py::float_from(kSmallestBaseUnit).get(), Py_LT);
}

void check_run_amounts(Borrowed base_unit, Borrowed initial_balance, Borrowed goal,
                       Borrowed max_loss) {
    if (refused_base_unit(base_unit)) {
        PyErr_Format(PyExc_ValueError, core::kSmallBaseUnitMessage, base_unit.get());
        throw py::Error{};
    }
    if (is_nan_number(initial_balance)) refuse("%s must not be NaN", "initial_balance");
    if (is_nan_number(goal)) refuse("%s must not be NaN", "goal");
    if (is_nan_number(max_loss)) refuse("%s must not be NaN", "max_loss");
}

void check_live_limits(Borrowed goal, Borrowed max_loss) {
    if (is_number(goal) && is_infinite(goal)) refuse("%s must be finite in a live run", "goal");
    if (is_number(max_loss) && is_infinite(max_loss))
        refuse("%s must be finite in a live run", "max_loss");
}

}  // namespace qx::strategy
