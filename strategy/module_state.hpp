// What the Quorvex module keeps between calls: the objects it looks up
// once at start-up (interned names, its own functions, the stock random
// machinery it recognises), and late-bound access to its namespace.
#pragma once

#include "quorvex/pyref.hpp"
#include "strategy/public_functions.hpp"

namespace qx::strategy {

using py::Borrowed;
using py::Owned;

// Interned names, made once and kept for the life of the process.
struct Names {
    PyObject* functions[kFunctionCount];  // the public names, in binding order
    PyObject* Spinwright;
    PyObject* Trendpane;
    PyObject* random;
    PyObject* randint;
    PyObject* time;
    PyObject* tk;
    PyObject* simpledialog;
    PyObject* datetime;
    PyObject* test;
    PyObject* count;
    PyObject* remove;
    PyObject* dunder_dict;
    PyObject* randrange;
    PyObject* randbelow;
    PyObject* getrandbits;
    PyObject* print;
    PyObject* round;
    PyObject* max;
    PyObject* int_;
    PyObject* index;
    PyObject* get_base_units;
};

// Every reference here is set by a start-up that then succeeded; a failed
// start-up drops them all (reset), so a later import begins from nothing.
struct ModuleState {
    py::Kept dict;      // the module's namespace
    py::Kept builtins;  // the namespace its __builtins__ gave at start-up
    Names names{};
    py::Kept functions[kFunctionCount];  // our own function objects

    // Small constants reused on every call.
    py::Kept zero;        // 0
    py::Kept zero_text;   // "0"
    py::Kept thirty_six;  // 36
    py::Kept two_digits;  // 2, the ndigits of round(x, 2)
    py::Kept from_addr;   // sender of the report e-mail

    // The stock built-ins the machine path stands in for.
    py::Kept stock_round;
    py::Kept stock_int;
    py::Kept number_type;  // numbers.Number, which the amount checks judge by

    // The stock generator: random.Random and the methods randint(0, 36)
    // goes through, and _random.Random's state accessors.
    py::Kept random_class;
    py::Kept stock_randint;
    py::Kept stock_randrange;
    py::Kept stock_randbelow;
    py::Kept stock_getrandbits;
    py::Kept base_getstate;
    py::Kept base_setstate;

    void reset() noexcept;
};

extern ModuleState state;

// A module-level name as a function of the module sees it: the namespace
// first, then the module's builtins; NameError when neither has it.
Owned global(PyObject* name);

// True when the module-level name of `f` is still bound to our own function.
bool bound_to_own(Function f);

// True when the module's `round` and `int` are still the stock built-ins.
bool builtins_are_stock();

// True when the module's `int` is still the stock type.
bool int_is_stock();

// print(text), with `print` looked up as module code would (the namespace,
// then builtins), so it follows a patched print and sys.stdout.
void print(Borrowed text);

// round(x, 2), with `round` looked up as module code would
Owned round2(Borrowed x);

// int(x), with `int` looked up as module code would
Owned to_int(Borrowed x);

}  // namespace qx::strategy
