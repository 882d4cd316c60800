#!/usr/bin/env bash
# Style and static checks: clang-format and clang-tidy on the C++, ruff on
# the Python.
source "$(dirname "$0")/setup.sh"
cd "$ROOT"
apt_install_missing clang-format clang-tidy
"$VPY" -m pip show -q ruff >/dev/null 2>&1 || "$VPY" -m pip install -q ruff

sources=$(git ls-files 'core/*.hpp' 'include/*.hpp' 'strategy/*.cpp' 'strategy/*.hpp' 'installer/*.cpp' 'lab/*.cpp' 'lab/*.hpp' 'tests/cpp/*.cpp' 'tests/cpp/*.hpp' 'bench/*.cpp')
echo "==> clang-format"
clang-format --dry-run --Werror $sources

echo "==> clang-tidy"
BUILD=$ROOT/build-lint
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPython3_EXECUTABLE="$VPY" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
status=0
findings=$(clang-tidy -p "$BUILD" --quiet $(git ls-files 'strategy/*.cpp' 'installer/*.cpp' 'lab/*.cpp') 2>&1) || status=$?
grep -v 'warnings generated' <<<"$findings" || true
[ "$status" = 0 ]

echo "==> ruff"
"$VENV/bin/ruff" check --output-format concise host demo bench tests quorvex_lab
