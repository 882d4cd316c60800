// quorvex_lab._engine: many simulated sessions of the strategy, played in
// C++ on worker threads over the shared progression.
//
//     simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions,
//                       seed, threads=None, keep=True, progress=None) -> dict
//     sample_curves(base_unit, initial_balance, goal, max_loss, count, seed)
//         -> list of float64 arrays
//
// The calling thread waits with the interpreter released and looks at
// pending signals (Ctrl-C) every few hundredths of a second; a pending
// exception stops the workers and is raised.
#include "lab/arguments.hpp"
#include "lab/numpy_output.hpp"
#include "lab/session.hpp"
#include "lab/session_pool.hpp"
#include "lab/totals_object.hpp"

#include <chrono>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace qx::lab {
namespace {

using py::Owned;

constexpr std::chrono::milliseconds kPollInterval{20};

[[noreturn]] void raise_spin_limit() {
    PyErr_Format(PyExc_RuntimeError, core::kSpinLimitMessage, core::kSpinLimit);
    throw py::Error{};
}

[[noreturn]] void raise_failure(Failure f) {
    switch (f) {
        case Failure::SpinLimit: raise_spin_limit();
        case Failure::OutOfRange:
            py::raise(PyExc_OverflowError, "a session's amounts left the range of exact integers");
        case Failure::NoMemory:
        case Failure::None: break;
    }
    PyErr_NoMemory();
    throw py::Error{};
}

Plan plan_of(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    Plan plan;
    plan.base_unit = base_unit_argument(base_unit);
    plan.initial_balance = amount_argument(initial_balance, "initial_balance");
    plan.goal = amount_argument(goal, "goal");
    plan.max_loss = amount_argument(max_loss, "max_loss");
    return plan;
}

// The arrays of a call that keeps them, and the pointers the workers fill.
struct KeptArrays {
    explicit KeptArrays(int64_t n)
        : won(n, "bool", 1),
          final_balance(n, "float64", 8),
          spins(n, "int64", 8),
          max_drawdown(n, "float64", 8),
          staked(n, "float64", 8),
          deepest_level(n, "int64", 8) {}

    Outputs outputs() {
        Outputs o;
        o.won = won.data<uint8_t>();
        o.final_balance = final_balance.data<double>();
        o.spins = spins.data<int64_t>();
        o.max_drawdown = max_drawdown.data<double>();
        o.staked = staked.data<double>();
        o.deepest_level = deepest_level.data<int64_t>();
        return o;
    }

    void put_into(PyObject* result) {
        const std::pair<const char*, NumpyOutput*> named[] = {
            {"won", &won},       {"final_balance", &final_balance},
            {"spins", &spins},   {"max_drawdown", &max_drawdown},
            {"staked", &staked}, {"deepest_level", &deepest_level}};
        for (const auto& [name, array] : named)
            if (PyDict_SetItemString(result, name, array->finish().get()) < 0) py::raise_current();
    }

