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


@pytest.fixture
def handler_soon():
    """Runs `handler` as a SIGALRM handler 0.2 s from now."""
    previous = signal.getsignal(signal.SIGALRM)

    def install(handler):
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.2)

    yield install
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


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
            signal.setitimer(signal.ITIMER_REAL, 0)
            raise KeyboardInterrupt

    handler_soon(handler)
    signal.setitimer(signal.ITIMER_REAL, 0.2, 0.3)  # and again 0.3 s later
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
