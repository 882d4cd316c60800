#include "strategy/public_functions.hpp"

#include "strategy/geometry_functions.hpp"
#include "strategy/live_run.hpp"
#include "strategy/simulator_functions.hpp"

#include <string>

namespace qx::strategy {

#define QX_KEYWORDS(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

const PublicFunction kPublicFunctions[kFunctionCount] = {
    {"get_corners_bet", get_corners_bet, true, {"result"}, ""},
    {"get_winning_corners", get_winning_corners, true, {"result"}, ""},
    {"get_winning_corners_from_list", get_winning_corners_from_list, true, {"corner_ids"}, ""},
    {"get_splits_bet", get_splits_bet, true, {"result"}, ""},
    {"get_winning_streets",
     get_winning_streets,
     true,
     {"result"},
     "\n    Given a result (1\xe2\x80\x93"
     "36), returns the full street (horizontal row of 3 numbers)\n"
     "    that the number belongs to, e.g., 10 \xe2\x86\x92 [10, 11, 12].\n    "},
    {"get_winning_numbers", get_winning_numbers, true, {"result"}, ""},
    {"Quorvex_Strategy",
     QX_KEYWORDS(quorvex_strategy),
     false,
     {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
      "to_addr", "version", "liveStats"},
     ""},
    {"Quorvex_Simulator",
     QX_KEYWORDS(quorvex_simulator),
     false,
     {"base_unit", "initial_balance", "goal", "max_loss"},
     ""},
    {"Quorvex_Percentage",
     QX_KEYWORDS(quorvex_percentage),
     false,
     {"base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"},
     ""},
    {"Quorvex_Optimal_Base_Unit",
     QX_KEYWORDS(quorvex_optimal_base_unit),
     false,
     {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"},
     ""},
};

namespace {

int parameter_count(Function f) {
    int n = 0;
    while (kPublicFunctions[f].parameters[n] != nullptr) ++n;
    return n;
}

// "name($module, /, a, b)\n--\n\n" or, positional only, "name($module, a, /)".
std::string signature_doc(Function f) {
    const PublicFunction& row = kPublicFunctions[f];
    std::string doc = std::string(row.name) + "($module, ";
    if (!row.positional_only) doc += "/, ";
    for (int k = 0; k < parameter_count(f); ++k) {
        if (k > 0) doc += ", ";
        doc += row.parameters[k];
    }
    if (row.positional_only) doc += ", /";
    return doc + ")\n--\n\n" + row.doc;
}

}  // namespace

PyMethodDef* method_def(Function f) {
    static std::string docs[kFunctionCount];
    static PyMethodDef defs[kFunctionCount];
    if (docs[f].empty()) {
        docs[f] = signature_doc(f);
        const PublicFunction& row = kPublicFunctions[f];
        defs[f] = {row.name, row.implementation,
                   row.positional_only ? METH_O : METH_VARARGS | METH_KEYWORDS, docs[f].c_str()};
    }
    return &defs[f];
}

bool parse_arguments(Function f, PyObject* args, PyObject* kwargs,
                     PyObject* (&out)[kMaxParameters]) {
    static std::string formats[kFunctionCount];
    std::string& format = formats[f];
    if (format.empty())
        format = std::string(parameter_count(f), 'O') + ":" + kPublicFunctions[f].name;
    // The format names as many objects as the function has parameters;
    // the parser ignores the pointers after those.
    return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(),
                                       const_cast<char**>(kPublicFunctions[f].parameters), &out[0],
                                       &out[1], &out[2], &out[3], &out[4], &out[5], &out[6],
                                       &out[7], &out[8], &out[9], &out[10]) != 0;
}

}  // namespace qx::strategy
