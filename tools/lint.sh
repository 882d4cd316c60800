#!/usr/bin/env bash
# Style and static checks: clang-format and clang-tidy on the C++, ruff on
# the Python.
source "$(dirname "$0")/setup.sh"
cd "$ROOT"
for tool in clang-format clang-tidy; do
    command -v $tool >/dev/null || {
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-format clang-tidy >/dev/null
        break
    }
done
"$VPY" -m pip show -q ruff >/dev/null 2>&1 || "$VPY" -m pip install -q ruff

sources=$(git ls-files 'core/*.hpp' 'include/*.hpp' 'strategy/*.cpp' 'strategy/*.hpp' 'installer/*.cpp' 'lab/*.cpp' 'lab/*.hpp' 'tests/cpp/*.cpp' 'tests/cpp/*.hpp' 'bench/*.cpp')
echo "==> clang-format"
clang-format --dry-run --Werror $sources

echo "==> clang-tidy"
BUILD=$ROOT/build-lint
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPython3_EXECUTABLE="$VPY" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
clang-tidy -p "$BUILD" --quiet $(git ls-files 'strategy/*.cpp' 'installer/*.cpp' 'lab/*.cpp') 2>&1 | grep -v 'warnings generated' || true
clang-tidy -p "$BUILD" --quiet $(git ls-files 'strategy/*.cpp' 'installer/*.cpp' 'lab/*.cpp') >/dev/null 2>&1

echo "==> ruff"
"$VENV/bin/ruff" check --output-format concise host demo bench tests quorvex_lab
