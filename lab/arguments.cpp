/*
 * Checks the Python arguments passed to the Lab and turns them into machine values, raising
 * TypeError or ValueError that names the parameter. Every integer argument first goes through
 * as_integer, which refuses bools and floats, and then through within, which bounds it. Amounts
 * also take floats, checked for NaN, infinity, sign and kMaxAmount. Seeds become a sign plus the
 * magnitude's little-endian 32-bit words.
 */
#include "lab/arguments.hpp"

#include "core/limits.hpp"
#include "core/native_run.hpp"

#include <cmath>
#include <string>
#include <thread>

namespace qx::lab {

// Sessions of ints play on core::Int53, whose operations check nothing: the
// amounts taken here (above 0, at most kMaxAmount) keep every value in range.
static_assert(kMaxAmount <= core::kIntInputLimit);

namespace {

[[noreturn]] void type_error(PyObject* value, const char* name, const char* expected) {
    py::raise_format(PyExc_TypeError, "%s must be %s, not %.200s", name, expected,
                     Py_TYPE(value)->tp_name);
}

// An integer-like object (int, its subclasses, numpy integers) as an int.
py::Owned as_integer(PyObject* value, const char* name, const char* expected) {
    // Bools are refused although they support __index__, and floats are caught before
    // PyIndex_Check so that they get the TypeError with the expected kinds named.
    if (PyBool_Check(value) || PyFloat_Check(value) || !PyIndex_Check(value))
        type_error(value, name, expected);
    return py::Owned::checked(PyNumber_Index(value));
}

// `value` as a long long within [least, most], or ValueError.
int64_t within(const py::Owned& integer, const char* name, int64_t least, int64_t most) {
    int overflow = 0;
    // On overflow the result is -1 with `overflow` set to -1 or 1 and no error raised, so the
    // PyErr_Occurred test below tells a real -1 from a failure.
    long long v = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) py::raise_current();
    if (overflow == 0 && v >= least && v <= most) return v;
    // A negative overflow means the value lies below the long long range, so it gets the "at
    // least" message like any value under `least`.
    if (overflow < 0 || (overflow == 0 && v < least))
        py::raise_format(PyExc_ValueError, "%s must be at least %lld, not %R", name,
                         static_cast<long long>(least), integer.get());
    py::raise_format(PyExc_ValueError, "%s must be at most %lld, not %R", name,
                     static_cast<long long>(most), integer.get());
}

}  // namespace

core::Num amount_argument(PyObject* value, const char* name) {
    constexpr const char* kExpected = "an int or a float";
    static const std::string kAtMost = "must be at most " + std::to_string(kMaxAmount);
    if (PyFloat_Check(value)) {
        double d = PyFloat_AsDouble(value);
        if (d == -1.0 && PyErr_Occurred()) py::raise_current();
        const char* problem = nullptr;
        if (std::isnan(d))
            problem = "must not be NaN";
        else if (std::isinf(d))
            problem = "must be finite";
        else if (!(d > 0.0))
            problem = "must be greater than 0";
        else if (d > static_cast<double>(kMaxAmount))
            problem = kAtMost.c_str();
        if (problem != nullptr) {
            py::raise_format(PyExc_ValueError, "%s %s, not %R", name, problem, value);
        }
        return core::Num::of_float(d);
    }
    py::Owned integer = as_integer(value, name, kExpected);
    return core::Num::of_int(within(integer, name, 1, kMaxAmount));
}

core::Num base_unit_argument(PyObject* value) {
    core::Num n = amount_argument(value, "base_unit");
    // Only floats are held to kSmallestBaseUnit; int base units pass with whatever amount_argument
    // allowed.
    if (n.is_float && !(n.d >= core::kSmallestBaseUnit)) {
        py::raise_format(PyExc_ValueError, core::kSmallBaseUnitMessage, value);
    }
    return n;
}

int64_t count_argument(PyObject* value, const char* name, int64_t least, int64_t most) {
    py::Owned integer = as_integer(value, name, "an int");
    return within(integer, name, least, most);
}

SeedWords seed_argument(PyObject* value) {
    py::Owned integer = as_integer(value, "seed", "an int");
    SeedWords seed;
    seed.negative = PyObject_RichCompareBool(integer.get(), py::long_from(0).get(), Py_LT) == 1;
    py::Owned magnitude = py::Owned::checked(PyNumber_Absolute(integer.get()));
    py::Owned bits =
        py::Owned::checked(PyObject_CallMethod(magnitude.get(), "bit_length", nullptr));
    Py_ssize_t nbits = PyLong_AsSsize_t(bits.get());
    if (nbits == -1 && PyErr_Occurred()) py::raise_current();
    // Rounds the bit count up to whole 32-bit words: 33 bits give (33 + 31) / 32 = 2 words, read
    // from 8 bytes. A zero seed has 0 bits and keeps an empty magnitude.
    Py_ssize_t words = (nbits + 31) / 32;
    if (words == 0) return seed;
    py::Owned bytes = py::Owned::checked(
        PyObject_CallMethod(magnitude.get(), "to_bytes", "ns", words * 4, "little"));
    const auto* raw = reinterpret_cast<const unsigned char*>(PyBytes_AsString(bytes.get()));
    if (raw == nullptr) py::raise_current();
    seed.magnitude.resize(static_cast<size_t>(words));
    for (Py_ssize_t w = 0; w < words; ++w) {
        const unsigned char* b = raw + 4 * w;
        // Builds each word least significant byte first, matching to_bytes' little order: bytes
        // 0x01, 0x02, 0x00, 0x00 give 0x0201.
        seed.magnitude[w] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    return seed;
}

int threads_argument(PyObject* value) {
    if (value == Py_None) {
        unsigned n = std::thread::hardware_concurrency();
        // hardware_concurrency returns 0 when the count is unknown, which falls back to one
        // thread; larger counts are capped at kMaxThreads.
        return n == 0 ? 1 : static_cast<int>(n < kMaxThreads ? n : kMaxThreads);
    }
    return static_cast<int>(count_argument(value, "threads", 1, kMaxThreads));
}

bool flag_argument(PyObject* value, const char* name) {
    if (!PyBool_Check(value)) type_error(value, name, "True or False");
    // Only the two bool objects pass the check above, so 0, 1 and other truthy values are refused.
    return value == Py_True;
}

}  // namespace qx::lab
