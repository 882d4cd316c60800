// The module's ten public functions: enum Function names them, and one row
// each in binding order gives its enum value, the name, the C function, the
// parameters and whether the machine path plays it from the core's tables.
// Every row is checked to stand at its enum value's place; the binding, the
// signatures, the argument parsing, the interned names, the machine path's
// binding check and the parameter positions all read this table.
#pragma once

#include "strategy/geometry_functions.hpp"
#include "strategy/live_run.hpp"
#include "strategy/simulator_functions.hpp"

#include <iterator>
#include <string_view>

namespace qx::strategy {

// The public functions, in binding order: one per row of the table below.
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

inline constexpr int kMaxParameters = 11;

struct PublicFunction {
    Function function;  // the row's place
    const char* name;
    PyCFunction positional;                      // a METH_O function, or
    PyCFunctionWithKeywords keywords;            // one taking its parameters by position or keyword
    bool geometry;                               // the machine path plays it from tables
    const char* parameters[kMaxParameters + 1];  // nullptr after the last
    const char* doc;                             // the docstring after the signature
};

inline constexpr PublicFunction kPublicFunctions[] = {
    {kGetCornersBet, "get_corners_bet", get_corners_bet, nullptr, true, {"result"}, ""},
    {kGetWinningCorners, "get_winning_corners", get_winning_corners, nullptr, true, {"result"}, ""},
    {kGetWinningCornersFromList,
     "get_winning_corners_from_list",
     get_winning_corners_from_list,
     nullptr,
     true,
     {"corner_ids"},
     ""},
    {kGetSplitsBet, "get_splits_bet", get_splits_bet, nullptr, true, {"result"}, ""},
    {kGetWinningStreets,
     "get_winning_streets",
     get_winning_streets,
     nullptr,
     true,
     {"result"},
     "\n    Given a result (1\xe2\x80\x93"
     "36), returns the full street (horizontal row of 3 numbers)\n"
     "    that the number belongs to, e.g., 10 \xe2\x86\x92 [10, 11, 12].\n    "},
    {kGetWinningNumbers, "get_winning_numbers", get_winning_numbers, nullptr, true, {"result"}, ""},
    {kStrategy,
     "Quorvex_Strategy",
     nullptr,
     quorvex_strategy,
     false,
     {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
      "to_addr", "version", "liveStats"},
     ""},
    {kSimulator,
     "Quorvex_Simulator",
     nullptr,
     quorvex_simulator,
     false,
     {"base_unit", "initial_balance", "goal", "max_loss"},
     ""},
    {kPercentage,
     "Quorvex_Percentage",
     nullptr,
     quorvex_percentage,
     false,
     {"base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"},
     ""},
    {kOptimalBaseUnit,
     "Quorvex_Optimal_Base_Unit",
     nullptr,
     quorvex_optimal_base_unit,
     false,
     {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"},
     ""},
};

// True when every row stands at its enum value's place.
constexpr bool rows_in_enum_order() {
    for (int k = 0; k < kFunctionCount; ++k)
        if (kPublicFunctions[k].function != k) return false;
    return true;
}

static_assert(std::size(kPublicFunctions) == kFunctionCount, "one row per Function");
static_assert(rows_in_enum_order(), "the rows of kPublicFunctions in enum Function's order");

constexpr int parameter_count(Function f) {
    int n = 0;
    while (kPublicFunctions[f].parameters[n] != nullptr) ++n;
    return n;
}

// The position of `f`'s parameter `name`. Meant for constants
// (constexpr int k = parameter(...)): a name `f` lacks then fails to compile.
constexpr int parameter(Function f, std::string_view name) {
    for (int k = 0; k < parameter_count(f); ++k)
        if (name == kPublicFunctions[f].parameters[k]) return k;
    throw "no such parameter";
}

// The method definition of `f`, its signature made from the table.
PyMethodDef* method_def(Function f);

// The arguments of `f`, parsed as the interpreter does for a built-in with
// these parameters: `out` gets one borrowed reference per parameter.
bool parse_arguments(Function f, PyObject* args, PyObject* kwargs,
                     PyObject* (&out)[kMaxParameters]);

}  // namespace qx::strategy
