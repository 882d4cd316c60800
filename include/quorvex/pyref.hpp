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
#include <cstdarg>
#include <exception>
#include <new>
#include <typeinfo>
#include <utility>

#include "quorvex/forced_unwind.hpp"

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

// raise() with a message made as PyErr_Format makes it (%R, %U, %s, %lld...).
[[noreturn]] inline void raise_format(PyObject* type, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyErr_FormatV(type, format, arguments);
    va_end(arguments);
    throw Error{};
}

// True when this thread holds the interpreter: the lock of the interpreter,
// main or sub, whose thread state it runs. It holds none while a thread that
// CPython ends at exit is unwound: clean-up then leaves every Python object
// alone, as CPython's own frames do, rather than touch the interpreter that
// another thread is tearing down.
inline bool interpreter_held() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != nullptr;  // this thread's own
#else
    // Here the current thread state is the process's: that of whichever
    // thread holds the one lock, in any interpreter. PyGILState knows only
    // the first thread state of each thread, the main interpreter's, so a
    // subinterpreter's is known by the thread it names. Once the runtime is
    // finalizing, the threads it ends hold nothing and the current state may
    // already be freed: it is not read then.
    PyThreadState* current = _PyThreadState_UncheckedGet();
    if (current == nullptr) return false;
    if (current == PyGILState_GetThisThreadState()) return true;
    if (_Py_IsFinalizing()) return false;
    return current->thread_id == PyThread_get_thread_ident();
#endif
}

class Borrowed {
public:
    constexpr Borrowed() noexcept = default;
    explicit constexpr Borrowed(PyObject* p) noexcept : p_(p) {}
    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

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
    ~Owned() {
        if (p_ != nullptr && interpreter_held()) Py_DECREF(p_);
    }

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

private:
    explicit Owned(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// A reference held for the life of the process (the module's start-up
// objects). It is never released at exit: by then the interpreter may be gone.
class Kept {
public:
    constexpr Kept() noexcept = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    // Takes what `other` held, dropping what this one held.
    Kept& operator=(Kept&& other) noexcept {
        reset(Owned::steal(std::exchange(other.p_, nullptr)));
        return *this;
    }
    // Holds `value` instead of what it held before.
    void reset(Owned value = Owned()) noexcept {
        PyObject* old = std::exchange(p_, value.release());
        Py_XDECREF(old);
    }
    PyObject* get() const noexcept { return p_; }
    Borrowed borrow() const noexcept { return Borrowed(p_); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Takes the pending Python error out of the way while clean-up code runs,
// and puts it back when it goes out of scope; an error the clean-up raises
// is dropped, so the one reported is the first.
class PendingError {
public:
    PendingError() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &exception_, &traceback_);
#endif
    }
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;
    ~PendingError() {
        if (taken_) return;  // the error is the taker's now
        if (!interpreter_held()) return;
        PyErr_Clear();
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exception_);
#else
        PyErr_Restore(type_, exception_, traceback_);
#endif
    }
    // The pending exception object, normalised; the stash then leaves the
    // error indicator as it finds it.
    Owned take() noexcept {
        taken_ = true;
#if PY_VERSION_HEX < 0x030C0000
        PyErr_NormalizeException(&type_, &exception_, &traceback_);
        if (traceback_ != nullptr && exception_ != nullptr)
            PyException_SetTraceback(exception_, traceback_);
        Py_CLEAR(type_);
        Py_CLEAR(traceback_);
#endif
        return Owned::steal(std::exchange(exception_, nullptr));
    }

private:
    PyObject* exception_ = nullptr;
    bool taken_ = false;
#if PY_VERSION_HEX < 0x030C0000
    PyObject* type_ = nullptr;
    PyObject* traceback_ = nullptr;
#endif
};

// Sets `exception` (an exception object, as PendingError::take gives it)
// as the pending error.
inline void restore_object(Owned exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value,
                  PyException_GetTraceback(value));
#endif
}

// dict[key] as a new reference, empty when missing; a failed lookup raises.
inline Owned dict_item(Borrowed dict, PyObject* key) {
    PyObject* value = PyDict_GetItemWithError(dict.get(), key);
    if (value == nullptr && PyErr_Occurred()) raise_current();
    return Owned::new_ref(value);
}

inline Owned dict_item(Borrowed dict, const char* key) {
    Owned name = Owned::checked(PyUnicode_FromString(key));
    return dict_item(dict, name.get());
}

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

// callable(*args, **{keyword: value}) with one keyword argument.
template <class... Args>
Owned call_with_keyword(Borrowed callable, const char* keyword, const Owned& value,
                        const Args&... args) {
    PyObject* argv[] = {nullptr, args.get()..., value.get()};
    Owned names = Owned::checked(Py_BuildValue("(s)", keyword));
    return Owned::checked(PyObject_Vectorcall(
        callable.get(), argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

inline Owned getattr(Borrowed o, PyObject* name) {
    return Owned::checked(PyObject_GetAttr(o.get(), name));
}

// getattr(o, "name")
inline Owned attr(Borrowed o, const char* name) {
    return Owned::checked(PyObject_GetAttrString(o.get(), name));
}

// A str from UTF-8 text.
inline Owned text(const char* s) { return Owned::checked(PyUnicode_FromString(s)); }

// A METH_VARARGS | METH_KEYWORDS function as PyMethodDef stores it; the
// detour through a plain function pointer says the cast is meant.
inline PyCFunction keywords_function(PyCFunctionWithKeywords f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// True when `error` is pending and is an Exception, not a KeyboardInterrupt,
// SystemExit or another BaseException that must reach the caller.
inline bool ordinary_error_pending() { return PyErr_ExceptionMatches(PyExc_Exception) != 0; }

// Runs `body` and turns a C++ exception into the NULL that CPython
// expects: a Python error passes as it is, bad_alloc becomes MemoryError,
// and any other C++ exception a SystemError naming it, so nothing reaches
// std::terminate. Not noexcept: a forced unwind must pass through.
template <class Body>
QX_CATCHES_FORCED_UNWIND PyObject* boundary(Body&& body) {
    try {
        return body().release();
    } catch (const Error&) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_SystemError, "unexpected C++ exception %s: %s", typeid(e).name(),
                     e.what());
    }
    QX_PASS_FORCED_UNWIND
    catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception of unknown type");
    }
    return nullptr;
}

// boundary() for a start-up step that reports -1 / 0.
template <class Body>
int boundary_status(Body&& body) {
    PyObject* done = boundary([&] {
        body();
        return Owned::new_ref(Py_None);
    });
    Owned::steal(done);
    return done != nullptr ? 0 : -1;
}

}  // namespace qx::py
