#include "strategy/live_run.hpp"

namespace qx::strategy {

PyObject* quorvex_strategy(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"casino", "table", "currency", "base_unit",
                                     "initial_balance", "goal", "max_loss", "number",
                                     "to_addr", "version", "liveStats", nullptr};
    PyObject* a[11];
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOOOOOO:Quorvex_Strategy",
                                     const_cast<char**>(keywords), &a[0], &a[1], &a[2], &a[3],
                                     &a[4], &a[5], &a[6], &a[7], &a[8], &a[9], &a[10]))
        return nullptr;
    PyErr_SetString(PyExc_NotImplementedError, "Quorvex_Strategy");
    return nullptr;
}

}  // namespace qx::strategy
