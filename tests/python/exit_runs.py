"""Runs a script in many fresh interpreters at once, each exiting at its own
moment while a call may be running, and tells how each one ended.

A race between the interpreter's exit and a running call shows only in
some runs, so each shape is tried with many different delays. The runs go
side by side: what matters is their number, not their order.
"""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap

import ctrl_c

# Delays before the main thread exits, in seconds: spread so that the exit
# meets the running call at many different points. Fewer on Windows, where
# every interpreter here starts under an emulator, slowly.
DELAYS = [0.005 * 1.28**i for i in range(20 if os.name != "nt" else 8)]


WINE_INTERNAL_ERROR = 1359


def start(code, *, stdin=None, **options):
    """A child interpreter running `code`, which sees the modules we see;
    `options` go to subprocess.Popen."""
    env = dict(os.environ)
    # Our path holds what the suite's conftest put there: the built modules
    # and, for the Lab's tests, the source tree, whose quorvex_lab finds its
    # engine through QUORVEX_MODULE_DIR.
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env["PYTHONFAULTHANDLER"] = "1"  # a crash names itself on standard error
    for attempt in range(3):
        try:
            return subprocess.Popen(
                [sys.executable, "-c", textwrap.dedent(code)],
                stdin=stdin,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                env=env,
                cwd=tempfile.gettempdir(),
                # some runs are interrupted: Ctrl-C must raise there as from a terminal
                preexec_fn=ctrl_c.default_in_child if os.name == "posix" else None,
                **options,
            )
        except OSError as error:
            # Wine's process creation fails now and then under load with
            # ERROR_INTERNAL_ERROR, before any of our code runs: try again.
            if getattr(error, "winerror", None) != WINE_INTERNAL_ERROR or attempt == 2:
                raise
    raise AssertionError("unreachable")


def run_with_delays(code, delays=DELAYS):
    """Runs `code` once per delay, with DELAY defined as that delay; returns
    (delay, return code, stdout, stderr) for each run."""
    children = [(delay, start(f"DELAY = {delay!r}\n" + textwrap.dedent(code))) for delay in delays]
    results = []
    for delay, child in children:
        try:
            out, err = child.communicate(timeout=120)
        finally:
            if child.poll() is None:
                child.kill()
        results.append((delay, child.returncode, out, err))
    return results


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def assert_clean_exits(results, last=None):
    """Every run exited with 0, printed `last` as its last line (when given)
    and reported no fatal error."""
    bad = [
        (delay, code, last_line(out), err[-2000:])
        for delay, code, out, err in results
        if code != 0 or "Fatal Python error" in err or (last is not None and last_line(out) != last)
    ]
    assert not bad, bad


def run_to_end(code, timeout=120):
    """Runs `code` in a child of its own process group, so that a process it
    forks and leaves hanging ends with it at the timeout; returns (return
    code, stdout, stderr), the return code None after a timeout."""
    posix = os.name == "posix"
    child = start(code, start_new_session=posix)
    try:
        out, err = child.communicate(timeout=timeout)
        return child.returncode, out, err
    except subprocess.TimeoutExpired:
        if posix:
            os.killpg(child.pid, signal.SIGKILL)
        else:
            child.kill()
        out, err = child.communicate()
        return None, out, err
    finally:
        if child.poll() is None:
            child.kill()
