#!/usr/bin/env bash
# Builds the wheel the way Python users get it, installs it into a fresh
# virtual environment and runs the module tests against the installed copy;
# mypy must find the stubs there.
source "$(dirname "$0")/setup.sh"
apt_install_missing "${test_apt_packages[@]}"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
"$VPY" -m pip wheel -q --no-deps "$ROOT" -w "$OUT/wheels"
"$PYTHON" -m venv "$OUT/venv"
# With the Lab's extras: its tests drive the command line, the plots and a cluster.
"$OUT/venv/bin/python" -m pip install -q "$(ls "$OUT"/wheels/*.whl)[lab,cluster]" pytest hypothesis mypy
cd "$OUT"
PYTHONPATH=$ROOT/tests/fakes "$OUT/venv/bin/python" -m pytest "$ROOT/tests/python" -q -p no:cacheprovider
"$OUT/venv/bin/python" -m pytest "$ROOT/tests/lab" -q -p no:cacheprovider
cat > "$OUT/uses.py" <<'PY'
import Add_strategy_Quorvex
import Quorvex

answer: str = Quorvex.Quorvex_Simulator(1, 100, 10, 50)
rate: float = Quorvex.Quorvex_Percentage(1, 100, 10, 50, "u", True)
corners = Quorvex.get_corners_bet(5)
Add_strategy_Quorvex.add_code_after_line("index.html", "<option>", "anchor")
PY
cat > "$OUT/misuse.py" <<'PY'
import Quorvex

Quorvex.Quorvex_Simulator(1, 100, 10)
PY
MYPYPATH=$ROOT/tests/fakes "$OUT/venv/bin/python" -m mypy --no-incremental "$OUT/uses.py"
if MYPYPATH=$ROOT/tests/fakes "$OUT/venv/bin/python" -m mypy --no-incremental "$OUT/misuse.py" >/dev/null; then
    echo "mypy did not use the stubs: a call with a missing argument passed" >&2
    exit 1
fi

# The Lab's command line as a clean install gets it.
"$OUT/venv/bin/quorvex-lab" estimate --base-unit 1 --balance 100 --goal 10 --max-loss 50 \
    --sessions 1000000 --json > "$OUT/estimate.json"
"$OUT/venv/bin/python" "$ROOT/tools/check_estimate.py" "$OUT/estimate.json"
echo "==> the wheel installs, passes the tests and carries its stubs and the Lab"
