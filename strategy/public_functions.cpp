/*
 * Builds the Python method definitions and argument parsing of the public functions from the
 * kPublicFunctions table. method_def makes each docstring with its text signature and a
 * PyMethodDef once, picking METH_O or METH_VARARGS | METH_KEYWORDS by which C function the row
 * holds. parse_arguments makes and caches a format of one "O" per parameter and passes the row's
 * parameter names as the keywords. Both keep their strings in function-local static arrays, so the
 * c_str() pointers handed to Python stay in place for the process.
 */
#include "strategy/public_functions.hpp"

#include <string>
#include <utility>

namespace qx::strategy {

namespace {

// "name($module, /, a, b)\n--\n\n" or, positional only, "name($module, a, /)".
std::string signature_doc(Function f) {
    const PublicFunction& row = kPublicFunctions[f];
    bool positional_only = row.positional != nullptr;
    std::string doc = std::string(row.name) + "($module, ";
    if (!positional_only) doc += "/, ";
    for (int k = 0; k < parameter_count(f); ++k) {
        if (k > 0) doc += ", ";
        doc += row.parameters[k];
    }
    // Example: get_corners_bet gives "get_corners_bet($module, result, /)"; Quorvex_Simulator
    // gives "Quorvex_Simulator($module, /, base_unit, ...)", where the slash marks only $module as
    // positional.
    if (positional_only) doc += ", /";
    return doc + ")\n--\n\n" + row.doc;
}

// The parser's call with one pointer for each of out's places.
template <std::size_t... K>
bool parse_into(PyObject* args, PyObject* kwargs, const char* format, const char* const* keywords,
                PyObject* (&out)[kMaxParameters], std::index_sequence<K...>) {
    // The parameters array has one slot past the last name, so the keyword list always ends in
    // nullptr as the parser requires.
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                       &out[K]...) != 0;
}

}  // namespace

PyMethodDef* method_def(Function f) {
    static std::string docs[kFunctionCount];
    static PyMethodDef defs[kFunctionCount];
    // An empty doc means the row is not built yet; a built one is never empty, since it holds at
    // least the name.
    if (docs[f].empty()) {
        docs[f] = signature_doc(f);
        const PublicFunction& row = kPublicFunctions[f];
        defs[f] = row.positional != nullptr
                      ? PyMethodDef{row.name, row.positional, METH_O, docs[f].c_str()}
                      : PyMethodDef{row.name, py::keywords_function(row.keywords),
                                    METH_VARARGS | METH_KEYWORDS, docs[f].c_str()};
    }
    return &defs[f];
}

bool parse_arguments(Function f, PyObject* args, PyObject* kwargs,
                     PyObject* (&out)[kMaxParameters]) {
    static std::string formats[kFunctionCount];
    std::string& format = formats[f];
    // Example: Quorvex_Simulator gets "OOOO:Quorvex_Simulator"; the text after the colon names the
    // function in the parser's error messages.
    if (format.empty())
        format = std::string(parameter_count(f), 'O') + ":" + kPublicFunctions[f].name;
    // The format names as many objects as the function has parameters;
    // the parser ignores the pointers after those.
    return parse_into(args, kwargs, format.c_str(), kPublicFunctions[f].parameters, out,
                      std::make_index_sequence<kMaxParameters>{});
}

}  // namespace qx::strategy
