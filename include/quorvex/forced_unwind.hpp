// QX_PASS_FORCED_UNWIND, the clause every catch-all puts in front of it.
//
// A thread that CPython ends while it waits for the interpreter at exit
// (pthread_exit) is unwound by a forced unwind: destructors run, but the
// unwind must never be swallowed, or the C library aborts the process.
// Where threads end without unwinding (Windows) the clause is empty.
#pragma once

#if defined(__GLIBCXX__) && !defined(_WIN32)
#include <cxxabi.h>
#define QX_PASS_FORCED_UNWIND       \
    catch (abi::__forced_unwind&) { \
        throw;                      \
    }
// The unwind carries no C++ object, so the reference that clause binds is
// null: the undefined-behaviour sanitizer is kept out of the functions that
// hold the clause (GCC takes no narrower check name here). It does not
// inline what they call, so that code stays checked.
#define QX_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("undefined")))
#else
#define QX_PASS_FORCED_UNWIND
#define QX_CATCHES_FORCED_UNWIND
#endif
