// Simulated runs, the success-rate estimate and the base-unit search.
//
// Each simulated run takes one of two paths with one behaviour: machine
// numbers and a C++ Mersenne Twister when the inputs and bindings allow it
// (see native_path.hpp), Python objects through the C API otherwise. A
// machine run that would leave the exact int range is replayed on the
// Python path from the same generator state.
#include "strategy/simulator_functions.hpp"

#include "core/native_run.hpp"
#include "core/simulation.hpp"
#include "strategy/module_state.hpp"
#include "strategy/native_path.hpp"
#include "strategy/py_ops.hpp"
#include "strategy/run_parameters.hpp"

#include <optional>

namespace qx::strategy {
namespace {

constexpr int kRepetitions = 1000;

// Pending signals (Ctrl-C) are looked at every this many machine draws.
constexpr long long kSignalInterval = 1 << 16;

struct RunArgs {
    Borrowed base_unit, initial_balance, goal, max_loss;
};

struct NativeArgs {
    core::Num base_unit, initial_balance, goal, max_loss;
};

std::optional<NativeArgs> native_args(const RunArgs& a) {
    auto bu = native_amount(a.base_unit);
    auto ib = native_amount(a.initial_balance);
    auto g = native_amount(a.goal);
    auto ml = native_amount(a.max_loss);
    if (!bu || !ib || !g || !ml) return std::nullopt;
    return NativeArgs{*bu, *ib, *g, *ml};
}

// The generator to run on natively, or empty when this run must go
// through Python.
Owned native_generator(const RunArgs& a) {
    if (!native_args(a) || !geometry_is_own()) return {};
    return stock_generator();
}

struct MachineDraw {
    core::Mersenne& mt;
    long long until_signal_check = kSignalInterval;
    int operator()() {
        if (--until_signal_check == 0) {
            until_signal_check = kSignalInterval;
            if (PyErr_CheckSignals() < 0) throw py::Error{};
        }
        return mt.spin();
    }
};

bool python_run(const RunArgs& a) {
    PyOps ops;
    PyDraw draw;
    return core::simulate_run(ops, draw, Owned::new_ref(a.base_unit),
                              Owned::new_ref(a.initial_balance), Owned::new_ref(a.goal),
                              Owned::new_ref(a.max_loss));
}

// Writes the generator state back, keeping an error already raised.
void store_state_keeping_error(Borrowed generator, const core::Mersenne& mt) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        store_state(generator, mt);
    } catch (const py::Error&) {
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

// Simulated runs on one generator state, read once and written back once.
class MachineRuns {
public:
    MachineRuns(Owned generator, const RunArgs& args)
        : generator_(std::move(generator)),
          args_(args),
          native_(*native_args(args)),
          native_run_(native_.base_unit, native_.initial_balance, native_.goal, native_.max_loss) {
        load_state(generator_.borrow(), mt_);
    }
    MachineRuns(const MachineRuns&) = delete;
    MachineRuns& operator=(const MachineRuns&) = delete;
    ~MachineRuns() {
        if (!finished_ && !python_owns_state_) store_state_keeping_error(generator_.borrow(), mt_);
    }

    bool run() {
        mt_.checkpoint();
        try {
            return native_run_(draw_);
        } catch (const core::OutOfRange&) {
            // Replay this run with Python ints, from the same state.
            mt_.rewind();
            store_state(generator_.borrow(), mt_);
            python_owns_state_ = true;  // an error now leaves Python's state as it is
            bool reached = python_run(args_);
            load_state(generator_.borrow(), mt_);
            python_owns_state_ = false;
            return reached;
        } catch (const core::SpinLimitReached&) {
            PyOps::too_many_spins(core::kSpinLimit);
        }
    }

    void finish() {
        finished_ = true;
        store_state(generator_.borrow(), mt_);
    }

private:
    Owned generator_;
    RunArgs args_;
    NativeArgs native_;
    core::NativeRun native_run_;
    core::Mersenne mt_;
    MachineDraw draw_{mt_};
    bool finished_ = false;
    bool python_owns_state_ = false;
};

bool simulate(const RunArgs& a) {
    check_run_amounts(a.base_unit, a.initial_balance, a.goal, a.max_loss);
    if (Owned generator = native_generator(a)) {
        MachineRuns runs(std::move(generator), a);
        bool reached = runs.run();
        runs.finish();
        return reached;
    }
    return python_run(a);
}

Owned yes_no(bool reached) { return Owned::checked(PyUnicode_FromString(reached ? "yes" : "no")); }

Owned percentage(const RunArgs& a, Borrowed already_checked) {
    check_run_amounts(a.base_unit, a.initial_balance, a.goal, a.max_loss);
    if (!py::truth(already_checked))
        print(Owned::checked(
                  PyUnicode_FromString("Please wait while calculating the probability ..."))
                  .borrow());
    long long successes = 0;
    Owned generator;
    if (bound_to_own(state.names.Quorvex_Simulator, kSimulator)) generator = native_generator(a);
    if (generator) {
        MachineRuns runs(std::move(generator), a);
        for (int i = 0; i < kRepetitions; ++i) successes += runs.run();
        runs.finish();
    } else {
        Owned yes = Owned::checked(PyUnicode_FromString("yes"));
        for (int i = 0; i < kRepetitions; ++i) {
            Owned simulator = global(state.names.Quorvex_Simulator);
            Owned answer = py::call(simulator.borrow(), Owned::new_ref(a.base_unit),
                                    Owned::new_ref(a.initial_balance), Owned::new_ref(a.goal),
                                    Owned::new_ref(a.max_loss));
            if (py::compare(answer.borrow(), yes.borrow(), Py_EQ)) ++successes;
        }
    }
    double share = static_cast<double>(successes * 100) / kRepetitions;
    return py::float_from(core::round2(share));
}

bool fits(Borrowed base_unit, Borrowed limit) { return py::compare(base_unit, limit, Py_LE); }

Owned optimal_base_unit(Borrowed casino, Borrowed table, Borrowed currency,
                        Borrowed initial_balance, Borrowed goal, Borrowed max_loss,
                        Borrowed username) {
    print(Owned::checked(
              PyUnicode_FromString("Please wait while calculating the optimal base unit ..."))
              .borrow());
    Owned percentages = Owned::checked(PyList_New(0));
    Owned get_base_units =
        py::getattr(global(state.names.Spinwright).borrow(),
                    Owned::checked(PyUnicode_InternFromString("get_base_units")).get());
    Owned base_units = py::call(get_base_units.borrow(), Owned::new_ref(casino),
                                Owned::new_ref(table), Owned::new_ref(currency));
    Owned iterator = Owned::checked(PyObject_GetIter(base_units.get()));
    while (Owned base_unit = Owned::steal(PyIter_Next(iterator.get()))) {
        bool eligible = fits(base_unit.borrow(), goal) &&
                        fits(base_unit.borrow(), initial_balance) &&
                        fits(base_unit.borrow(), max_loss) && is_positive(base_unit.borrow());
        Owned estimate;
        if (eligible) {
            estimate = py::call(global(state.names.Quorvex_Percentage).borrow(), base_unit,
                                Owned::new_ref(initial_balance), Owned::new_ref(goal),
                                Owned::new_ref(max_loss), Owned::new_ref(username),
                                Owned::new_ref(Py_True));
        } else {
            estimate = py::float_from(0.0);
        }
        if (PyList_Append(percentages.get(), estimate.get()) < 0) py::raise_current();
    }
    if (PyErr_Occurred()) py::raise_current();
    PyObject* builtins = PyEval_GetBuiltins();
    Owned max_percentage = py::call(Borrowed(PyDict_GetItemString(builtins, "max")), percentages);
    Owned index =
        Owned::checked(PyObject_CallMethod(percentages.get(), "index", "O", max_percentage.get()));
    Owned chosen = Owned::checked(PyObject_GetItem(base_units.get(), index.get()));
    return Owned::checked(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace

PyObject* quorvex_simulator(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", nullptr};
    PyObject *base_unit, *initial_balance, *goal, *max_loss;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO:Quorvex_Simulator",
                                     const_cast<char**>(keywords), &base_unit, &initial_balance,
                                     &goal, &max_loss))
        return nullptr;
    return py::boundary([&] {
        RunArgs a{Borrowed(base_unit), Borrowed(initial_balance), Borrowed(goal),
                  Borrowed(max_loss)};
        return yes_no(simulate(a));
    });
}

PyObject* quorvex_percentage(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss",
                                     "username",  "already_checked", nullptr};
    PyObject *base_unit, *initial_balance, *goal, *max_loss, *username, *already_checked;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO:Quorvex_Percentage",
                                     const_cast<char**>(keywords), &base_unit, &initial_balance,
                                     &goal, &max_loss, &username, &already_checked))
        return nullptr;
    return py::boundary([&] {
        RunArgs a{Borrowed(base_unit), Borrowed(initial_balance), Borrowed(goal),
                  Borrowed(max_loss)};
        return percentage(a, Borrowed(already_checked));
    });
}

PyObject* quorvex_optimal_base_unit(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"casino", "table",    "currency", "initial_balance",
                                     "goal",   "max_loss", "username", nullptr};
    PyObject *casino, *table, *currency, *initial_balance, *goal, *max_loss, *username;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOO:Quorvex_Optimal_Base_Unit",
                                     const_cast<char**>(keywords), &casino, &table, &currency,
                                     &initial_balance, &goal, &max_loss, &username))
        return nullptr;
    return py::boundary([&] {
        return optimal_base_unit(Borrowed(casino), Borrowed(table), Borrowed(currency),
                                 Borrowed(initial_balance), Borrowed(goal), Borrowed(max_loss),
                                 Borrowed(username));
    });
}

}  // namespace qx::strategy
