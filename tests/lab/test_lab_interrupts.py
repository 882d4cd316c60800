"""Ctrl-C stops a long call promptly with KeyboardInterrupt, the workers
end, and the next call works; so does an exception from the progress
callback."""

import _thread
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import ctrl_c
import pytest

# A billion sessions: minutes of work, so an interrupted call ends long
# before it could have finished.
LONG = (1, 100, 10, 50, 10**9, 1)


@pytest.fixture(autouse=True)
def ctrl_c_raises():
    with ctrl_c.raising():
        yield


def test_interrupt_stops_a_long_call(lab):
    timer = threading.Timer(0.3, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            lab.simulate_sessions(*LONG, keep=False)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 10
    # the workers are gone and the engine works again
    assert threading.active_count() == 1
    assert lab.simulate_sessions(1, 100, 10, 50, 2000, 1)["totals"]["sessions"] == 2000


def test_progress_reports_and_its_exception_stops_the_call(lab):
    seen = []
    lab.simulate_sessions(1, 100, 10, 50, 300_000, 2, keep=False, progress=seen.append)
    assert seen == sorted(seen) and seen[-1] == 300_000

    def give_up(done):
        if done:
            raise LookupError(done)

    start = time.monotonic()
    with pytest.raises(LookupError):
        lab.simulate_sessions(*LONG, keep=False, progress=give_up)
    assert time.monotonic() - start < 10


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="POSIX signals")
def test_sigint_ends_a_child_interpreter_with_keyboard_interrupt():
    code = textwrap.dedent(f"""
        import sys
        sys.path[:0] = {[p for p in sys.path if p]!r}
        import quorvex_lab
        print("ready", flush=True)
        try:
            quorvex_lab.simulate_sessions(*{LONG!r}, keep=False)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True,
                             preexec_fn=ctrl_c.default_in_child)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=10)
    finally:
        if child.poll() is None:
            child.kill()
    assert out.strip() == "interrupted" and child.returncode == 0
