"""The README's Python runs as written, and prints what its comments say.

Each ```python block runs in a fresh interpreter in an empty folder, with the
modules built here (QUORVEX_MODULE_DIR, and the Lab's Python from this source
tree; the installed ones without it) and the stand-in host on the path, as a
host would run it.
"""

import ast
import io
import os
import re
import sqlite3
import subprocess
import sys
import tokenize
from email import policy
from email.parser import BytesParser
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)
EXPECTED = re.compile(r"#\s*->\s*(.+?)\s*$")


def python_blocks():
    return BLOCK.findall(README.read_text(encoding="utf-8"))


def printed_figures(code):
    """The `# -> value` comment of each print() statement, in order: the
    comment sits on the statement's last line."""
    comments = {tok.start[0]: tok.string for tok in tokenize.generate_tokens(
        io.StringIO(code).readline) if tok.type == tokenize.COMMENT}
    figures = []
    for node in ast.parse(code).body:
        call = node.value if isinstance(node, ast.Expr) else None
        if isinstance(call, ast.Call) and getattr(call.func, "id", None) == "print":
            match = EXPECTED.search(comments.get(node.end_lineno, ""))
            if match:
                figures.append(match.group(1))
    return figures


def run_block(code, folder):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("SPINWRIGHT_", "TRENDPANE_", "QUORVEX_FROM"))
           and k != "DISPLAY"}
    env["TRENDPANE_HEADLESS"] = "1"
    # A build's modules, with the Lab's Python from this source tree.
    built = os.environ.get("QUORVEX_MODULE_DIR")
    path = [p for p in (built and str(ROOT), built, str(ROOT / "host"),
                        os.environ.get("PYTHONPATH")) if p]
    env["PYTHONPATH"] = os.pathsep.join(path)
    return subprocess.run([sys.executable, "-c", code], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=600)


@pytest.fixture(scope="module")
def ran(tmp_path_factory):
    """Runs block `index` once for every test that looks at it."""
    runs = {}

    def run(index):
        if index not in runs:
            folder = tmp_path_factory.mktemp(f"block{index}")
            runs[index] = folder, run_block(python_blocks()[index], folder)
        return runs[index]
    return run


def test_the_readme_shows_the_host_using_the_modules():
    blocks = python_blocks()
    assert [b for b in blocks if "Quorvex_Strategy(" in b and printed_figures(b)]


@pytest.mark.parametrize("index", range(len(python_blocks())))
def test_a_python_block_runs_and_prints_its_figures(index, ran):
    code = python_blocks()[index]
    _, done = ran(index)
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr and "error occurred" not in done.stdout
    lines = done.stdout.splitlines()
    at = 0
    for figure in printed_figures(code):
        assert figure in lines[at:], f"{figure!r} not printed after line {at}:\n{done.stdout}"
        at = lines.index(figure, at) + 1


def test_the_host_snippet_leaves_a_whole_run_behind(ran):
    """The live run of "How the host uses it" against the stand-in host: the
    page offers the strategy, the series are stored with their run, the report
    names the run, its profit and its spins, and the chart is drawn."""
    (index,) = [i for i, b in enumerate(python_blocks()) if "Quorvex_Strategy(" in b]
    tmp_path, done = ran(index)
    assert done.returncode == 0, done.stderr

    page = (tmp_path / "index.html").read_text()
    assert page.count('<option value="Quorvex">Quorvex</option>') == 1

    with sqlite3.connect(tmp_path / "spinwright.sqlite3") as conn:
        (run_id, initial, final, outcome), = conn.execute(
            "SELECT id, initial_balance, final_balance, outcome FROM runs")
        series = conn.execute("SELECT balances, run_id FROM balances ORDER BY id").fetchall()
    conn.close()
    assert [owner for _, owner in series] == [run_id, run_id]
    spins, balances = (ast.literal_eval(text) for text, _ in series)
    assert spins == list(range(len(spins))) and balances[-1] == final

    (mail,) = (tmp_path / "outbox").glob("*.eml")
    msg = BytesParser(policy=policy.default).parsebytes(mail.read_bytes())
    body = dict(line.split(": ", 1) for line in msg.get_content().splitlines())
    assert body["Spins"] == str(spins[-1])
    assert body["Run record"] == f"id {run_id}"
    assert body["Profit"] == f"{final - initial:+,.2f} USD"
    assert body["Final balance"] == f"{final:,.2f} USD"
    assert msg["Subject"].startswith(f"Quorvex: {outcome}, {final - initial:+,.2f} USD in ")

    assert (tmp_path / "quorvex_balance.png").read_bytes().startswith(b"\x89PNG")
