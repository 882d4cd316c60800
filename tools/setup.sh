# Sourced by the other scripts: makes sure the machine has what the build
# and the tests need, then a virtual environment for the chosen Python.
#
#   PYTHON   the interpreter to build and test with (default: python3)
#   VENV     where its virtual environment lives (default: .venv-<version>)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}

# What every build needs; each script installs what else it needs itself.
apt_packages=(cmake g++ ninja-build googletest libgtest-dev libbenchmark-dev)
# The tests also render the Lab's report (chromium) and draw charts on a
# virtual screen (xvfb).
test_apt_packages=(xvfb xauth chromium)

# Installs those of the named Debian packages that are missing, with the
# apt-get options in APT_OPTIONS.
apt_install_missing() {
    local need=() p sudo=""
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
    done
    ((${#need[@]})) || return 0
    echo "==> installing from apt: ${need[*]}"
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq ${APT_OPTIONS:-} "${need[@]}" >/dev/null
}
apt_install_missing "${apt_packages[@]}"

version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
VENV=${VENV:-$ROOT/.venv-$version}
if [ ! -x "$VENV/bin/python" ]; then
    echo "==> creating $VENV"
    "$PYTHON" -m venv "$VENV"
fi
VPY=$VENV/bin/python
# Looked up, not imported: importing them all takes seconds, more than a
# targeted test run.
if ! "$VPY" -c 'import importlib.util as u, sys; sys.exit(not all(map(u.find_spec, sys.argv[1:])))' \
    numpy pytest hypothesis matplotlib scikit_build_core tqdm distributed 2>/dev/null; then
    echo "==> installing Python packages into $VENV"
    "$VPY" -m pip install -q --upgrade pip
    "$VPY" -m pip install -q -r "$ROOT/requirements-dev.txt"
fi
export ROOT VPY VENV
