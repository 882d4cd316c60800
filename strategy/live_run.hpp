// Quorvex_Strategy: one live run at a casino table through the host.
#pragma once

#include "quorvex/pyref.hpp"

namespace qx::strategy {

PyObject* quorvex_strategy(PyObject* module, PyObject* args, PyObject* kwargs);

// Reads the report sender address from the environment (start-up);
// ImportError when it is not one address.
void read_from_addr();

}  // namespace qx::strategy
