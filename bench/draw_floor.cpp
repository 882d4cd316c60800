// What an estimate can never undercut: its draws alone. Makes n
// randint(0, 36) draws with the core's generator from a random.getstate()
// position, as the module's native path draws them, and nothing else.
//
//     seconds, words = quorvex_draw_floor.draws(random.getstate()[1], n, reps)
//
// `seconds` is the best of `reps` timed loops, each from the same position;
// `words` is the position after the n draws, in getstate()'s form, so the
// caller can check that the product made exactly these draws.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/mersenne.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

namespace {

using qx::core::Mersenne;

bool load(PyObject* words, Mersenne& mt) {
    if (!PyTuple_Check(words) || PyTuple_GET_SIZE(words) != Mersenne::N + 1) {
        PyErr_SetString(PyExc_ValueError, "words must be a tuple of 625 ints");
        return false;
    }
    for (int k = 0; k <= Mersenne::N; ++k) {
        unsigned long v = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(words, k));
        if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
        if (k < Mersenne::N)
            mt.state[k] = static_cast<uint32_t>(v);
        else
            mt.index = static_cast<int>(v);
    }
    return true;
}

PyObject* dump(const Mersenne& mt) {
    PyObject* words = PyTuple_New(Mersenne::N + 1);
    if (words == nullptr) return nullptr;
    for (int k = 0; k <= Mersenne::N; ++k) {
        PyObject* v =
            k < Mersenne::N ? PyLong_FromUnsignedLong(mt.state[k]) : PyLong_FromLong(mt.index);
        if (v == nullptr) {
            Py_DECREF(words);
            return nullptr;
        }
        PyTuple_SET_ITEM(words, k, v);
    }
    return words;
}

// Keeps the drawn values alive without a store per draw.
volatile long long sink;

PyObject* draws(PyObject*, PyObject* args) {
    PyObject* words = nullptr;
    long long n = 0;
    int reps = 1;
    if (!PyArg_ParseTuple(args, "OLi:draws", &words, &n, &reps)) return nullptr;
    if (n < 0 || reps < 1) {
        PyErr_SetString(PyExc_ValueError, "n must be >= 0 and reps >= 1");
        return nullptr;
    }
    Mersenne start;
    if (!load(words, start)) return nullptr;
    Mersenne mt;
    double best = std::numeric_limits<double>::infinity();
    for (int rep = 0; rep < reps; ++rep) {
        mt = start;
        auto t0 = std::chrono::steady_clock::now();
        long long sum = 0;
        for (long long k = 0; k < n; ++k) sum += mt.spin();
        auto t1 = std::chrono::steady_clock::now();
        sink = sum;
        double seconds = std::chrono::duration<double>(t1 - t0).count();
        if (seconds < best) best = seconds;
    }
    PyObject* end = dump(mt);
    if (end == nullptr) return nullptr;
    return Py_BuildValue("(dN)", best, end);
}

PyMethodDef methods[] = {
    {"draws", draws, METH_VARARGS, "draws(words, n, reps) -> (best seconds, words after)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "quorvex_draw_floor",
    "The cost of an estimate's draws alone.",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_quorvex_draw_floor() { return PyModuleDef_Init(&module); }