    NumpyOutput won, final_balance, spins, max_drawdown, staked, deepest_level;
};

// Runs the pool to its end on the calling thread's behalf: waits with the
// interpreter released, reports progress, and stops the workers when a
// signal handler or the progress callback raises.
void run_pool(SessionPool& pool, PyObject* progress) {
    try {
        pool.start();
    } catch (const std::system_error& e) {
        PyErr_Format(PyExc_RuntimeError, "can't start a worker thread: %s", e.what());
        throw py::Error{};
    }
    int64_t reported = -1;
    for (;;) {
        bool ended = false;
        Py_BEGIN_ALLOW_THREADS ended = pool.wait_for(kPollInterval);
        Py_END_ALLOW_THREADS bool raised = PyErr_CheckSignals() < 0;
        if (!raised && progress != Py_None) {
            int64_t done = pool.sessions_done();
            if (done != reported) {
                reported = done;
                Owned answer = Owned::steal(PyObject_CallFunction(progress, "L", done));
                raised = !answer;
            }
        }
        if (raised || ended) {
            if (raised) pool.stop();
            Py_BEGIN_ALLOW_THREADS pool.join();
            Py_END_ALLOW_THREADS if (raised) throw py::Error{};
            return;
        }
    }
}

Owned parameters_object(PyObject* const* values) {
    static const char* names[] = {"base_unit", "initial_balance", "goal",
                                  "max_loss",  "sessions",        "seed"};
    Owned d = Owned::checked(PyDict_New());
    for (int i = 0; i < 6; ++i)
        if (PyDict_SetItemString(d.get(), names[i], values[i]) < 0) py::raise_current();
    return d;
}

Owned simulate_sessions(PyObject* const* values, PyObject* threads_value, PyObject* keep_value,
                        PyObject* progress) {
    Plan plan = plan_of(values[0], values[1], values[2], values[3]);
    plan.sessions = count_argument(values[4], "sessions", 1, kMaxSessions);
    plan.seed = seed_argument(values[5]);
    int threads = threads_argument(threads_value);
    bool keep = flag_argument(keep_value, "keep");
    if (progress != Py_None && !PyCallable_Check(progress))
        py::raise(PyExc_TypeError, "progress must be None or a callable");

    Owned result = Owned::checked(PyDict_New());
    if (PyDict_SetItemString(result.get(), "parameters", parameters_object(values).get()) < 0)
        py::raise_current();
    std::optional<KeptArrays> arrays;
    Outputs outputs;
    if (keep) {
        arrays.emplace(plan.sessions);
        outputs = arrays->outputs();
    }
    SessionPool pool(plan, outputs, threads);
    run_pool(pool, progress);
    if (pool.failure() != Failure::None) raise_failure(pool.failure());
    if (arrays) arrays->put_into(result.get());
    if (PyDict_SetItemString(result.get(), "totals", totals_object(pool.totals(), plan).get()) < 0)
        py::raise_current();
    return result;
}

// Spin results for a session played on the calling thread, which holds the
// interpreter: pending signals are looked at every so many draws.
struct SignalCheckingDraw {
    core::Mersenne& mt;
    int until_check = 1 << 16;
    int operator()() {
        if (--until_check == 0) {
            until_check = 1 << 16;
            if (PyErr_CheckSignals() < 0) throw py::Error{};
        }
        return mt.spin();
    }
};

template <class A>
Owned curves(const Plan& plan, int64_t count) {
    const SessionRules<A> rules = plan.rules<A>();
    Owned list = Owned::checked(PyList_New(0));
    core::Mersenne mt;
    SignalCheckingDraw draw{mt};
    std::vector<double> balances;
    for (int64_t i = 0; i < count; ++i) {
        if (i % kBlockSessions == 0)
            seed_block(mt, plan.seed, static_cast<uint32_t>(i / kBlockSessions));
        balances.clear();
        play_session(rules, draw, [&balances](const A& balance) {
            balances.push_back(Quanta<A>::value(balance));
        });
        NumpyOutput curve(static_cast<int64_t>(balances.size()), "float64", 8);
        std::memcpy(curve.data<double>(), balances.data(), balances.size() * sizeof(double));
        if (PyList_Append(list.get(), curve.finish().get()) < 0) py::raise_current();
    }
    return list;
}

Owned sample_curves(PyObject* const* values) {
    Plan plan = plan_of(values[0], values[1], values[2], values[3]);
    int64_t count = count_argument(values[4], "count", 1, kMaxCurves);
    plan.sessions = count;
    plan.seed = seed_argument(values[5]);
    try {
        return plan.with_amount_type([&](auto a) { return curves<decltype(a)>(plan, count); });
    } catch (const core::SpinLimitReached&) {
        raise_spin_limit();
    } catch (const core::OutOfRange&) {
        raise_failure(Failure::OutOfRange);
    }
}

PyObject* simulate_sessions_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", "sessions",
                                     "seed",      "threads",         "keep", "progress", nullptr};
    PyObject* values[6];
    PyObject* threads = Py_None;
    PyObject* keep = Py_True;
    PyObject* progress = Py_None;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwargs, "OOOOOO|OO$O:simulate_sessions", const_cast<char**>(keywords), &values[0],
            &values[1], &values[2], &values[3], &values[4], &values[5], &threads, &keep, &progress))
        return nullptr;
    return py::boundary([&] { return simulate_sessions(values, threads, keep, progress); });
}

PyObject* sample_curves_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {
        "base_unit", "initial_balance", "goal", "max_loss", "count", "seed", nullptr};
    PyObject* values[6];
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO:sample_curves",
                                     const_cast<char**>(keywords), &values[0], &values[1],
                                     &values[2], &values[3], &values[4], &values[5]))
        return nullptr;
    return py::boundary([&] { return sample_curves(values); });
}

// METH_KEYWORDS functions are stored as PyCFunction; the detour through a
// plain function pointer says the cast is meant.
PyCFunction keywords_function(PyObject* (*f)(PyObject*, PyObject*, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef methods[] = {
    {"simulate_sessions", keywords_function(simulate_sessions_function),
     METH_VARARGS | METH_KEYWORDS,
     "simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed, "
     "threads=None, keep=True, *, progress=None)\n--\n\n"
     "Plays simulated sessions on worker threads; see quorvex_lab.simulate_sessions."},
    {"sample_curves", keywords_function(sample_curves_function), METH_VARARGS | METH_KEYWORDS,
     "sample_curves(base_unit, initial_balance, goal, max_loss, count, seed)\n--\n\n"
     "The balance curves of the first sessions; see quorvex_lab.sample_curves."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "quorvex_lab._engine",
    "Simulated sessions of the Quorvex progression, in C++.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace qx::lab

PyMODINIT_FUNC PyInit__engine() { return PyModuleDef_Init(&qx::lab::definition); }
