#include "strategy/native_path.hpp"

#include "core/checked_draw.hpp"
#include "core/inline_all.hpp"
#include "core/mersenne.hpp"
#include "core/native_ops.hpp"
#include "core/native_run.hpp"
#include "core/simulation.hpp"
#include "quorvex/generator_words.hpp"
#include "strategy/public_functions.hpp"
#include "strategy/py_ops.hpp"

#include <cstring>

namespace qx::strategy {
namespace {

// The instance layout of _random.Random: the words and the position of the
// next one. Used only after a probe at start-up showed that getstate()
// agrees with it, so a different interpreter falls back to getstate and
// setstate.
struct RandomObjectLayout {
    PyObject_HEAD int index;
    uint32_t words[core::Mersenne::N];
};

bool direct_state = false;

RandomObjectLayout* layout(Borrowed generator) {
    return reinterpret_cast<RandomObjectLayout*>(generator.get());
}

void load_through_getstate(Borrowed generator, core::Mersenne& mt);
void store_through_setstate(Borrowed generator, const core::Mersenne& mt);

// Seeds a fresh generator, then checks that reading and writing the layout
// agrees with getstate in both directions.
bool probe_direct_state() {
    if (!cache.random_class || !cache.base_getstate || !cache.base_setstate) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(cache.random_class.get());
    if (!PyType_Check(cache.random_class.get()) ||
        type->tp_basicsize < static_cast<Py_ssize_t>(sizeof(RandomObjectLayout)))
        return false;
    try {
        Owned generator = py::call(cache.random_class.borrow(), py::long_from(20261216));
        core::Mersenne expected;
        load_through_getstate(generator.borrow(), expected);
        expected.next_u32();  // a mid-block position
        store_through_setstate(generator.borrow(), expected);
        RandomObjectLayout* raw = layout(generator.borrow());
        if (raw->index != expected.index) return false;
        if (std::memcmp(raw->words, expected.words.data(), sizeof raw->words) != 0) return false;
        raw->words[7] ^= 1u;
        raw->index = 11;
        core::Mersenne seen;
        load_through_getstate(generator.borrow(), seen);
        return seen.index == 11 && seen.words[7] == (expected.words[7] ^ 1u);
    } catch (const py::Error&) {
        PyErr_Clear();
        return false;
    }
}

}  // namespace

void remember_stock_random() {
    // A missing piece is no error: it only keeps every run on the Python path.
    auto capture = [](Borrowed owner, const char* name) {
        Owned value = owner ? Owned::steal(PyObject_GetAttrString(owner.get(), name)) : Owned();
        if (!value) PyErr_Clear();
        return value;
    };
    Owned random = py::dict_item(cache.dict.borrow(), cache.names.random);
    Owned base = Owned::steal(PyImport_ImportModule("_random"));
    if (!base) PyErr_Clear();
    Owned base_class = capture(base.borrow(), "Random");
    cache.random_class.reset(capture(random.borrow(), "Random"));
    cache.stock_randint.reset(capture(cache.random_class.borrow(), "randint"));
    cache.stock_randrange.reset(capture(cache.random_class.borrow(), "randrange"));
    cache.stock_randbelow.reset(capture(cache.random_class.borrow(), "_randbelow"));
    cache.stock_getrandbits.reset(capture(base_class.borrow(), "getrandbits"));
    cache.base_getstate.reset(capture(base_class.borrow(), "getstate"));
    cache.base_setstate.reset(capture(base_class.borrow(), "setstate"));
    direct_state = probe_direct_state();
}

namespace {

std::optional<core::Num> native_amount(Borrowed x) {
    PyObject* o = x.get();
    if (PyFloat_CheckExact(o)) return core::Num::of_float(PyFloat_AS_DOUBLE(o));
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0 && v <= core::kExactIntLimit && v >= -core::kExactIntLimit)
            return core::Num::of_int(v);
    }
    return std::nullopt;
}

// Every function the machine path plays from tables is still our own.
bool geometry_is_own() {
    for (int f = 0; f < kFunctionCount; ++f)
        if (kPublicFunctions[f].geometry && !bound_to_own(static_cast<Function>(f))) return false;
    return true;
}

