// The module's ten public functions, one row each in binding order: the
// name, the C function and the parameters. Binding, the signatures, the
// argument parsing and the interned names all read this one table.
#pragma once

#include "strategy/module_state.hpp"

namespace qx::strategy {

inline constexpr int kMaxParameters = 11;

struct PublicFunction {
    const char* name;
    PyCFunction implementation;
    bool positional_only;                        // METH_O, else by position or keyword
    const char* parameters[kMaxParameters + 1];  // nullptr after the last
    const char* doc;                             // the docstring after the signature
};

extern const PublicFunction kPublicFunctions[kFunctionCount];

// The method definition of `f`, its signature made from the table.
PyMethodDef* method_def(Function f);

// The arguments of `f`, parsed as the interpreter does for a built-in with
// these parameters: `out` gets one borrowed reference per parameter.
bool parse_arguments(Function f, PyObject* args, PyObject* kwargs,
                     PyObject* (&out)[kMaxParameters]);

}  // namespace qx::strategy
