// The C++/Python boundary in an embedded interpreter: whatever a body
// throws comes out as a Python exception, never through std::terminate.
#include "quorvex/pyref.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace qx::py {
namespace {

class Interpreter : public ::testing::Environment {
public:
    void SetUp() override { Py_InitializeEx(0); }
    void TearDown() override { Py_FinalizeEx(); }
};

const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// The pending exception's type and text, cleared.
std::pair<PyObject*, std::string> take_error() {
    PendingError pending;
    Owned exception = pending.take();
    if (!exception) return {nullptr, ""};
    Owned text = Owned::steal(PyObject_Str(exception.get()));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    return {reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), utf8 ? utf8 : ""};
}

template <class Body>
std::pair<PyObject*, std::string> outcome(Body&& body) {
    PyObject* result = boundary(std::forward<Body>(body));
    EXPECT_EQ(result, nullptr);
    return take_error();
}

TEST(Boundary, APythonErrorPassesAsItIs) {
    auto [type, text] = outcome([]() -> Owned { raise(PyExc_KeyError, "card"); });
    EXPECT_EQ(type, PyExc_KeyError);
    EXPECT_EQ(text, "'card'");
}

TEST(Boundary, BadAllocBecomesMemoryError) {
    auto [type, text] = outcome([]() -> Owned { throw std::bad_alloc(); });
    EXPECT_EQ(type, PyExc_MemoryError);
}

TEST(Boundary, AnyOtherStandardExceptionBecomesSystemErrorNamingIt) {
    auto [type, text] = outcome([]() -> Owned { throw std::out_of_range("index 7"); });
    EXPECT_EQ(type, PyExc_SystemError);
    EXPECT_NE(text.find("index 7"), std::string::npos) << text;
    EXPECT_NE(text.find("out_of_range"), std::string::npos) << text;
}

TEST(Boundary, AThrownValueOfNoKnownTypeBecomesSystemError) {
    auto [type, text] = outcome([]() -> Owned { throw 42; });
    EXPECT_EQ(type, PyExc_SystemError);
}

TEST(Boundary, APythonErrorThrownWithoutAnExceptionSetIsReported) {
    auto [type, text] = outcome([]() -> Owned { throw Error{}; });
    EXPECT_EQ(type, PyExc_SystemError);
}

TEST(Boundary, StatusStepsGiveMinusOne) {
    EXPECT_EQ(boundary_status([] { throw std::runtime_error("step"); }), -1);
    EXPECT_EQ(take_error().first, PyExc_SystemError);
    EXPECT_EQ(boundary_status([] {}), 0);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(PendingError, TheFirstErrorSurvivesAFailingCleanUp) {
    PyErr_SetString(PyExc_ValueError, "first");
    {
        PendingError pending;
        PyErr_SetString(PyExc_OSError, "while cleaning up");
    }
    auto [type, text] = take_error();
    EXPECT_EQ(type, PyExc_ValueError);
    EXPECT_EQ(text, "first");
}

// In the main interpreter and in a subinterpreter, whose thread state is not
// the one PyGILState keeps for the thread: held by the thread that runs it,
// not once it is released, and never by another thread meanwhile.
TEST(InterpreterHeld, OnlyByTheThreadThatRunsTheInterpreter) {
    PyThreadState* main = PyThreadState_Get();
    for (bool sub : {false, true}) {
        SCOPED_TRACE(sub ? "subinterpreter" : "main interpreter");
        PyThreadState* own = sub ? Py_NewInterpreter() : main;
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(interpreter_held());
        bool elsewhere = true;
        std::thread([&] { elsewhere = interpreter_held(); }).join();
        EXPECT_FALSE(elsewhere);
        PyThreadState* saved = PyEval_SaveThread();
        EXPECT_FALSE(interpreter_held());
        PyEval_RestoreThread(saved);
        if (sub) {
            Py_EndInterpreter(own);
            PyThreadState_Swap(main);
        }
    }
}

// A clean-up run in a subinterpreter puts the error back as well.
TEST(PendingError, TheErrorComesBackInASubinterpreter) {
    PyThreadState* main = PyThreadState_Get();
    PyThreadState* sub = Py_NewInterpreter();
    ASSERT_NE(sub, nullptr);
    PyErr_SetString(PyExc_RuntimeError, "spin limit");
    { PendingError pending; }
    auto [type, text] = take_error();
    EXPECT_EQ(type, PyExc_RuntimeError);
    EXPECT_EQ(text, "spin limit");
    Py_EndInterpreter(sub);
    PyThreadState_Swap(main);
}

}  // namespace
}  // namespace qx::py
