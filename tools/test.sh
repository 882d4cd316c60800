#!/usr/bin/env bash
# Builds and runs every test, or one suite: the C++ unit tests, the module
# tests, the Lab's tests, the stand-in host's tests and the README's code.
#
#   tools/test.sh                               builds what changed since the last run
#   tools/test.sh --clean                       builds from scratch (as CI does)
#   tools/test.sh SUITE [ARGS...]               one suite, building only what it tests:
#                                               cpp, python, lab, host or readme; ARGS go to
#                                               pytest (to ctest for cpp), e.g. lab -k threads
#   PYTHON=/path/to/python3.12 tools/test.sh    tests another interpreter
source "$(dirname "$0")/setup.sh"
# Chromium renders the Lab's report; Xvfb gives the chart tests a screen.
apt_install_missing "${test_apt_packages[@]}"

# What each suite builds; the Python suites run tests/<suite>.
declare -A suite_targets=(
    [cpp]="quorvex_cpp_tests"
    [python]="Quorvex Add_strategy_Quorvex"
    [lab]="Quorvex Add_strategy_Quorvex quorvex_lab_engine"
    [readme]="Quorvex Add_strategy_Quorvex"
    [host]=""
)
suite= clean=
case "${1:-}" in
    "") ;;
    --clean) clean=1 ;;
    *)
        if [ -z "${suite_targets[$1]+set}" ]; then
            echo "usage: tools/test.sh [--clean | SUITE [ARGS...]], SUITE one of: ${!suite_targets[*]}" >&2
            exit 2
        fi
        suite=$1
        shift
        ;;
esac

BUILD=${BUILD:-$ROOT/build-test-$("$VPY" -c 'import sys; print("%d.%d" % sys.version_info[:2])')}
if [ -n "$clean" ]; then
    rm -rf "$BUILD"
fi
settings=(-DPython3_EXECUTABLE="$VPY" -DQUORVEX_TESTS=ON -DQUORVEX_BENCH=ON)
# A suite skips configuring a folder that has these settings already: the
# build reconfigures by itself when CMake's files change.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt" 2>/dev/null; }
configured() {
    local s
    for s in "${settings[@]#-D}"; do
        [ "$(cached "${s%%=*}")" = "${s#*=}" ] || return 1
    done
    [ -f "$BUILD/build.ninja" ]
}

if [ -n "$suite" ]; then
    targets=${suite_targets[$suite]}
    if [ -n "$targets" ]; then
        configured || cmake -S "$ROOT" -B "$BUILD" -G Ninja "${settings[@]}" >/dev/null
        # shellcheck disable=SC2086
        cmake --build "$BUILD" --target $targets
    fi
    if [ "$suite" = cpp ]; then
        exec ctest --test-dir "$BUILD" --output-on-failure -j2 -L '^cpp$' "$@"
    fi
    folder=("$ROOT/tests/$suite")
    # Named files or tests in place of the whole suite's folder.
    for arg in "$@"; do
        if [[ $arg != -* && -e ${arg%%::*} ]]; then folder=(); fi
    done
    [ "$suite" = host ] || export QUORVEX_MODULE_DIR=$BUILD
    exec "$VPY" -m pytest "${folder[@]}" -q -p no:cacheprovider "$@"
fi

echo "==> building in $BUILD"
started=$SECONDS
cmake -S "$ROOT" -B "$BUILD" -G Ninja "${settings[@]}" >/dev/null
cmake --build "$BUILD"
echo "==> built in $((SECONDS - started)) s; running the tests"
status=0
ctest --test-dir "$BUILD" --output-on-failure -j2 || status=$?
# ctest counts each pytest suite as one test: their own summaries say more.
awk '/^[0-9]+\/[0-9]+ Testing: / { suite = $3 }
     /(passed|failed|error).* in [0-9.]+s/ { printf "%-14s %s\n", suite ":", $0 }' \
    "$BUILD/Testing/Temporary/LastTest.log"
exit "$status"
