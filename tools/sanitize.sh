#!/usr/bin/env bash
# The whole test suite on modules built with AddressSanitizer and
# UndefinedBehaviorSanitizer (the build preloads the ASan runtime into the
# test interpreter; see CMakeLists.txt).
source "$(dirname "$0")/setup.sh"
apt_install_missing "${test_apt_packages[@]}"
BUILD=${BUILD:-$ROOT/build-sanitize}
rm -rf "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPython3_EXECUTABLE="$VPY" -DQUORVEX_TESTS=ON \
    -DQUORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure -j2
