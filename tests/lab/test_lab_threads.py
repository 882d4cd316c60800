"""The thread count changes nothing: the same arrays and the same totals."""

import textwrap
import threading
import time

import numpy as np
import pytest
from exit_runs import run_to_end

NAMES = ("won", "final_balance", "spins", "max_drawdown", "staked", "deepest_level")


def totals_without_histograms(totals):
    return {k: v for k, v in totals.items() if k != "histograms"}


def same_histograms(a, b):
    return a.keys() == b.keys() and all(
        np.array_equal(a[k][0], b[k][0]) and np.array_equal(a[k][1], b[k][1]) for k in a)


@pytest.mark.parametrize("params", [(1, 100, 10, 50), (0.5, 200, 40, 120.5)], ids=["ints", "floats"])
def test_threads_give_identical_results(lab, params):
    # 7 full blocks and a partial one: more blocks than threads, unevenly shared
    results = {t: lab.simulate_sessions(*params, 7456, 42, threads=t) for t in (1, 2, 4)}
    one = results[1]
    for t in (2, 4):
        for name in NAMES:
            assert np.array_equal(results[t][name], one[name]), (t, name)
        assert totals_without_histograms(results[t]["totals"]) == totals_without_histograms(one["totals"])
        assert same_histograms(results[t]["totals"]["histograms"], one["totals"]["histograms"])


def test_more_threads_than_blocks(lab):
    few = lab.simulate_sessions(1, 100, 10, 50, 1500, 8, threads=64)
    one = lab.simulate_sessions(1, 100, 10, 50, 1500, 8, threads=1)
    assert all(np.array_equal(few[n], one[n]) for n in NAMES)


def test_default_threads_and_keep_false_give_the_same_totals(lab):
    kept = lab.simulate_sessions(1, 100, 10, 50, 3200, 8)
    streamed = lab.simulate_sessions(1, 100, 10, 50, 3200, 8, threads=3, keep=False)
    assert not any(n in streamed for n in NAMES)
    assert totals_without_histograms(streamed["totals"]) == totals_without_histograms(kept["totals"])


def test_calls_from_other_threads_at_the_same_time(lab):
    expected = {seed: lab.simulate_sessions(0.5, 100, 10, 50, 4321, seed, threads=1) for seed in range(4)}
    got = {}

    def play(seed):
        got[seed] = lab.simulate_sessions(0.5, 100, 10, 50, 4321, seed, threads=2)

    workers = [threading.Thread(target=play, args=(seed,)) for seed in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for seed, result in expected.items():
        assert all(np.array_equal(got[seed][n], result[n]) for n in NAMES), seed


@pytest.mark.parametrize("call", [
    lambda lab: lab.simulate_sessions(1, 100, 10, 50, 400_000, 3, keep=False),
    lambda lab: lab.sample_curves(1, 5000, 1000, 5000, 20_000, 3),
], ids=["sessions", "curves"])
def test_other_python_threads_run_during_a_call(lab, call):
    # The call plays without the interpreter, so a Python thread beside it
    # keeps taking turns while the call is inside the engine. Holding the
    # interpreter, the call would let it in only on its way in and out: at
    # most a turn or two per call, however fast the machine. The turns are
    # counted by handing the interpreter over (sleep(0)), never by a timer,
    # whose steps differ from one system to another.
    turns = 0
    inside = False
    done = threading.Event()

    def take_turns():
        nonlocal turns
        while not done.is_set():
            if inside:
                turns += 1
            time.sleep(0)

    counter = threading.Thread(target=take_turns)
    counter.start()
    calls = 0
    try:
        # As many calls as it takes: a call on many processors may last
        # only a few milliseconds.
        while turns < 50 and calls < 100:
            inside = True
            call(lab)
            inside = False
            calls += 1
    finally:
        done.set()
        counter.join()
    assert turns >= 50 and turns >= 3 * calls, (turns, calls)


def test_curves_do_not_depend_on_the_thread_count(lab):
    # Block k of the curves is block k of the sessions, whichever worker played it.
    curves = lab.sample_curves(0.5, 200, 40, 120.5, 2345, 9)
    sessions = lab.simulate_sessions(0.5, 200, 40, 120.5, 2345, 9)
    assert len(curves) == 2345
    assert [len(c) - 1 for c in curves] == list(sessions["spins"])
    assert [c[-1] for c in curves] == list(sessions["final_balance"])


# The engine's hold on starting workers (_hold_worker_starts) keeps a call
# in the middle of starting its workers for as long as the test wants;
# another thread waits until a start is held, then acts. Holding the
# interpreter while it starts them, the call would never let that thread
# run.
WHILE_WORKERS_START = """
    import _thread, signal, threading, time
    import quorvex_lab as lab
    signal.signal(signal.SIGINT, signal.default_int_handler)
    hold = lab._engine._hold_worker_starts
    hold(True)
    def when_a_start_is_held(act):
        def wait():
            while hold(True) == 0:
                time.sleep(0.01)
            act()
        threading.Thread(target=wait).start()
    {case}
"""

STARTING = {
    # the thread lets the workers start, and the call plays to its end
    "another thread runs": ("""
        when_a_start_is_held(lambda: hold(False))
        print(lab.simulate_sessions(1, 100, 10, 50, 8000, 1, threads=8,
                                    keep=False)["totals"]["sessions"])
    """, ["8000"]),
    # Ctrl-C stops the call, and with it the starts that are held
    "Ctrl-C stops the call": ("""
        when_a_start_is_held(_thread.interrupt_main)
        try:
            lab.simulate_sessions(1, 100, 10, 50, 10**9, 1, threads=8, keep=False)
        except KeyboardInterrupt:
            print("interrupted,", hold(True), "starts held")
        hold(False)
        print(lab.simulate_sessions(1, 100, 10, 50, 8000, 1, threads=8,
                                    keep=False)["totals"]["sessions"])
    """, ["interrupted, 0 starts held", "8000"]),
}


@pytest.mark.parametrize("case, printed", STARTING.values(), ids=STARTING.keys())
def test_the_interpreter_is_free_while_the_workers_start(case, printed):
    code = textwrap.dedent(WHILE_WORKERS_START).format(case=textwrap.dedent(case))
    returncode, out, err = run_to_end(code)
    assert returncode == 0, (returncode, out, err[-3000:])
    assert out.splitlines() == printed
