// quorvex_lab._engine: many simulated sessions of the strategy, played in
// C++ on worker threads over the shared progression.
//
//     simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions,
//                       seed, threads=None, keep=True, progress=None,
//                       table_max=None, rules="simulator") -> dict
//     sample_curves(base_unit, initial_balance, goal, max_loss, count, seed,
//                   rules="simulator") -> list of float64 arrays
//     _play_results(base_unit, initial_balance, goal, max_loss, results,
//                   rules="simulator", table_max=None) -> dict, one session
//                   on given results (for tests)
//     _hold_worker_starts(hold) -> int, holds the calls' workers before
//                   they start (for tests)
//     MAX_AMOUNT, MAX_SESSIONS, MAX_THREADS, SMALLEST_BASE_UNIT: the limits
//                   the arguments are held to; SPIN_LIMIT: the spins after
//                   which a session stops unfinished
//
// and the tables the Python side reads (lab/totals_object.hpp): TOTALS,
// MEASURES, RULES, LOSS_PERCENTS, GROUP_SIZES and BLOCK_SESSIONS.
//
// The calling thread waits with the interpreter released and looks at
// pending signals (Ctrl-C) every few hundredths of a second; a pending
// exception stops the workers and is raised. An interpreter that exits
// stops its running pools once it has run its exit handlers, before it
// ends its daemon threads and is torn down.
#include "core/limits.hpp"
#include "lab/arguments.hpp"
#include "lab/measures.hpp"
#include "lab/memory_limit.hpp"
#include "lab/numpy_output.hpp"
#include "lab/rule_sets.hpp"
#include "lab/session.hpp"
#include "lab/session_pool.hpp"
#include "lab/totals_object.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qx::lab {
namespace {

using py::Owned;

constexpr std::chrono::milliseconds kPollInterval{20};

[[noreturn]] void raise_spin_limit() {
    py::raise_format(PyExc_RuntimeError, core::kSpinLimitMessage, core::kSpinLimit);
}

[[noreturn]] void raise_failure(Failure f) {
    switch (f) {
        case Failure::SpinLimit: raise_spin_limit();
        case Failure::OutOfRange:
            py::raise(PyExc_OverflowError, "a session's amounts left the range of exact integers");
        // SystemExit ends the calling thread as quietly as the interpreter's
        // exit ends a thread of plain Python code.
        case Failure::Shutdown:
            py::raise(PyExc_SystemExit, "the interpreter is exiting: the sessions were stopped");
        case Failure::Closed:
            py::raise(PyExc_SystemExit,
                      "the interpreter is exiting: no sessions start on another thread than "
                      "the one ending it");
        case Failure::Forked:
            py::raise(PyExc_RuntimeError,
                      "the process was forked while these sessions ran: their workers stayed "
                      "in the parent process");
        case Failure::NoThread:  // raised with its reason below
        case Failure::NoMemory:
        case Failure::None: break;
    }
    PyErr_NoMemory();
    throw py::Error{};
}

[[noreturn]] void raise_failure(const SessionPool& pool) {
    if (pool.failure() == Failure::NoThread)
        py::raise_format(PyExc_RuntimeError, "can't start a worker thread: %s",
                         pool.start_error().message().c_str());
    raise_failure(pool.failure());
}

// A rule set's name (lab/rule_sets.hpp).
RuleSet rules_argument(PyObject* value) {
    static const std::string choices = "rules must be " + rule_set_choices();
    if (!PyUnicode_Check(value)) py::raise(PyExc_TypeError, choices.c_str());
    for (RuleSet r = 0; r < kRuleSetCount; ++r)
        if (PyUnicode_CompareWithASCIIString(value, kRuleSetNames[r]) == 0) return r;
    py::raise_format(PyExc_ValueError, "%s, not %R", choices.c_str(), value);
}

Plan plan_of(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    Plan plan;
    plan.base_unit = base_unit_argument(base_unit);
    plan.initial_balance = amount_argument(initial_balance, "initial_balance");
    plan.goal = amount_argument(goal, "goal");
    plan.max_loss = amount_argument(max_loss, "max_loss");
    return plan;
}

// None, or the most chips one spin may lay.
void table_max_argument(Plan& plan, PyObject* table_max) {
    if (table_max == Py_None) return;
    plan.has_table_max = true;
    plan.table_max = amount_argument(table_max, "table_max").as_double();
}

// The arrays of a call that keeps them, one per measure (lab/measures.hpp),
// and the pointers the workers fill.
class KeptArrays {
public:
    explicit KeptArrays(int64_t n) : KeptArrays(n, std::make_index_sequence<kMeasureCount>{}) {}

