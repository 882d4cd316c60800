// Owned and borrowed PyObject references, and the bridge between Python
// errors and C++ exceptions.
//
// The two reference types hold one pointer and never convert to PyObject*
// implicitly, so a reference can't be leaked or released by accident: the
// code says get() to lend it, release() to hand ownership over.
//
// Inside C++, a C-API call that failed (a Python error is set) becomes a
// qx::py::Error exception; `boundary` turns it back into NULL for CPython.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cassert>
#include <exception>
#include <new>
#include <utility>

namespace qx::py {

// A Python exception is set; whoever catches this hands it to CPython.
struct Error : std::exception {
    const char* what() const noexcept override { return "Python exception set"; }
};

[[noreturn]] inline void raise_current() {
    assert(PyErr_Occurred());
    throw Error{};
}

[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw Error{};
}

class Borrowed {
public:
    constexpr Borrowed() noexcept = default;
    explicit constexpr Borrowed(PyObject* p) noexcept : p_(p) {}
    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(Borrowed other) const noexcept { return p_ == other.p_; }

private:
    PyObject* p_ = nullptr;
};

class Owned {
public:
    Owned() noexcept = default;
    Owned(const Owned& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Owned& operator=(Owned other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Owned() { Py_XDECREF(p_); }

    // Takes over a new reference; may be NULL.
    static Owned steal(PyObject* p) noexcept { return Owned(p); }
    // Takes over the result of a C-API call; NULL means the call failed.
    static Owned checked(PyObject* p) {
        if (p == nullptr) raise_current();
        return Owned(p);
    }
    // Makes a new reference to an object someone else owns.
    static Owned new_ref(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Owned(p);
    }
    static Owned new_ref(Borrowed b) noexcept { return new_ref(b.get()); }

    PyObject* get() const noexcept { return p_; }
    Borrowed borrow() const noexcept { return Borrowed(p_); }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(Borrowed other) const noexcept { return p_ == other.get(); }

private:
    explicit Owned(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// --------------------------------------------------------------------------
// Small checked wrappers: each throws Error when the C-API call fails.

inline bool truth(Borrowed o) {
    int r = PyObject_IsTrue(o.get());
    if (r < 0) raise_current();
    return r != 0;
}

// `a <op> b` followed by a truth test, exactly as an `if` statement does it.
inline bool compare(Borrowed a, Borrowed b, int op) {
    Owned r = Owned::checked(PyObject_RichCompare(a.get(), b.get(), op));
    return truth(r.borrow());
}

inline Owned long_from(long long v) { return Owned::checked(PyLong_FromLongLong(v)); }
inline Owned float_from(double v) { return Owned::checked(PyFloat_FromDouble(v)); }

template <class... Args>
Owned call(Borrowed callable, const Args&... args) {
    PyObject* argv[] = {nullptr, args.get()...};
    return Owned::checked(PyObject_Vectorcall(
        callable.get(), argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

inline Owned getattr(Borrowed o, PyObject* name) {
    return Owned::checked(PyObject_GetAttr(o.get(), name));
}

// Runs `body` and turns a C++ exception into the NULL / -1 that CPython
// expects; a bad_alloc becomes MemoryError.
template <class Body>
PyObject* boundary(Body&& body) noexcept {
    try {
        return body().release();
    } catch (const Error&) {
        assert(PyErr_Occurred());
        return nullptr;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    }
}

}  // namespace qx::py
