"""Ctrl-C during a long estimate or a live run's pause stops the call with
KeyboardInterrupt, and the interpreter and the random state stay usable."""

import _thread
import contextlib
import os
import random
import signal
import threading
import types

import pytest


def interrupt_main_thread():
    """What Ctrl-C does to the main thread. A real SIGINT where a thread can
    send one, since only a signal cuts a POSIX sleep short; on Windows
    interrupt_main also wakes the interpreter's sleeps."""
    if hasattr(signal, "pthread_kill"):
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
    else:
        _thread.interrupt_main()


@contextlib.contextmanager
def thread_interrupts_in(seconds):
    """Ctrl-C from another thread, for code that lets other threads run."""
    timer = threading.Timer(seconds, interrupt_main_thread)
    timer.start()
    try:
        yield
    finally:
        timer.cancel()
        timer.join()


@contextlib.contextmanager
def native_interrupts_in(seconds):
    """Ctrl-C for code that keeps the GIL all along, as the native estimate
    does: a Python thread couldn't run, so the system's own timer sets the
    interrupt (PyErr_SetInterrupt needs no GIL; Windows calls it from a
    timer thread of its own)."""
    if os.name != "nt":
        previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
        signal.setitimer(signal.ITIMER_REAL, seconds)
        try:
            yield
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        return
    import ctypes
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.CreateTimerQueueTimer.argtypes = [
        ctypes.POINTER(wintypes.HANDLE), wintypes.HANDLE, ctypes.c_void_p, ctypes.c_void_p,
        wintypes.DWORD, wintypes.DWORD, wintypes.ULONG]
    kernel32.DeleteTimerQueueTimer.argtypes = [wintypes.HANDLE, wintypes.HANDLE, wintypes.HANDLE]
    set_interrupt = ctypes.cast(ctypes.pythonapi.PyErr_SetInterrupt, ctypes.c_void_p)
    timer = wintypes.HANDLE()
    assert kernel32.CreateTimerQueueTimer(ctypes.byref(timer), None, set_interrupt, None,
                                          int(seconds * 1000), 0, 0), ctypes.get_last_error()
    try:
        yield
    finally:
        # INVALID_HANDLE_VALUE: wait until a running callback has returned
        kernel32.DeleteTimerQueueTimer(None, timer, wintypes.HANDLE(-1))


@pytest.fixture(autouse=True)
def ctrl_c_raises():
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def words_between(start, end):
    """How many 32-bit words take the generator from `start` to `end`, or None."""
    g = random.Random()
    g.setstate(start)
    version, words, gauss = start
    consumed = 624 - words[-1]
    if consumed:
        g.getrandbits(32 * consumed)
    target = end[1]
    for _ in range(200_000):
        if g.getstate()[1][:624] == target[:624]:
            break
        previous = g.getstate()
        g.getrandbits(32 * 624)
        consumed += 624
    else:
        return None
    # `previous` ended the block before; the words of this block were drawn
    # up to the index in `end`.
    g.setstate(previous)
    consumed -= 624
    if target[-1]:
        g.getrandbits(32 * target[-1])
    consumed += target[-1]
    return consumed if g.getstate() == end else None


class UnitInt(int):
    """An int of our own: the estimate runs on Python objects."""


@pytest.mark.parametrize(
    "base_unit, interrupts_in",
    [
        pytest.param(1, native_interrupts_in, id="machine path"),
        pytest.param(UnitInt(1), thread_interrupts_in, id="python objects"),
    ],
)
def test_long_estimate_stops_and_leaves_the_state_of_the_draws_made(Q, base_unit, interrupts_in):
    random.seed(99)
    start = random.getstate()
    # Huge goal and limit: each simulated run takes a very long time.
    with pytest.raises(KeyboardInterrupt), interrupts_in(0.2):
        Q.Quorvex_Percentage(base_unit, 10**9, 10**9, 10**9, "u", True)
    end = random.getstate()
    assert end != start
    assert words_between(start, end) is not None
    # The interpreter and the module go on working.
    assert Q.Quorvex_Simulator(1, 100, 0, 50) == "yes"


def test_live_run_pause_is_interruptible(Q, monkeypatch):
    calls = []

    class Host(types.ModuleType):
        def is_light(self, casino, table):
            calls.append("is_light")
            return True

        def mute(self, casino, table):
            calls.append("mute")

        def speak_message(self):
            calls.append("speak_message")

    import time

    monkeypatch.setattr(Q, "Spinwright", Host("Spinwright"))
    monkeypatch.setattr(Q, "time", time)
    with pytest.raises(KeyboardInterrupt), thread_interrupts_in(0.2):
        Q.Quorvex_Strategy("c", "t", "USD", 1, 100, 10, 50, None, "a@b.c", 1, False)
    # Interrupted inside the 7-second pause between the two messages.
    assert calls == ["is_light", "mute", "speak_message"]
