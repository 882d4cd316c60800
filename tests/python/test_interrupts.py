"""Ctrl-C during a long estimate or a live run's pause stops the call with
KeyboardInterrupt, and the interpreter and the random state stay usable."""

import _thread
import contextlib
import os
import random
import signal
import threading
import types

import ctrl_c
import pytest
from test_paths_agree import UnitInt  # the estimate runs on Python objects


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


class SignalTimer:
    """A signal to the main thread `first` seconds from now, then every
    `period` seconds (0: once), for code that keeps the GIL all along, as the
    native estimate does: a Python thread couldn't run, so the system's own
    timer raises it. SIGALRM on POSIX; on Windows, which has no SIGALRM, the
    interrupt (SIGINT) that PyErr_SetInterrupt sets from a timer thread of
    the system's (it needs no GIL)."""

    SIGNAL = getattr(signal, "SIGALRM", signal.SIGINT)

    def __init__(self, handler):
        self.previous = signal.signal(self.SIGNAL, handler)
        self.timer = None

    def start(self, first, period=0):
        if os.name != "nt":
            signal.setitimer(signal.ITIMER_REAL, first, period)
            return
        import ctypes
        from ctypes import wintypes

        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.CreateTimerQueueTimer.argtypes = [
            ctypes.POINTER(wintypes.HANDLE), wintypes.HANDLE, ctypes.c_void_p, ctypes.c_void_p,
            wintypes.DWORD, wintypes.DWORD, wintypes.ULONG]
        kernel32.DeleteTimerQueueTimer.argtypes = [
            wintypes.HANDLE, wintypes.HANDLE, wintypes.HANDLE]
        self.kernel32 = kernel32
        set_interrupt = ctypes.cast(ctypes.pythonapi.PyErr_SetInterrupt, ctypes.c_void_p)
        self.timer = wintypes.HANDLE()
        assert kernel32.CreateTimerQueueTimer(
            ctypes.byref(self.timer), None, set_interrupt, None, int(first * 1000),
            int(period * 1000), 0), ctypes.get_last_error()

    def stop(self):
        if os.name != "nt":
            signal.setitimer(signal.ITIMER_REAL, 0)
        elif self.timer is not None:
            from ctypes import wintypes

            # INVALID_HANDLE_VALUE: wait until a running callback has returned
            self.kernel32.DeleteTimerQueueTimer(None, self.timer, wintypes.HANDLE(-1))
            self.timer = None

    def close(self):
        self.stop()
        signal.signal(self.SIGNAL, self.previous)


@contextlib.contextmanager
def native_interrupts_in(seconds):
    """Ctrl-C for code that keeps the GIL all along."""
    timer = SignalTimer(signal.default_int_handler)
    timer.start(seconds)
    try:
        yield
    finally:
        timer.close()


@pytest.fixture(autouse=True)
def ctrl_c_raises():
    with ctrl_c.raising():
        yield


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


@pytest.fixture
def handler_soon():
    """Runs `handler` as a signal handler 0.03 s from now, then every
    `period` seconds when one is given: well inside the first simulated run,
    which stops at its spin limit after about 0.15 s on a fast machine.
    Gives the timer, whose stop() ends the repeats."""
    timers = []

    def install(handler, period=0):
        timers.append(SignalTimer(handler))
        timers[-1].start(0.03, period)
        return timers[-1]

    yield install
    for timer in timers:
        timer.close()


def test_a_handler_sees_and_changes_the_generator_of_a_running_estimate(Q, handler_soon):
    random.seed(99)
    start = random.getstate()
    seen = {}

    def handler(signum, frame):
        seen["entry"] = random.getstate()
        random.seed(999)
        seen["reseeded"] = random.getstate()
        raise KeyboardInterrupt

    handler_soon(handler)
    with pytest.raises(KeyboardInterrupt):
        Q.Quorvex_Percentage(1, 10**9, 10**9, 10**9, "u", True)
    # The handler saw the draws made so far, and its seed is what is left.
    assert seen["entry"] != start and words_between(start, seen["entry"]) is not None
    assert random.getstate() == seen["reseeded"]


def test_a_handler_that_reseeds_and_returns_steers_the_rest_of_the_run(Q, handler_soon):
    random.seed(5)
    entries, seeded = [], []

    def handler(signum, frame):
        entries.append(random.getstate())
        random.seed(999 + len(entries))
        seeded.append(random.getstate())
        if len(entries) > 1:
            timer.stop()
            raise KeyboardInterrupt

    timer = handler_soon(handler, period=0.03)  # and again 0.03 s later
    with pytest.raises(KeyboardInterrupt):
        Q.Quorvex_Percentage(1, 10**9, 10**9, 10**9, "u", True)
    # Between the two alarms the run drew on from the first handler's seed.
    assert len(entries) == 2
    assert words_between(seeded[0], entries[1])
    assert random.getstate() == seeded[1]


class Interrupting:
    def __init__(self, error):
        self.error = error

    def __int__(self):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("call", [
    lambda Q, x: Q.get_winning_streets(x),
    lambda Q, x: Q.get_winning_corners(x),
    lambda Q, x: Q.get_winning_corners_from_list([1, x, 2]),
    lambda Q, x: Q.get_winning_numbers(x),
], ids=["streets", "corners", "from_list", "numbers"])
def test_an_interrupt_during_int_is_not_swallowed(Q, error, call):
    with pytest.raises(error):
        call(Q, Interrupting(error))


def test_ordinary_errors_during_int_still_mean_no_number(Q):
    assert Q.get_winning_streets(Interrupting(ValueError)) == []
    assert Q.get_winning_corners_from_list([1, Interrupting(OverflowError)]) == [1, 2, 4, 5]
