#include "strategy/amount_checks.hpp"

#include "core/limits.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace qx::strategy {
namespace {

using core::kSmallestBaseUnit;

// Taken at start-up with numbers.Number: the types whose values the checks
// read for themselves, 0.005 as each of them, and the repr slot of a class
// that writes its repr in Python.
struct ExactTypes {
    py::Kept decimal;           // decimal.Decimal
    py::Kept decimal_smallest;  // Decimal("0.005")
    py::Kept decimal_is_nan;    // Decimal.is_nan
    py::Kept decimal_is_infinite;
    py::Kept decimal_lt;          // Decimal.__lt__
    py::Kept fraction;            // fractions.Fraction, unless its value is in no slots
    py::Kept fraction_numerator;  // the slots its value is kept in
    py::Kept fraction_denominator;
    py::Kept two_hundred;  // 1 / 0.005
    reprfunc python_repr = nullptr;
};
ExactTypes exact;

// How a number is judged, decided on its type alone so that no method of
// the value runs: a subclass that redefines its comparisons or its repr is
// judged by the value it holds.
enum class Kind {
    Int,       // int and its subclasses, bool among them
    Float,     // float and its subclasses, numpy.float64 among them
    Decimal,   // compared with Decimal("0.005")
    Fraction,  // compared with Fraction(1, 200)
    Ordered,   // another number, judged by its own comparisons (numpy's, complex, Python's)
    Opaque,    // no number: not judged
};

bool is_subtype(PyObject* o, const py::Kept& type) {
    return type && PyType_IsSubtype(Py_TYPE(o), reinterpret_cast<PyTypeObject*>(type.get()));
}

// isinstance(x, numbers.Number), decided on the type alone. A type the
// check fails on counts as no number.
bool is_number(PyObject* o) {
    if (!cache.number_type) return false;
    int r = PyObject_IsSubclass(reinterpret_cast<PyObject*>(Py_TYPE(o)), cache.number_type.get());
    if (r < 0) {
        if (!py::ordinary_error_pending()) py::raise_current();
        PyErr_Clear();
        return false;
    }
    return r != 0;
}

Kind kind_of(Borrowed x) {
    PyObject* o = x.get();
    if (PyLong_Check(o)) return Kind::Int;
    if (PyFloat_Check(o)) return Kind::Float;
    if (is_subtype(o, exact.decimal)) return Kind::Decimal;
    if (is_subtype(o, exact.fraction)) return Kind::Fraction;
    return is_number(o) ? Kind::Ordered : Kind::Opaque;
}

// `a <op> b` by a's type's own comparison, or nothing when the
// number has no such order (a complex); that leaves the judgement to the
// run itself.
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

// `a <op> b` for two ints by int's own comparison, whatever a subclass says.
bool int_holds(PyObject* a, PyObject* b, int op) {
    Owned r = Owned::checked(PyLong_Type.tp_richcompare(a, b, op));
    return r.get() == Py_True;
}

// A base-class method called on x, so that a subclass's own does not run.
bool decimal_test(const py::Kept& method, PyObject* o) {
    Owned r = Owned::checked(PyObject_CallOneArg(method.get(), o));
    return r.get() == Py_True;
}

// Decimal.__lt__(x, Decimal("0.005")); a NaN never gets here (it would
// raise InvalidOperation).
bool decimal_below_smallest(PyObject* o) {
    Owned r = Owned::checked(PyObject_CallFunctionObjArgs(exact.decimal_lt.get(), o,
                                                          exact.decimal_smallest.get(), nullptr));
    return r.get() == Py_True;
}

// The numerator and denominator slots of a Fraction, read past any
// property a subclass puts in their way; nothing when they hold no ints.
std::optional<std::pair<Owned, Owned>> fraction_parts(PyObject* o) {
    Owned parts[2];
    const py::Kept* slots[2] = {&exact.fraction_numerator, &exact.fraction_denominator};
    for (int k = 0; k < 2; ++k) {
        PyObject* slot = slots[k]->get();
        parts[k] = Owned::steal(Py_TYPE(slot)->tp_descr_get(slot, o, exact.fraction.get()));
        if (!parts[k]) {
            if (!py::ordinary_error_pending()) py::raise_current();
            PyErr_Clear();
            return std::nullopt;
        }
        if (!PyLong_Check(parts[k].get())) return std::nullopt;
    }
    return std::make_pair(std::move(parts[0]), std::move(parts[1]));
}

// numerator / denominator < 1 / 200, for either sign of the denominator
// (a Fraction made without normalising may have a negative one). One
// that holds no ints is left to the run.
bool fraction_below_smallest(PyObject* o) {
    auto parts = fraction_parts(o);
    if (!parts) return false;
    const auto& [numerator, denominator] = *parts;
    if (int_holds(denominator.get(), cache.zero.get(), Py_EQ)) return true;
    Owned scaled = Owned::checked(
        PyLong_Type.tp_as_number->nb_multiply(numerator.get(), exact.two_hundred.get()));
    bool positive = int_holds(denominator.get(), cache.zero.get(), Py_GT);
    return int_holds(scaled.get(), denominator.get(), positive ? Py_LT : Py_GT);
}

// A number unequal to itself (NaN).
bool is_nan(Kind kind, Borrowed x) {
    switch (kind) {
        case Kind::Float: return std::isnan(PyFloat_AS_DOUBLE(x.get()));
        case Kind::Decimal: return decimal_test(exact.decimal_is_nan, x.get());
        case Kind::Ordered: return holds(x, x.get(), Py_NE);
        default: return false;
    }
}

bool is_infinite(Kind kind, Borrowed x) {
    switch (kind) {
        case Kind::Float: return std::isinf(PyFloat_AS_DOUBLE(x.get()));
        case Kind::Decimal: return decimal_test(exact.decimal_is_infinite, x.get());
        case Kind::Ordered:
            for (double limit : {HUGE_VAL, -HUGE_VAL})
                if (holds(x, py::float_from(limit).get(), Py_EQ)) return true;
            return false;
        default: return false;
    }
}

bool is_nan_number(Borrowed x) { return is_nan(kind_of(x), x); }

bool is_infinite_number(Borrowed x) { return is_infinite(kind_of(x), x); }

bool refused(Kind kind, Borrowed base_unit) {
    PyObject* o = base_unit.get();
    switch (kind) {
        case Kind::Int: return !int_holds(o, cache.zero.get(), Py_GT);
        case Kind::Float: return !(PyFloat_AS_DOUBLE(o) >= kSmallestBaseUnit);
        case Kind::Decimal: return is_nan(kind, base_unit) || decimal_below_smallest(o);
        case Kind::Fraction: return fraction_below_smallest(o);
        case Kind::Ordered:
            return is_nan(kind, base_unit) || holds(base_unit, cache.zero.get(), Py_LE) ||
                   holds(base_unit, py::float_from(kSmallestBaseUnit).get(), Py_LT);
        case Kind::Opaque: return false;
    }
    return false;
}

// What the refusal shows of x: x itself where its type's repr is compiled,
// otherwise the value it holds as its base class (the subclass's repr is
// Python code, which the checks never run).
Owned shown(Kind kind, Borrowed x) {
    PyObject* o = x.get();
    reprfunc repr = Py_TYPE(o)->tp_repr;
    if (repr && repr != exact.python_repr) return Owned::new_ref(x);
    switch (kind) {
        case Kind::Int: return Owned::checked(PyLong_Type.tp_as_number->nb_int(o));
        case Kind::Float: return py::float_from(PyFloat_AS_DOUBLE(o));
        case Kind::Decimal: return Owned::checked(PyObject_CallOneArg(exact.decimal.get(), o));
        case Kind::Fraction:
            if (auto parts = fraction_parts(o))
                return Owned::checked(PyObject_CallFunctionObjArgs(
                    exact.fraction.get(), parts->first.get(), parts->second.get(), nullptr));
            break;
        default: break;
    }
    return Owned::checked(PyBaseObject_Type.tp_repr(o));
}

[[noreturn]] void refuse(const char* message, const char* name) {
    py::raise_format(PyExc_ValueError, message, name);
}

// A class whose repr is Python code: its slot is what every such class has
// in its place.
void remember_python_slots() {
    Owned namespace_ = Owned::checked(Py_BuildValue("{sO}", "__repr__", Py_None));
    Owned probe = Owned::checked(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type),
                                                       "s()O", "probe", namespace_.get()));
    auto* type = reinterpret_cast<PyTypeObject*>(probe.get());
    exact.python_repr = type->tp_repr;
}