    Outputs outputs() {
        Outputs o;
        for_each_measure([&](auto k) {
            std::get<k>(o.columns) = arrays_[k].template data<typename MeasureRow<k>::Stored>();
        });
        return o;
    }

    void put_into(PyObject* result) {
        for_each_measure([&](auto k) {
            if (PyDict_SetItemString(result, std::get<k>(kMeasures).name,
                                     arrays_[k].finish().get()) < 0)
                py::raise_current();
        });
    }

private:
    template <size_t... K>
    KeptArrays(int64_t n, std::index_sequence<K...>)
        : arrays_{{NumpyOutput(n, MeasureRow<K>::As::kDtype,
                               sizeof(typename MeasureRow<K>::Stored))...}} {}

    std::array<NumpyOutput, kMeasureCount> arrays_;
};

// True once the interpreter has begun to tear itself down; read without
// holding it.
bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Runs the pool to its end on the calling thread's behalf: waits with the
// interpreter released, reports progress, and stops the workers when a
// signal handler or the progress callback raises.
void run_pool(SessionPool& pool, PyObject* progress) {
    int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter < 0) py::raise_current();
    // Only the thread tearing the interpreter down still runs once that has
    // begun: a call that began before it is on a thread that the interpreter
    // ends when it asks for it again.
    const bool on_the_finalizing_thread = finalizing();
    bool started = false;
    Py_BEGIN_ALLOW_THREADS
    started = pool.start(interpreter);
    Py_END_ALLOW_THREADS
    if (!started) raise_failure(pool);
    int64_t reported = -1;
    for (;;) {
        bool ended = false;
        // Nothing between the two can throw: the thread holds no interpreter.
        Py_BEGIN_ALLOW_THREADS
        ended = pool.wait_for(kPollInterval);
        if (!ended && !on_the_finalizing_thread && finalizing()) {
            // Ended as it takes the interpreter back: the workers must be
            // done with this call's memory before then.
            pool.shut_down();
            pool.join();
            ended = true;
        }
        Py_END_ALLOW_THREADS
        bool raised = PyErr_CheckSignals() < 0;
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
            Py_BEGIN_ALLOW_THREADS
            pool.join();
            Py_END_ALLOW_THREADS
            if (raised) throw py::Error{};
            if (pool.failure() != Failure::None) raise_failure(pool);
            return;
        }
    }
}

