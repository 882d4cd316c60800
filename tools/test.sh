#!/usr/bin/env bash
# Builds and runs every test: the C++ unit tests, the module tests, the
# Lab's tests, the stand-in host's tests and the README's code.
#
#   tools/test.sh                               builds what changed since the last run
#   tools/test.sh --clean                       builds from scratch (as CI does)
#   PYTHON=/path/to/python3.12 tools/test.sh    tests another interpreter
source "$(dirname "$0")/setup.sh"
# Chromium renders the Lab's report; Xvfb gives the chart tests a screen.
apt_install_missing "${test_apt_packages[@]}"

BUILD=${BUILD:-$ROOT/build-test-$("$VPY" -c 'import sys; print("%d.%d" % sys.version_info[:2])')}
if [ "${1:-}" = "--clean" ]; then
    rm -rf "$BUILD"
fi
echo "==> building in $BUILD"
started=$SECONDS
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPython3_EXECUTABLE="$VPY" -DQUORVEX_TESTS=ON -DQUORVEX_BENCH=ON >/dev/null
cmake --build "$BUILD"
echo "==> built in $((SECONDS - started)) s; running the tests"
status=0
ctest --test-dir "$BUILD" --output-on-failure -j2 || status=$?
# ctest counts each pytest suite as one test: their own summaries say more.
awk '/^[0-9]+\/[0-9]+ Testing: / { suite = $3 }
     /(passed|failed|error).* in [0-9.]+s/ { printf "%-14s %s\n", suite ":", $0 }' \
    "$BUILD/Testing/Temporary/LastTest.log"
exit "$status"