// The slots a Fraction keeps its value in. A Fraction that keeps it
// elsewhere is not judged by its value, only as any other number is.
void remember_fraction_slots(Owned& fraction) {
    exact.fraction.reset();
    Owned parts[2];
    const char* names[2] = {"_numerator", "_denominator"};
    for (int k = 0; k < 2; ++k) {
        parts[k] = Owned::steal(PyObject_GetAttrString(fraction.get(), names[k]));
        if (!parts[k]) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::raise_current();
            PyErr_Clear();
            return;
        }
        if (!PyObject_TypeCheck(parts[k].get(), &PyMemberDescr_Type)) return;
    }
    exact.fraction_numerator.reset(std::move(parts[0]));
    exact.fraction_denominator.reset(std::move(parts[1]));
    exact.fraction.reset(std::move(fraction));
}

}  // namespace

void remember_number_type() {
    Owned numbers = Owned::checked(PyImport_ImportModule("numbers"));
    cache.number_type.reset(py::attr(numbers.borrow(), "Number"));

    Owned decimal = py::attr(Owned::checked(PyImport_ImportModule("decimal")).borrow(), "Decimal");
    Owned fraction =
        py::attr(Owned::checked(PyImport_ImportModule("fractions")).borrow(), "Fraction");
    if (!PyType_Check(decimal.get()) || !PyType_Check(fraction.get())) {
        PyErr_SetString(PyExc_ImportError, "decimal.Decimal or fractions.Fraction is no type");
        throw py::Error{};
    }
    exact.decimal_smallest.reset(
        Owned::checked(PyObject_CallFunction(decimal.get(), "s", "0.005")));
    exact.decimal_is_nan.reset(py::attr(decimal.borrow(), "is_nan"));
    exact.decimal_is_infinite.reset(py::attr(decimal.borrow(), "is_infinite"));
    exact.decimal_lt.reset(py::attr(decimal.borrow(), "__lt__"));
    remember_fraction_slots(fraction);
    exact.two_hundred.reset(py::long_from(200));
    remember_python_slots();
    exact.decimal.reset(std::move(decimal));
}

bool refused_base_unit(Borrowed base_unit) { return refused(kind_of(base_unit), base_unit); }

void check_run_amounts(Borrowed base_unit, Borrowed initial_balance, Borrowed goal,
                       Borrowed max_loss) {
    Kind kind = kind_of(base_unit);
    if (refused(kind, base_unit)) {
        Owned value = shown(kind, base_unit);
        py::raise_format(PyExc_ValueError, core::kSmallBaseUnitMessage, value.get());
    }
    if (is_nan_number(initial_balance)) refuse("%s must not be NaN", "initial_balance");
    if (is_nan_number(goal)) refuse("%s must not be NaN", "goal");
    if (is_nan_number(max_loss)) refuse("%s must not be NaN", "max_loss");
}

void check_live_limits(Borrowed goal, Borrowed max_loss) {
    if (is_infinite_number(goal)) refuse("%s must be finite in a live run", "goal");
    if (is_infinite_number(max_loss)) refuse("%s must be finite in a live run", "max_loss");
}

}  // namespace qx::strategy