// MemoryError, before any array is made, when the arrays of `sessions`
// sessions need more memory than the machine has.
void check_kept_memory(int64_t sessions) {
    static_assert(kMaxSessions <= std::numeric_limits<int64_t>::max() / kKeptBytesPerSession);
    const int64_t memory = machine_memory();
    const int64_t needed = sessions * kKeptBytesPerSession;
    if (memory == 0 || needed <= memory) return;
    std::string message = "keeping " + grouped(sessions) + " sessions needs " +
                          gigabytes(needed, true) + ", more than this machine's " +
                          gigabytes(memory, false) +
                          " of memory: pass keep=False for the totals alone";
    py::raise(PyExc_MemoryError, message.c_str());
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
                        PyObject* progress, PyObject* table_max, PyObject* rules) {
    Plan plan = plan_of(values[0], values[1], values[2], values[3]);
    plan.sessions = count_argument(values[4], "sessions", 1, kMaxSessions);
    plan.seed = seed_argument(values[5]);
    table_max_argument(plan, table_max);
    plan.rule_set = rules_argument(rules);
    int threads = threads_argument(threads_value);
    bool keep = flag_argument(keep_value, "keep");
    if (progress != Py_None && !PyCallable_Check(progress))
        py::raise(PyExc_TypeError, "progress must be None or a callable");

    Owned result = Owned::checked(PyDict_New());
    if (PyDict_SetItemString(result.get(), "parameters", parameters_object(values).get()) < 0)
        py::raise_current();
    Owned rules_text = py::text(kRuleSetNames[plan.rule_set]);
    if (PyDict_SetItemString(result.get(), "rules", rules_text.get()) < 0) py::raise_current();
    std::optional<KeptArrays> arrays;
    Outputs outputs;
    if (keep) {
        check_kept_memory(plan.sessions);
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

// The curves made between two turns of the interpreter's other threads:
// a few milliseconds' work.
constexpr size_t kCurvesPerTurn = 4096;

// Runs a line of Python: at its start the interpreter does what it does
// between two lines of a loop, handing over to a thread that asked for a
// turn and running signal handlers. (Releasing it and taking it back at
// once would hand over only by chance: the waiting thread asks only after
// an interval without a switch.)
class Turns {
public:
    Turns()
        : line_(Owned::checked(Py_CompileString("None", "<sample_curves>", Py_eval_input))),
          scope_(Owned::checked(PyDict_New())) {}
    void take() { Owned::checked(PyEval_EvalCode(line_.get(), scope_.get(), scope_.get())); }

private:
    Owned line_, scope_;
};

[[noreturn]] void raise_curves_too_large(const CurveBudget& budget, int64_t count) {
    std::string message = "sample_curves: " + grouped(budget.curves()) + " of the " +
                          grouped(count) + " curves already need " +
                          gigabytes(budget.held(), true) + ", more than this machine's " +
                          gigabytes(budget.limit(), false) + " of memory: ask for fewer";
    py::raise(PyExc_MemoryError, message.c_str());
}

// The curves are played on the workers and copied into one array, both
// with the interpreter released; each curve is a slice of that array,
// made with the interpreter held, other threads taking turns.
Owned curves(const Plan& plan) {
    std::vector<std::vector<double>> balances(static_cast<size_t>(plan.sessions));
    CurveBudget budget(machine_memory());
    Outputs outputs;
    outputs.curves = balances.data();
    outputs.curve_budget = &budget;
    {
        SessionPool pool(plan, outputs, threads_argument(Py_None));
        run_pool(pool, Py_None);
        if (pool.failure() == Failure::NoMemory && budget.exceeded())
            raise_curves_too_large(budget, plan.sessions);
        if (pool.failure() != Failure::None) raise_failure(pool.failure());
    }
    std::vector<Py_ssize_t> ends(balances.size());
    Py_ssize_t points = 0;
    for (size_t i = 0; i < balances.size(); ++i)
        ends[i] = points += static_cast<Py_ssize_t>(balances[i].size());
    NumpyOutput all(points, "float64", sizeof(double));
    double* next = all.data<double>();
    Py_BEGIN_ALLOW_THREADS
    for (std::vector<double>& curve : balances) {
        if (!curve.empty()) std::memcpy(next, curve.data(), curve.size() * sizeof(double));
        next += curve.size();
        std::vector<double>().swap(curve);
    }
    Py_END_ALLOW_THREADS
    Owned array = all.finish();
    Owned list = Owned::checked(PyList_New(static_cast<Py_ssize_t>(ends.size())));
    Owned start = py::long_from(0);
    Turns turns;
    for (size_t i = 0; i < ends.size(); ++i) {
        if (i % kCurvesPerTurn == kCurvesPerTurn - 1) turns.take();
        Owned end = py::long_from(static_cast<int64_t>(ends[i]));
        Owned slice = Owned::checked(PySlice_New(start.get(), end.get(), nullptr));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        Owned::checked(PyObject_GetItem(array.get(), slice.get())).release());
        start = std::move(end);
    }
    return list;
}

Owned sample_curves(PyObject* const* values, PyObject* rules) {
    Plan plan = plan_of(values[0], values[1], values[2], values[3]);
    int64_t count = count_argument(values[4], "count", 1, kMaxCurves);
    plan.sessions = count;
    plan.seed = seed_argument(values[5]);
    plan.rule_set = rules_argument(rules);
    return curves(plan);
}

// Spin results from a list, for one session played on known results.
struct ListedDraw {
    const std::vector<int>& results;
    size_t next = 0;

    int operator()() {
        if (next == results.size()) throw OutOfResults{};
        return results[next++];
    }
    int nonzero() {
        int r = (*this)();
        if (r == 0) throw ZeroOpening{};
        return r;
    }
    struct OutOfResults {};
    struct ZeroOpening {};
};

// One session on the given results, the first one opening it, on the
// calling thread: what a test compares with a run on another table.
Owned play_results(PyObject* const* values, PyObject* results_value, PyObject* rules,
                   PyObject* table_max) {
    Plan plan = plan_of(values[0], values[1], values[2], values[3]);
    plan.rule_set = rules_argument(rules);
    table_max_argument(plan, table_max);
    Owned sequence =
        Owned::checked(PySequence_Fast(results_value, "results must be a sequence of ints"));
    std::vector<int> results;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), k);
        long v = PyLong_Check(item) ? PyLong_AsLong(item) : -1;
        if (PyErr_Occurred()) py::raise_current();
        if (v < 0 || v > 36) py::raise(PyExc_ValueError, "results must be ints from 0 to 36");
        results.push_back(static_cast<int>(v));
    }
    ListedDraw draw{results};
    SessionRecord r;
    int64_t per_unit = plan.quanta_per_unit();
    try {
        plan.with_amount_type([&](auto a) {
            using A = decltype(a);
            const SessionAmounts<A> session_amounts = plan.amounts<A>();
            TableSlots<A> table;
            plan.with_rules([&](auto rule_set) {
                r = play_session<decltype(rule_set)>(session_amounts, draw, table);
            });
        });
    } catch (const ListedDraw::OutOfResults&) {
        py::raise(PyExc_ValueError, "the session needs more results than were given");
    } catch (const ListedDraw::ZeroOpening&) {
        py::raise(PyExc_ValueError, "a live session opens on a number from 1 to 36, not on 0");
    } catch (const core::SpinLimitReached&) {
        raise_spin_limit();
    } catch (const core::OutOfRange&) {
        raise_failure(Failure::OutOfRange);
    }
    Owned d = Owned::checked(PyDict_New());
    auto put = [&](const char* key, const Owned& value) {
        if (PyDict_SetItemString(d.get(), key, value.get()) < 0) py::raise_current();
    };
    // Every measure, as its array would hold it.
    for_each_measure([&](auto k) {
        constexpr const auto& row = std::get<k>(kMeasures);
        using As = typename MeasureRow<k>::As;
        auto stored = As::stored(r.*row.field, per_unit);
        if constexpr (std::is_same_v<As, Flag>)
            put(row.name, Owned::new_ref(stored != 0 ? Py_True : Py_False));
        else if constexpr (std::is_same_v<As, Count>)
            put(row.name, py::long_from(stored));
        else
            put(row.name, py::float_from(stored));
    });
    put("results_used", py::long_from(static_cast<int64_t>(draw.next)));
    return d;
}

