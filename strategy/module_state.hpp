// What the Quorvex module keeps between calls: the objects it looks up
// once at start-up (interned names, its own functions, the stock random
// machinery it recognises), and late-bound access to its namespace.
#pragma once

#include "quorvex/pyref.hpp"

namespace qx::strategy {

using py::Borrowed;
using py::Owned;

// The public functions, in binding order.
enum Function : int {
    kGetCornersBet,
    kGetWinningCorners,
    kGetWinningCornersFromList,
    kGetSplitsBet,
    kGetWinningStreets,
    kGetWinningNumbers,
    kStrategy,
    kSimulator,
    kPercentage,
    kOptimalBaseUnit,
    kFunctionCount
};

struct Names {
    PyObject* get_corners_bet;
    PyObject* get_winning_corners;
    PyObject* get_winning_corners_from_list;
    PyObject* get_splits_bet;
    PyObject* get_winning_streets;
    PyObject* get_winning_numbers;
    PyObject* Quorvex_Simulator;
    PyObject* Quorvex_Percentage;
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
};

struct ModuleState {
    PyObject* dict = nullptr;  // the module's namespace (owned)
    Names names{};
    PyObject* functions[kFunctionCount] = {};  // our own function objects

    // Small constants reused on every call.
    PyObject* zero = nullptr;       // 0
    PyObject* zero_text = nullptr;  // "0"
    PyObject* thirty_six = nullptr;
    PyObject* builtin_round = nullptr;
    PyObject* two_digits = nullptr;  // 2, the ndigits of round(x, 2)
    PyObject* from_addr = nullptr;   // sender of the report e-mail

    // The stock generator: random.Random and the methods randint(0, 36)
    // goes through, and _random.Random's state accessors.
    PyObject* random_class = nullptr;
    PyObject* stock_randint = nullptr;
    PyObject* stock_randrange = nullptr;
    PyObject* stock_randbelow = nullptr;
    PyObject* stock_getrandbits = nullptr;
    PyObject* base_getstate = nullptr;
    PyObject* base_setstate = nullptr;
};

extern ModuleState state;

// A module-level name as Python code in the module sees it: the namespace
// first, then builtins; NameError when neither has it.
Owned global(PyObject* name);

// True when the module-level `name` is still bound to our own function.
bool bound_to_own(PyObject* name, Function f);

// print(text), with `print` looked up as module code would (the namespace,
// then builtins), so it follows a patched print and sys.stdout.
void print(Borrowed text);

// round(x, 2)
Owned round2(Borrowed x);

}  // namespace qx::strategy
