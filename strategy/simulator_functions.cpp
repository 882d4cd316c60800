// Simulated runs, the success-rate estimate and the base-unit search.
//
// Each simulated run takes one of two paths with one behaviour: the machine
// path of native_path.hpp when the inputs and bindings allow it, Python
// objects through the C API otherwise.
#include "strategy/simulator_functions.hpp"

#include "core/round2.hpp"
#include "core/simulation.hpp"
#include "strategy/amount_checks.hpp"
#include "strategy/module_cache.hpp"
#include "strategy/native_path.hpp"
#include "strategy/public_functions.hpp"
#include "strategy/py_ops.hpp"

namespace qx::strategy {
namespace {

using py::text;

// Runs per success-rate estimate; with 1000 runs, each success is worth 0.1 percentage points.
constexpr int kRepetitions = 1000;

// One run done wholly on Python objects: new references to the four amounts go to
// core::simulate_run with PyOps arithmetic and PyDraw draws. It is also handed to
// machine_successes as its fallback.
bool python_run(const RunAmounts& a) {
    PyOps ops;
    PyDraw draw;
    return core::simulate_run(ops, draw, Owned::new_ref(a.base_unit),
                              Owned::new_ref(a.initial_balance), Owned::new_ref(a.goal),
                              Owned::new_ref(a.max_loss));
}

bool simulate(const RunAmounts& a) {
    check_run_amounts(a.base_unit, a.initial_balance, a.goal, a.max_loss);
    // With one repetition asked for, the machine path returns no value when the inputs or bindings
    // rule it out; otherwise any nonzero success count means the goal was reached.
    if (auto successes = machine_successes(a, 1, python_run)) return *successes != 0;
    return python_run(a);
}

Owned yes_no(bool reached) { return text(reached ? "yes" : "no"); }

// The amounts are checked again here whatever already_checked says, which only decides whether the
// waiting notice is printed.
Owned percentage(const RunAmounts& a, Borrowed already_checked) {
    check_run_amounts(a.base_unit, a.initial_balance, a.goal, a.max_loss);
    // py::truth applies Python truthiness, so any false value, not only False, prints the notice.
    if (!py::truth(already_checked))
        print(text("Please wait while calculating the probability ...").borrow());
    std::optional<long long> machine;
    // The machine path is tried only while the simulator name is still bound to this module's own
    // function; otherwise the loop below calls whatever that name now holds.
    if (bound_to_own(kSimulator)) machine = machine_successes(a, kRepetitions, python_run);
    long long successes = machine.value_or(0);
    if (!machine) {
        Owned yes = text("yes");
        for (int i = 0; i < kRepetitions; ++i) {
            // The name is looked up on every repetition, so each run calls the current binding.
            Owned simulator = global(cache.names.functions[kSimulator]);
            Owned answer = py::call(simulator.borrow(), Owned::new_ref(a.base_unit),
                                    Owned::new_ref(a.initial_balance), Owned::new_ref(a.goal),
                                    Owned::new_ref(a.max_loss));
            // A run counts as a success only when its answer compares equal to the string "yes".
            if (py::compare(answer.borrow(), yes.borrow(), Py_EQ)) ++successes;
        }
    }
    // Multiplying before dividing keeps the count exact until the one division, e.g. 437 successes
    // give 43700 / 1000 = 43.7 before rounding to two places.
    double share = static_cast<double>(successes * 100) / kRepetitions;
    return py::float_from(core::round2(share));
}

// Less than or equal, so a base unit equal to the limit is still eligible.
bool fits(Borrowed base_unit, Borrowed limit) { return py::compare(base_unit, limit, Py_LE); }

// Candidates the amount checks refuse are left out of the search; when no
// other is left, ValueError lists them.
[[noreturn]] void no_usable_candidate(const Owned& refused) {
    py::raise_format(PyExc_ValueError, "no usable base unit: every candidate is refused (%R)",
                     refused.get());
}

// Gets the candidates for the casino, table and currency from Spinwright.get_base_units and
// estimates each usable one through the module-level percentage function. It returns a tuple of
// the candidate with the highest estimate and that estimate.
Owned optimal_base_unit(Borrowed casino, Borrowed table, Borrowed currency,
                        Borrowed initial_balance, Borrowed goal, Borrowed max_loss,
                        Borrowed username) {
    print(text("Please wait while calculating the optimal base unit ...").borrow());
    // percentages and positions grow in step, so entry k of one belongs to entry k of the other;
    // refused collects candidates skipped altogether.
    Owned percentages = Owned::checked(PyList_New(0));
    Owned positions = Owned::checked(PyList_New(0));  // of the kept candidates
    Owned refused = Owned::checked(PyList_New(0));
    Owned get_base_units =
        py::getattr(global(cache.names.Spinwright).borrow(), cache.names.get_base_units);
    Owned base_units = py::call(get_base_units.borrow(), Owned::new_ref(casino),
                                Owned::new_ref(table), Owned::new_ref(currency));
    Owned iterator = Owned::checked(PyObject_GetIter(base_units.get()));
    long long position = 0;
    // position counts every candidate the iterator yields, refused ones included, so it indexes
    // base_units itself. The loop stops when PyIter_Next returns null, at the end or on an error.
    for (; Owned base_unit = Owned::steal(PyIter_Next(iterator.get())); ++position) {
        if (refused_base_unit(base_unit.borrow())) {
            if (PyList_Append(refused.get(), base_unit.get()) < 0) py::raise_current();
            continue;
        }
        // A candidate larger than the goal, the initial balance or the maximum loss stays in the
        // lists with an estimate of 0.0 and is never run.
        bool eligible = fits(base_unit.borrow(), goal) &&
                        fits(base_unit.borrow(), initial_balance) &&
                        fits(base_unit.borrow(), max_loss);
        Owned estimate;
        if (eligible) {
            // already_checked is passed as True so the waiting notice is not printed once per
            // candidate.
            estimate = py::call(global(cache.names.functions[kPercentage]).borrow(), base_unit,
                                Owned::new_ref(initial_balance), Owned::new_ref(goal),
                                Owned::new_ref(max_loss), Owned::new_ref(username),
                                Owned::new_ref(Py_True));
        } else {
            estimate = py::float_from(0.0);
        }
        if (PyList_Append(percentages.get(), estimate.get()) < 0 ||
            PyList_Append(positions.get(), py::long_from(position).get()) < 0)
            py::raise_current();
    }
    // A null from PyIter_Next with an exception set is an error, not the end of the candidates.
    if (PyErr_Occurred()) py::raise_current();
    // Raised only when every candidate was refused; an empty candidate sequence goes on to the max
    // call.
    if (PyList_GET_SIZE(percentages.get()) == 0 && PyList_GET_SIZE(refused.get()) > 0)
        no_usable_candidate(refused);
    Owned max_percentage = py::call(global(cache.names.max).borrow(), percentages);
    // list.index finds the first entry equal to the maximum, so among equal estimates the earliest
    // kept candidate wins, e.g. [40.1, 52.3, 52.3] gives index 1.
    Owned index =
        py::call(py::getattr(percentages.borrow(), cache.names.index).borrow(), max_percentage);
    // Maps the index among kept candidates back to a position in base_units, where refused ones
    // still take places; with the first candidate refused, kept index 0 is position 1.
    Owned chosen_position = Owned::checked(PyObject_GetItem(positions.get(), index.get()));
    Owned chosen = Owned::checked(PyObject_GetItem(base_units.get(), chosen_position.get()));
    return Owned::checked(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

// The four amounts of a call of `F`, by their names.
template <Function F>
RunAmounts amounts(PyObject* const (&a)[kMaxParameters]) {
    // Indices of the named parameters in F's argument array, resolved at compile time.
    constexpr int kBaseUnit = parameter(F, "base_unit");
    constexpr int kInitialBalance = parameter(F, "initial_balance");
    constexpr int kGoal = parameter(F, "goal");
    constexpr int kMaxLoss = parameter(F, "max_loss");
    return {Borrowed(a[kBaseUnit]), Borrowed(a[kInitialBalance]), Borrowed(a[kGoal]),
            Borrowed(a[kMaxLoss])};
}

}  // namespace

// parse_arguments fills a by parameter index; on false the function returns null at once, and
// py::boundary turns anything thrown by the body into a Python exception and a null result.
PyObject* quorvex_simulator(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* a[kMaxParameters] = {};
    if (!parse_arguments(kSimulator, args, kwargs, a)) return nullptr;
    return py::boundary([&] { return yes_no(simulate(amounts<kSimulator>(a))); });
}

PyObject* quorvex_percentage(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* a[kMaxParameters] = {};
    if (!parse_arguments(kPercentage, args, kwargs, a)) return nullptr;
    constexpr int kAlreadyChecked = parameter(kPercentage, "already_checked");
    return py::boundary(
        [&] { return percentage(amounts<kPercentage>(a), Borrowed(a[kAlreadyChecked])); });
}

PyObject* quorvex_optimal_base_unit(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* a[kMaxParameters] = {};
    if (!parse_arguments(kOptimalBaseUnit, args, kwargs, a)) return nullptr;
    constexpr Function f = kOptimalBaseUnit;
    constexpr int kCasino = parameter(f, "casino"), kTable = parameter(f, "table"),
                  kCurrency = parameter(f, "currency"),
                  kInitialBalance = parameter(f, "initial_balance"), kGoal = parameter(f, "goal"),
                  kMaxLoss = parameter(f, "max_loss"), kUsername = parameter(f, "username");
    return py::boundary([&] {
        return optimal_base_unit(Borrowed(a[kCasino]), Borrowed(a[kTable]), Borrowed(a[kCurrency]),
                                 Borrowed(a[kInitialBalance]), Borrowed(a[kGoal]),
                                 Borrowed(a[kMaxLoss]), Borrowed(a[kUsername]));
    });
}

}  // namespace qx::strategy