// The default rules argument.
PyObject* simulator_rules() {
    static PyObject* name = PyUnicode_InternFromString(SimulatorRules::kName);
    return name;
}

PyObject* simulate_sessions_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {
        "base_unit", "initial_balance", "goal",      "max_loss", "sessions", "seed", "threads",
        "keep",      "progress",        "table_max", "rules",    nullptr};
    PyObject* values[6];
    PyObject* threads = Py_None;
    PyObject* keep = Py_True;
    PyObject* progress = Py_None;
    PyObject* table_max = Py_None;
    PyObject* rules = simulator_rules();
    if (rules == nullptr) return nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO|OO$OOO:simulate_sessions",
                                     const_cast<char**>(keywords), &values[0], &values[1],
                                     &values[2], &values[3], &values[4], &values[5], &threads,
                                     &keep, &progress, &table_max, &rules))
        return nullptr;
    return py::boundary(
        [&] { return simulate_sessions(values, threads, keep, progress, table_max, rules); });
}

PyObject* sample_curves_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", "count",
                                     "seed",      "rules",           nullptr};
    PyObject* values[6];
    PyObject* rules = simulator_rules();
    if (rules == nullptr) return nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO|$O:sample_curves",
                                     const_cast<char**>(keywords), &values[0], &values[1],
                                     &values[2], &values[3], &values[4], &values[5], &rules))
        return nullptr;
    return py::boundary([&] { return sample_curves(values, rules); });
}

PyObject* play_results_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal",      "max_loss",
                                     "results",   "rules",           "table_max", nullptr};
    PyObject* values[4];
    PyObject* results = nullptr;
    PyObject* rules = simulator_rules();
    PyObject* table_max = Py_None;
    if (rules == nullptr) return nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO|$OO:_play_results",
                                     const_cast<char**>(keywords), &values[0], &values[1],
                                     &values[2], &values[3], &results, &rules, &table_max))
        return nullptr;
    return py::boundary([&] { return play_results(values, results, rules, table_max); });
}

PyObject* hold_worker_starts_function(PyObject*, PyObject* hold) {
    int flag = PyObject_IsTrue(hold);
    if (flag < 0) return nullptr;
    return PyLong_FromLong(hold_worker_starts(flag != 0));
}

