/*
 * Rejects run amounts that would keep a run from ever ending. base_unit must compare greater than
 * the module's zero, and none of the four amounts may be NaN. NaN is found without any ordering
 * comparison: floats are tested directly, ints pass at once, and other numbers are tested by
 * comparing them unequal to themselves.
 */
#include "strategy/run_parameters.hpp"

namespace qx::strategy {
namespace {

bool is_nan(Borrowed x) {
    if (PyFloat_CheckExact(x.get()))
        return PyFloat_AS_DOUBLE(x.get()) != PyFloat_AS_DOUBLE(x.get());
    if (PyLong_CheckExact(x.get())) return false;
    return py::compare(x, x, Py_NE);  // NaN is the value unequal to itself
}

void refuse_nan(Borrowed x, const char* name) {
    if (is_nan(x)) {
        PyErr_Format(PyExc_ValueError, "%s must not be NaN", name);
        throw py::Error{};
    }
}

}  // namespace

bool is_positive(Borrowed base_unit) {
    // NaN is ruled out before the ordering comparison, so a NaN base unit gives false here and
    // never depends on how its type orders against zero.
    return !is_nan(base_unit) && py::compare(base_unit, Borrowed(state.zero), Py_GT);
}

void check_run_amounts(Borrowed base_unit, Borrowed initial_balance, Borrowed goal,
                       Borrowed max_loss) {
    if (!is_positive(base_unit)) {
        PyErr_Format(PyExc_ValueError, "base_unit must be a number greater than 0, not %R",
                     base_unit.get());
        throw py::Error{};
    }
    refuse_nan(initial_balance, "initial_balance");
    refuse_nan(goal, "goal");
    refuse_nan(max_loss, "max_loss");
}

}  // namespace qx::strategy
