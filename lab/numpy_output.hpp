// A new numpy array whose memory C++ fills directly, through the buffer
// protocol: the engine needs numpy at run time only, not its headers.
#pragma once

#include "quorvex/pyref.hpp"

#include <cstdint>
#include <cstring>

namespace qx::lab {

class NumpyOutput {
public:
    // numpy.empty(length, dtype); `itemsize` is what the dtype must have.
    NumpyOutput(int64_t length, const char* dtype, Py_ssize_t itemsize) {
        py::Owned numpy = py::Owned::checked(PyImport_ImportModule("numpy"));
        py::Owned empty = py::Owned::checked(PyObject_GetAttrString(numpy.get(), "empty"));
        array_ = py::Owned::checked(
            PyObject_CallFunction(empty.get(), "Ls", static_cast<long long>(length), dtype));
        if (PyObject_GetBuffer(array_.get(), &view_, PyBUF_CONTIG) < 0) py::raise_current();
        held_ = true;
        if (view_.itemsize != itemsize || view_.len != length * itemsize)
            py::raise(PyExc_SystemError, "numpy.empty gave an array of an unexpected layout");
    }
    ~NumpyOutput() { release(); }
    NumpyOutput(const NumpyOutput&) = delete;
    NumpyOutput& operator=(const NumpyOutput&) = delete;

    template <class T>
    T* data() {
        return static_cast<T*>(view_.buf);
    }

    // The array, once C++ is done writing it.
    py::Owned finish() {
        release();
        return array_;
    }

private:
    // Left alone while a thread that CPython ends at exit is unwound.
    void release() {
        if (held_ && py::interpreter_held()) PyBuffer_Release(&view_);
        held_ = false;
    }

    py::Owned array_;
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace qx::lab
