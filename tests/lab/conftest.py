"""Puts the Lab on the path and offers its engine, real or a stand-in.

QUORVEX_MODULE_DIR names the build folder holding the compiled modules;
without it the installed ones are used.
"""

import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODULE_DIR = os.environ.get("QUORVEX_MODULE_DIR")
for folder in (str(ROOT), MODULE_DIR):
    if folder and folder not in sys.path:
        sys.path.insert(0, folder)

import lab_double  # noqa: E402

import quorvex_lab  # noqa: E402

ENGINE_CALLS = ("simulate_sessions", "summarize", "sample_curves")


def has_engine():
    return all(hasattr(quorvex_lab, name) for name in ENGINE_CALLS)


@pytest.fixture
def double(monkeypatch):
    """The stand-in engine in place of the real one, for front-end behaviour."""
    for name in ENGINE_CALLS:
        monkeypatch.setattr(quorvex_lab, name, getattr(lab_double, name), raising=False)
    return lab_double


@pytest.fixture
def engine():
    """The real engine: numbers that must mean something need it."""
    if not has_engine():
        pytest.fail("the Lab's engine (quorvex_lab._engine) is not built")
    return quorvex_lab


def child_env():
    """Environment for a child interpreter that should see the Lab we see."""
    env = dict(os.environ)
    parts = [p for p in (str(ROOT), MODULE_DIR, env.get("PYTHONPATH")) if p]
    env["PYTHONPATH"] = os.pathsep.join(parts)
    return env