// getattr(owner, name) is `expected`, without raising.
bool attribute_is(PyObject* owner, PyObject* name, const py::Kept& expected) {
    Owned value = Owned::steal(PyObject_GetAttr(owner, name));
    if (!value) PyErr_Clear();
    return value && value.get() == expected.get();
}

bool shadows(PyObject* instance_dict, PyObject* name) {
    int r = PyDict_Contains(instance_dict, name);
    if (r < 0) PyErr_Clear();
    return r != 0;
}

// The random.Random instance behind the module's `random.randint` when
// that is the stock method; empty otherwise. Anything odd leaves the
// decision to the Python path.
Owned stock_generator() {
    if (!cache.stock_randint || !cache.stock_randrange || !cache.stock_randbelow ||
        !cache.stock_getrandbits || !cache.base_getstate || !cache.base_setstate)
        return {};
    Owned random = py::dict_item(cache.dict.borrow(), cache.names.random);
    if (!random) return {};
    Owned randint = Owned::steal(PyObject_GetAttr(random.get(), cache.names.randint));
    if (!randint) {
        PyErr_Clear();
        return {};
    }
    if (!PyMethod_Check(randint.get()) ||
        PyMethod_GET_FUNCTION(randint.get()) != cache.stock_randint.get())
        return {};
    PyObject* generator = PyMethod_GET_SELF(randint.get());
    PyObject* cls = cache.random_class.get();
    if (reinterpret_cast<PyObject*>(Py_TYPE(generator)) != cls) return {};
    // randint -> randrange -> _randbelow -> getrandbits, each found on the
    // instance first, then on the class.
    if (!attribute_is(cls, cache.names.randrange, cache.stock_randrange) ||
        !attribute_is(cls, cache.names.randbelow, cache.stock_randbelow) ||
        !attribute_is(cls, cache.names.getrandbits, cache.stock_getrandbits))
        return {};
    Owned dict = Owned::steal(PyObject_GetAttr(generator, cache.names.dunder_dict));
    if (!dict || !PyDict_Check(dict.get())) {
        PyErr_Clear();
        return {};
    }
    if (shadows(dict.get(), cache.names.randrange) || shadows(dict.get(), cache.names.randbelow) ||
        shadows(dict.get(), cache.names.getrandbits))
        return {};
    return Owned::new_ref(generator);
}

void load_state(Borrowed generator, core::Mersenne& mt) {
    if (direct_state) {
        const RandomObjectLayout* raw = layout(generator);
        std::memcpy(mt.words.data(), raw->words, sizeof raw->words);
        mt.index = raw->index;
        return;
    }
    load_through_getstate(generator, mt);
}

void store_state(Borrowed generator, const core::Mersenne& mt) {
    if (direct_state) {
        RandomObjectLayout* raw = layout(generator);
        std::memcpy(raw->words, mt.words.data(), sizeof raw->words);
        raw->index = mt.index;
        return;
    }
    store_through_setstate(generator, mt);
}

void load_through_getstate(Borrowed generator, core::Mersenne& mt) {
    Owned words = py::call(cache.base_getstate.borrow(), Owned::new_ref(generator));
    if (!py::load_words(words.borrow(), mt))
        py::raise(PyExc_SystemError, "unexpected generator state");
}

void store_through_setstate(Borrowed generator, const core::Mersenne& mt) {
    py::call(cache.base_setstate.borrow(), Owned::new_ref(generator), py::dump_words(mt));
}

// --------------------------------------------------------------------------
// Machine runs

// Pending signals (Ctrl-C) are looked at every this many machine draws.
constexpr int kSignalInterval = 1 << 16;

struct MachineAmounts {
    core::Num base_unit, initial_balance, goal, max_loss;
};

std::optional<MachineAmounts> machine_amounts(const RunAmounts& a) {
    auto bu = native_amount(a.base_unit);
    auto ib = native_amount(a.initial_balance);
    auto g = native_amount(a.goal);
    auto ml = native_amount(a.max_loss);
    if (!bu || !ib || !g || !ml) return std::nullopt;
    return MachineAmounts{*bu, *ib, *g, *ml};
}

