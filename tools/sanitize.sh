#!/usr/bin/env bash
# The whole test suite on modules built with AddressSanitizer and
# UndefinedBehaviorSanitizer. The interpreter isn't built with them, so the
# ASan runtime is preloaded into it (as Debian's libasan documentation
# describes for programs that load instrumented libraries); leak detection
# is off because the interpreter keeps its own objects until exit, and
# leaks are checked by the reference-leak tests instead.
source "$(dirname "$0")/setup.sh"
BUILD=${BUILD:-$ROOT/build-sanitize}
rm -rf "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPython3_EXECUTABLE="$VPY" -DQUORVEX_TESTS=ON \
    -DQUORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD"
export QX_PRELOAD=$(g++ -print-file-name=libasan.so)
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD" --output-on-failure -j2
