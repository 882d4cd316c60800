#include "strategy/native_path.hpp"

#include <cstring>

namespace qx::strategy {
namespace {

// The instance layout of _random.Random: the words and the position of the
// next one. Used only after a probe at start-up showed that getstate()
// agrees with it, so a different interpreter falls back to getstate and
// setstate.
struct RandomObjectLayout {
    PyObject_HEAD int index;
    uint32_t state[core::Mersenne::N];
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
    if (state.random_class == nullptr || state.base_getstate == nullptr ||
        state.base_setstate == nullptr)
        return false;
    auto* type = reinterpret_cast<PyTypeObject*>(state.random_class);
    if (!PyType_Check(state.random_class) ||
        type->tp_basicsize < static_cast<Py_ssize_t>(sizeof(RandomObjectLayout)))
        return false;
    try {
        Owned generator = py::call(Borrowed(state.random_class), py::long_from(20261216));
        core::Mersenne expected;
        load_through_getstate(generator.borrow(), expected);
        expected.next_u32();  // a mid-block position
        store_through_setstate(generator.borrow(), expected);
        RandomObjectLayout* raw = layout(generator.borrow());
        if (raw->index != expected.index) return false;
        if (std::memcmp(raw->state, expected.state.data(), sizeof raw->state) != 0) return false;
        raw->state[7] ^= 1u;
        raw->index = 11;
        core::Mersenne seen;
        load_through_getstate(generator.borrow(), seen);
        return seen.index == 11 && seen.state[7] == (expected.state[7] ^ 1u);
    } catch (const py::Error&) {
        PyErr_Clear();
        return false;
    }
}

}  // namespace

void remember_stock_random() {
    auto capture = [](PyObject* owner, const char* name) -> PyObject* {
        PyObject* value = owner ? PyObject_GetAttrString(owner, name) : nullptr;
        if (value == nullptr) PyErr_Clear();
        return value;
    };
    PyObject* random = PyDict_GetItemString(state.dict, "random");  // borrowed
    PyObject* base = PyImport_ImportModule("_random");
    if (base == nullptr) PyErr_Clear();
    PyObject* base_class = capture(base, "Random");
    Py_XSETREF(state.random_class, capture(random, "Random"));
    Py_XSETREF(state.stock_randint, capture(state.random_class, "randint"));
    Py_XSETREF(state.stock_randrange, capture(state.random_class, "randrange"));
    Py_XSETREF(state.stock_randbelow, capture(state.random_class, "_randbelow"));
    Py_XSETREF(state.stock_getrandbits, capture(base_class, "getrandbits"));
    Py_XSETREF(state.base_getstate, capture(base_class, "getstate"));
    Py_XSETREF(state.base_setstate, capture(base_class, "setstate"));
    Py_XDECREF(base_class);
    Py_XDECREF(base);
    direct_state = probe_direct_state();
}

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

bool geometry_is_own() {
    const Names& n = state.names;
    return bound_to_own(n.get_corners_bet, kGetCornersBet) &&
           bound_to_own(n.get_winning_corners, kGetWinningCorners) &&
           bound_to_own(n.get_winning_corners_from_list, kGetWinningCornersFromList) &&
           bound_to_own(n.get_splits_bet, kGetSplitsBet) &&
           bound_to_own(n.get_winning_streets, kGetWinningStreets) &&
           bound_to_own(n.get_winning_numbers, kGetWinningNumbers);
}

namespace {

// getattr(owner, name) is `expected`, without raising.
bool attribute_is(PyObject* owner, PyObject* name, PyObject* expected) {
    PyObject* value = PyObject_GetAttr(owner, name);
    if (value == nullptr) {
        PyErr_Clear();
        return false;
    }
    bool same = value == expected;
    Py_DECREF(value);
    return same;
}

bool shadows(PyObject* instance_dict, PyObject* name) {
    int r = PyDict_Contains(instance_dict, name);
    if (r < 0) PyErr_Clear();
    return r != 0;
}

}  // namespace

Owned stock_generator() {
    if (state.stock_randint == nullptr || state.stock_randrange == nullptr ||
        state.stock_randbelow == nullptr || state.stock_getrandbits == nullptr ||
        state.base_getstate == nullptr || state.base_setstate == nullptr)
        return {};
    PyObject* random = PyDict_GetItemWithError(state.dict, state.names.random);  // borrowed
    if (random == nullptr) {
        PyErr_Clear();
        return {};
    }
    Owned randint = Owned::steal(PyObject_GetAttr(random, state.names.randint));
    if (!randint) {
        PyErr_Clear();
        return {};
    }
    if (!PyMethod_Check(randint.get()) ||
        PyMethod_GET_FUNCTION(randint.get()) != state.stock_randint)
        return {};
    PyObject* generator = PyMethod_GET_SELF(randint.get());
    PyObject* cls = state.random_class;
    if (reinterpret_cast<PyObject*>(Py_TYPE(generator)) != cls) return {};
    // randint -> randrange -> _randbelow -> getrandbits, each found on the
    // instance first, then on the class.
    if (!attribute_is(cls, state.names.randrange, state.stock_randrange) ||
        !attribute_is(cls, state.names.randbelow, state.stock_randbelow) ||
        !attribute_is(cls, state.names.getrandbits, state.stock_getrandbits))
        return {};
    Owned dict = Owned::steal(PyObject_GetAttr(generator, state.names.dunder_dict));
    if (!dict || !PyDict_Check(dict.get())) {
        PyErr_Clear();
        return {};
    }
    if (shadows(dict.get(), state.names.randrange) || shadows(dict.get(), state.names.randbelow) ||
        shadows(dict.get(), state.names.getrandbits))
        return {};
    return Owned::new_ref(generator);
}

void load_state(Borrowed generator, core::Mersenne& mt) {
    if (direct_state) {
        const RandomObjectLayout* raw = layout(generator);
        std::memcpy(mt.state.data(), raw->state, sizeof raw->state);
        mt.index = raw->index;
        return;
    }
    load_through_getstate(generator, mt);
}

void store_state(Borrowed generator, const core::Mersenne& mt) {
    if (direct_state) {
        RandomObjectLayout* raw = layout(generator);
        std::memcpy(raw->state, mt.state.data(), sizeof raw->state);
        raw->index = mt.index;
        return;
    }
    store_through_setstate(generator, mt);
}

namespace {

void load_through_getstate(Borrowed generator, core::Mersenne& mt) {
    Owned words = py::call(Borrowed(state.base_getstate), Owned::new_ref(generator));
    if (!PyTuple_Check(words.get()) || PyTuple_GET_SIZE(words.get()) != core::Mersenne::N + 1)
        py::raise(PyExc_SystemError, "unexpected generator state");
    for (int k = 0; k <= core::Mersenne::N; ++k) {
        unsigned long v = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(words.get(), k));
        if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) py::raise_current();
        if (k < core::Mersenne::N)
            mt.state[k] = static_cast<uint32_t>(v);
        else
            mt.index = static_cast<int>(v);
    }
}

void store_through_setstate(Borrowed generator, const core::Mersenne& mt) {
    Owned words = Owned::checked(PyTuple_New(core::Mersenne::N + 1));
    for (int k = 0; k < core::Mersenne::N; ++k)
        PyTuple_SET_ITEM(words.get(), k,
                         Owned::checked(PyLong_FromUnsignedLong(mt.state[k])).release());
    PyTuple_SET_ITEM(words.get(), core::Mersenne::N, py::long_from(mt.index).release());
    py::call(Borrowed(state.base_setstate), Owned::new_ref(generator), words);
}

}  // namespace
}  // namespace qx::strategy
