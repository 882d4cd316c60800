// What an estimate can never undercut: its draws alone. Makes n
// randint(0, 36) draws with the core's generator from a random.getstate()
// position, as the module's native path draws them, and nothing else.
//
//     seconds, words = quorvex_draw_floor.draws(random.getstate()[1], n, reps)
//
// `seconds` is the best of `reps` timed loops, each from the same position;
// `words` is the position after the n draws, in getstate()'s form, so the
// caller can check that the product made exactly these draws.
#include "core/mersenne.hpp"
#include "quorvex/generator_words.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

namespace {

using qx::core::Mersenne;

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
    return qx::py::boundary([&] {
        Mersenne start;
        if (!qx::py::load_words(qx::py::Borrowed(words), start))
            qx::py::raise(PyExc_ValueError, "words must be a tuple of 625 ints");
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
        return qx::py::Owned::checked(
            Py_BuildValue("(dN)", best, qx::py::dump_words(mt).release()));
    });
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
