"""Puts the built modules and the small fake host modules on the path.

QUORVEX_MODULE_DIR names the folder holding the built extension modules;
without it the installed ones are used.
"""

import os
import pathlib
import subprocess
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parent
FAKES = TESTS.parent / "fakes"
MODULE_DIR = os.environ.get("QUORVEX_MODULE_DIR")

for folder in (str(FAKES), MODULE_DIR):
    if folder and folder not in sys.path:
        sys.path.insert(0, folder)


def python_path(*extra):
    """PYTHONPATH for a child interpreter that should see what we see."""
    parts = [str(p) for p in extra] + [p for p in (MODULE_DIR, str(FAKES)) if p]
    inherited = os.environ.get("PYTHONPATH")
    if inherited:
        parts.append(inherited)
    return os.pathsep.join(parts)


def run_python(code, *, extra_path=(), cwd=None, env=None):
    """Runs `code` in a fresh interpreter; returns the CompletedProcess."""
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = python_path(*extra_path)
    if env:
        child_env.update(env)
    return subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=child_env,
        timeout=300,
    )


@pytest.fixture
def fresh_python():
    return run_python


@pytest.fixture(scope="session")
def Q():
    import Quorvex

    return Quorvex
