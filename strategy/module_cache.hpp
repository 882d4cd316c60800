// What the Quorvex module keeps between calls: the objects it looks up
// once at start-up (interned names, its own functions, the stock random
// machinery it recognises), and late-bound access to its namespace.
#pragma once

#include "quorvex/pyref.hpp"
#include "strategy/public_functions.hpp"

namespace qx::strategy {

using py::Borrowed;
using py::Owned;

// Interned names, made once and kept for the life of the process: each
// X(field, text) below is a field of Names, which start-up interns.
#define QX_INTERNED_NAMES(X)        \
    X(Spinwright, "Spinwright")     \
    X(Trendpane, "Trendpane")       \
    X(random, "random")             \
    X(randint, "randint")           \
    X(time, "time")                 \
    X(tk, "tk")                     \
    X(simpledialog, "simpledialog") \
    X(datetime, "datetime")         \
    X(test, "test")                 \
    X(count, "count")               \
    X(remove, "remove")             \
    X(dunder_dict, "__dict__")      \
    X(randrange, "randrange")       \
    X(randbelow, "_randbelow")      \
    X(getrandbits, "getrandbits")   \
    X(print, "print")               \
    X(round, "round")               \
    X(max, "max")                   \
    X(int_, "int")                  \
    X(index, "index")               \
    X(get_base_units, "get_base_units")

struct Names {
    PyObject* functions[kFunctionCount];  // the public names, in binding order
#define QX_NAME_FIELD(field, text) PyObject* field;
    QX_INTERNED_NAMES(QX_NAME_FIELD)
#undef QX_NAME_FIELD
};

// Every reference a start-up takes, set only by one that then succeeded.
struct ModuleReferences {
    py::Kept dict;                       // the module's namespace
    py::Kept builtins;                   // the namespace its __builtins__ gave at start-up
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
};

// A failed start-up drops every reference (reset), so a later import
// begins from nothing; the interned names stay.
struct ModuleCache : ModuleReferences {
    Names names{};

    void reset() noexcept { static_cast<ModuleReferences&>(*this) = ModuleReferences{}; }
};

extern ModuleCache cache;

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
