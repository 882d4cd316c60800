#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the C++ unit tests,
# the module tests and the stand-in host's tests.
#
#   PYTHON=/path/to/python3.12 tools/test.sh    to test another interpreter
source "$(dirname "$0")/setup.sh"

BUILD=${BUILD:-$ROOT/build-test-$("$VPY" -c 'import sys; print("%d.%d" % sys.version_info[:2])')}
rm -rf "$BUILD"
echo "==> building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPython3_EXECUTABLE="$VPY" -DQUORVEX_TESTS=ON -DQUORVEX_BENCH=ON >/dev/null
cmake --build "$BUILD"
echo "==> running the tests"
ctest --test-dir "$BUILD" --output-on-failure -j2
