// Attributes for the hot runs: each is compiled as one function with the
// progression and the draws inlined into it (left to itself the compiler
// stops inlining halfway and every spin pays for calls), and where the
// processor has a population-count instruction (x86-64 from about 2008 on,
// not the baseline) a second copy uses it: the sets' sizes and counts are
// asked for a few times per spin.
//
//     QX_INLINE_ALL bool run(...);          the baseline copy
//     QX_INLINE_ALL_POPCNT bool run_popcnt(...);   only #ifdef QX_POPCNT_RUN
//     if (has_popcnt()) ...                 false where there is no such copy
//     QX_RARELY void check();               kept out of such a run
#pragma once

// Clang flattens only the calls written in the flattened function itself,
// not those of the functions it inlines (GCC takes the whole tree): under
// Clang, which builds the Windows wheel, the functions such a run calls in
// turn are marked QX_HOT so that they are inlined all the same.
//
//     QX_HOT void settle(...);              inlined into every caller
//     [&]() QX_HOT_LAMBDA { ... }          the same for a lambda
#if defined(__clang__)
#define QX_HOT [[gnu::always_inline]] inline
#define QX_HOT_LAMBDA __attribute__((always_inline))
#else
#define QX_HOT inline
#define QX_HOT_LAMBDA
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QX_INLINE_ALL [[gnu::flatten, gnu::noinline]]
#define QX_RARELY [[gnu::noinline, gnu::cold]]
#else
#define QX_INLINE_ALL
#define QX_RARELY
#endif

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define QX_POPCNT_RUN 1
#define QX_INLINE_ALL_POPCNT [[gnu::flatten, gnu::noinline, gnu::target("popcnt")]]
#endif

#ifdef QX_POPCNT_RUN
#include <cpuid.h>
#endif

namespace qx::core {

// Asked of the processor itself: __builtin_cpu_supports answers false on
// every processor in some toolchains' runtimes (Zig's, which builds the
// Windows wheel), and the copies would never run there.
inline bool has_popcnt() {
#ifdef QX_POPCNT_RUN
    static const bool answer = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_POPCNT) != 0;
    }();
    return answer;
#else
    return false;
#endif
}

}  // namespace qx::core
