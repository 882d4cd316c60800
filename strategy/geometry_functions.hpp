// The six table-geometry built-ins.
#pragma once

#include "quorvex/pyref.hpp"

namespace qx::strategy {

PyObject* get_corners_bet(PyObject* module, PyObject* result);
PyObject* get_winning_corners(PyObject* module, PyObject* result);
PyObject* get_winning_corners_from_list(PyObject* module, PyObject* corner_ids);
PyObject* get_splits_bet(PyObject* module, PyObject* result);
PyObject* get_winning_streets(PyObject* module, PyObject* result);
PyObject* get_winning_numbers(PyObject* module, PyObject* result);

}  // namespace qx::strategy
