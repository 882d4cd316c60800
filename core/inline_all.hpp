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

namespace qx::core {

inline bool has_popcnt() {
#ifdef QX_POPCNT_RUN
    return __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace qx::core
