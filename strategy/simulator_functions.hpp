// Quorvex_Simulator, Quorvex_Percentage and Quorvex_Optimal_Base_Unit.
#pragma once

#include "quorvex/pyref.hpp"

namespace qx::strategy {

// Module-level entry points taking positional and keyword arguments; each returns a new reference,
// or null on failure.
PyObject* quorvex_simulator(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* quorvex_percentage(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* quorvex_optimal_base_unit(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace qx::strategy
