"""Where the Lab is found, here and in child interpreters.

QUORVEX_MODULE_DIR names the build folder holding the compiled modules and
the Lab's engine, whose Python then comes from this source tree (the package
finds its engine there); without it the installed ones are used.
"""

import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[3]
MODULE_DIR = os.environ.get("QUORVEX_MODULE_DIR")
BUILT = [str(ROOT), MODULE_DIR] if MODULE_DIR else []
sys.path[:0] = [p for p in BUILT if p not in sys.path]


def child_env():
    """Environment for a child interpreter that should see the Lab we see."""
    env = dict(os.environ)
    parts = [p for p in (*BUILT, env.get("PYTHONPATH")) if p]
    env["PYTHONPATH"] = os.pathsep.join(parts)
    return env