PyMethodDef methods[] = {
    {"simulate_sessions", py::keywords_function(simulate_sessions_function),
     METH_VARARGS | METH_KEYWORDS,
     "simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed, "
     "threads=None, keep=True, *, progress=None, table_max=None, rules='simulator')\n--\n\n"
     "Plays simulated sessions on worker threads; see quorvex_lab.simulate_sessions."},
    {"sample_curves", py::keywords_function(sample_curves_function), METH_VARARGS | METH_KEYWORDS,
     "sample_curves(base_unit, initial_balance, goal, max_loss, count, seed, *, "
     "rules='simulator')\n--\n\n"
     "The balance curves of the first sessions; see quorvex_lab.sample_curves."},
    {"_play_results", py::keywords_function(play_results_function), METH_VARARGS | METH_KEYWORDS,
     "_play_results(base_unit, initial_balance, goal, max_loss, results, *, "
     "rules='simulator', table_max=None)\n--\n\n"
     "One session played on the given spin results, the first one opening it; "
     "its books and its table. For tests."},
    {"_hold_worker_starts", hold_worker_starts_function, METH_O,
     "_hold_worker_starts(hold) -> int\n--\n\n"
     "While held, a call waits before it starts each worker after its first, until the "
     "starts are released or the call is stopped; returns how many starts wait. For tests."},
    {nullptr, nullptr, 0, nullptr},
};

// The stop of an interpreter's running calls at its exit. atexit holds the
// hook registered below until it has run every exit handler and lets go of
// it after the last one: the calls go on while the handlers run (one may
// wait for a call's result), and stop before the interpreter ends its
// daemon threads and tears itself down.
struct ExitHook {
    int64_t interpreter;
    bool called = false;  // the exit handlers are running
};

constexpr const char* kExitHook = "quorvex_lab._engine.exit_hook";

PyObject* exit_hook_called(PyObject* capsule, PyObject*) {
    static_cast<ExitHook*>(PyCapsule_GetPointer(capsule, kExitHook))->called = true;
    Py_RETURN_NONE;
}

void exit_hook_released(PyObject* capsule) {
    auto* hook = static_cast<ExitHook*>(PyCapsule_GetPointer(capsule, kExitHook));
    // Released uncalled, it was only taken off atexit.
    if (hook->called) {
        if (finalizing()) {
            // A subinterpreter ended while the runtime winds down: a thread
            // that let go of the interpreter would be ended by it on taking
            // it back. The workers never need the interpreter, so waiting
            // for them while holding it is safe.
            stop_running_pools(hook->interpreter);
        } else {
            Py_BEGIN_ALLOW_THREADS
            stop_running_pools(hook->interpreter);
            Py_END_ALLOW_THREADS
        }
    }
    delete hook;
}

PyMethodDef exit_hook = {"_stop_at_exit", exit_hook_called, METH_NOARGS,
                         "Called by atexit: the running sessions stop after the last handler."};

int register_exit_hook(PyObject*) {
    return py::boundary_status([&] {
        int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (interpreter < 0) py::raise_current();
        auto* hook = new ExitHook{interpreter};
        Owned capsule = Owned::steal(PyCapsule_New(hook, kExitHook, exit_hook_released));
        if (!capsule) {
            delete hook;
            py::raise_current();
        }
        Owned function = Owned::checked(PyCFunction_NewEx(&exit_hook, capsule.get(), nullptr));
        Owned atexit = Owned::checked(PyImport_ImportModule("atexit"));
        Owned registered =
            Owned::checked(PyObject_CallMethod(atexit.get(), "register", "O", function.get()));
    });
}

// The limits the arguments are held to, as module constants: a caller that
// refuses before the call (the command line, naming its options) reads them
// here rather than writing them again.
int add_limits(PyObject* module) {
    return py::boundary_status([&] {
        const std::pair<const char*, Owned> limits[] = {
            {"MAX_AMOUNT", py::long_from(kMaxAmount)},
            {"MAX_SESSIONS", py::long_from(kMaxSessions)},
            {"MAX_THREADS", py::long_from(kMaxThreads)},
            {"SMALLEST_BASE_UNIT", py::float_from(core::kSmallestBaseUnit)},
            {"SPIN_LIMIT", py::long_from(core::kSpinLimit)},
        };
        for (const auto& [name, value] : limits) {
            if (PyModule_AddObjectRef(module, name, value.get()) < 0) py::raise_current();
        }
    });
}

// The tables of the rows the engine is built from.
int add_tables(PyObject* module) {
    return py::boundary_status([&] {
        const std::pair<const char*, Owned> tables[] = {
            {"TOTALS", totals_table()},           {"MEASURES", measures_table()},
            {"RULES", rule_sets_table()},         {"LOSS_PERCENTS", loss_percents_table()},
            {"GROUP_SIZES", group_sizes_table()}, {"BLOCK_SESSIONS", py::long_from(kBlockSessions)},
        };
        for (const auto& [name, value] : tables)
            if (PyObject_SetAttrString(module, name, value.get()) < 0) py::raise_current();
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(register_exit_hook)},
    {Py_mod_exec, reinterpret_cast<void*>(add_limits)},
    {Py_mod_exec, reinterpret_cast<void*>(add_tables)},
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