// Writes the generator state back, keeping an error already raised.
void store_state_keeping_error(Borrowed generator, const core::Mersenne& mt) {
    py::PendingError pending;
    try {
        store_state(generator, mt);
    } catch (const py::Error&) {}
}

// Looks at pending signals (Ctrl-C) between machine draws. The Python
// generator then holds the current state, so a handler that draws or
// reseeds sees and changes what plain Python would; the run goes on from
// whatever state the handler left.
struct SignalCheck {
    Borrowed generator;
    core::Mersenne& mt;

    // Kept out of the run, which is compiled with every call inlined: this
    // code runs once in 65,536 draws and would only crowd the spin.
    QX_RARELY void operator()() const {
        store_state(generator, mt);
        if (PyErr_CheckSignals() < 0) {
            // The handler's own draws or seed are what the run leaves.
            py::PendingError pending;
            try {
                load_state(generator, mt);
            } catch (const py::Error&) {}
            throw py::Error{};
        }
        load_state(generator, mt);
    }
};

using MachineDraw = core::CheckedDraw<kSignalInterval, SignalCheck>;

// Simulated runs on one generator state, read once and written back once.
class MachineRuns {
public:
    MachineRuns(Owned generator, const RunAmounts& amounts, const MachineAmounts& machine,
                PythonRun python_run)
        : generator_(std::move(generator)),
          amounts_(amounts),
          native_run_(machine.base_unit, machine.initial_balance, machine.goal, machine.max_loss),
          python_run_(python_run) {
        load_state(generator_.borrow(), mt_);
    }
    MachineRuns(const MachineRuns&) = delete;
    MachineRuns& operator=(const MachineRuns&) = delete;
    ~MachineRuns() {
        if (!finished_ && !python_owns_state_) store_state_keeping_error(generator_.borrow(), mt_);
    }

    // How many of `count` runs reach the goal.
    long long successes(int count) {
        if (native_run_.may_leave_range()) {
            long long reached = 0;
            for (int i = 0; i < count; ++i) reached += replayable_run();
            return reached;
        }
        try {
            return native_run_.successes(draw_, count);
        } catch (const core::SpinLimitReached&) {
            PyOps::too_many_spins(core::kSpinLimit);
        }
    }

    void finish() {
        finished_ = true;
        store_state(generator_.borrow(), mt_);
    }

private:
    // One run of Num values, replayed on Python objects from its start
    // where it leaves the exact int range.
    bool replayable_run() {
        mt_.checkpoint();
        try {
            return native_run_(draw_);
        } catch (const core::OutOfRange&) {
            // Replay this run with Python ints, from the same state.
            mt_.rewind();
            store_state(generator_.borrow(), mt_);
            python_owns_state_ = true;  // an error now leaves Python's state as it is
            bool reached = python_run_(amounts_);
            load_state(generator_.borrow(), mt_);
            python_owns_state_ = false;
            return reached;
        } catch (const core::SpinLimitReached&) {
            PyOps::too_many_spins(core::kSpinLimit);
        }
    }

    Owned generator_;
    RunAmounts amounts_;
    core::NativeRun native_run_;  // the amount type is chosen once for all runs
    PythonRun python_run_;
    core::Mersenne mt_;
    MachineDraw draw_{mt_, {generator_.borrow(), mt_}};
    bool finished_ = false;
    bool python_owns_state_ = false;
};

}  // namespace

std::optional<long long> machine_successes(const RunAmounts& amounts, int count,
                                           PythonRun python_run) {
    auto machine = machine_amounts(amounts);
    if (!machine || !geometry_is_own() || !builtins_are_stock()) return std::nullopt;
    Owned generator = stock_generator();
    if (!generator) return std::nullopt;
    MachineRuns runs(std::move(generator), amounts, *machine, python_run);
    long long successes = runs.successes(count);
    runs.finish();
    return successes;
}

}  // namespace qx::strategy
