"""Ctrl-C during a long estimate or a live run's pause stops the call with
KeyboardInterrupt, and the interpreter and the random state stay usable."""

import random
import signal
import types

import pytest

pytestmark = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs setitimer")


@pytest.fixture
def interrupt_soon():
    """Raises KeyboardInterrupt in the main thread 0.2 s from now."""

    def handler(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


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


def test_long_estimate_stops_and_leaves_the_state_of_the_draws_made(Q, interrupt_soon):
    random.seed(99)
    start = random.getstate()
    # Huge goal and limit: each simulated run takes a very long time.
    with pytest.raises(KeyboardInterrupt):
        Q.Quorvex_Percentage(1, 10**9, 10**9, 10**9, "u", True)
    end = random.getstate()
    assert end != start
    assert words_between(start, end) is not None
    # The interpreter and the module go on working.
    assert Q.Quorvex_Simulator(1, 100, 0, 50) == "yes"


def test_live_run_pause_is_interruptible(Q, monkeypatch, interrupt_soon):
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
    with pytest.raises(KeyboardInterrupt):
        Q.Quorvex_Strategy("c", "t", "USD", 1, 100, 10, 50, None, "a@b.c", 1, False)
    # Interrupted inside the 7-second pause between the two messages.
    assert calls == ["is_light", "mute", "speak_message"]
