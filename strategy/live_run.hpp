// Quorvex_Strategy: one live run at a casino table through the host.
#pragma once

#include "quorvex/pyref.hpp"

namespace qx::strategy {

PyObject* quorvex_strategy(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace qx::strategy
