"""Where the Lab is found, here and in child interpreters.

QUORVEX_MODULE_DIR names the build folder holding the compiled modules and
the package beside them; without it the installed ones are used.
"""

import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[3]
MODULE_DIR = os.environ.get("QUORVEX_MODULE_DIR")
if MODULE_DIR and MODULE_DIR not in sys.path:
    sys.path.insert(0, MODULE_DIR)


def child_env():
    """Environment for a child interpreter that should see the Lab we see."""
    env = dict(os.environ)
    parts = [p for p in (MODULE_DIR, env.get("PYTHONPATH")) if p]
    env["PYTHONPATH"] = os.pathsep.join(parts)
    return env
