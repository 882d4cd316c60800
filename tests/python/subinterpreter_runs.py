"""Runs a script in a subinterpreter of a fresh child interpreter, where the
subinterpreter is the first to load the modules (they load into one
interpreter per process).

A legacy subinterpreter shares the main interpreter's GIL but has thread
states of its own; an isolated one (asked for from 3.12 on) has its own GIL
and refuses extension modules that don't say they support that.
"""

import sys
import textwrap

import pytest
from exit_runs import start


def run_in_subinterpreter(code, *, isolated=False, then=""):
    """Runs `code` in a new subinterpreter of a fresh child, then `then` in
    the child's main interpreter; gives the child's (return code, stdout,
    stderr). A failure in the subinterpreter fails the child with the
    subinterpreter's exception."""
    pytest.importorskip("_xxsubinterpreters")
    if isolated and sys.version_info < (3, 12):
        pytest.skip("an isolated subinterpreter is asked for from 3.12 on")
    child = start(textwrap.dedent(f"""
        import _xxsubinterpreters as interpreters
        interpreter = interpreters.create(isolated={isolated!r})
        try:
            interpreters.run_string(interpreter, {textwrap.dedent(code)!r})
        finally:
            interpreters.destroy(interpreter)
        """) + textwrap.dedent(then))
    try:
        out, err = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
    return child.returncode, out, err


def check_in_subinterpreter(code, **options):
    """run_in_subinterpreter, which must end cleanly; gives its output."""
    returncode, out, err = run_in_subinterpreter(code, **options)
    assert returncode == 0, out + err
    return out
