"""Quorvex Lab: what a player should know before risking money, from many
simulated sessions of the Quorvex progression.

    from quorvex_lab import simulate_sessions, summarize, sample_curves

    result = simulate_sessions(1, 100, 10, 50, sessions=1_000_000, seed=7)
    summary = summarize(result)

The sessions are played by the C++ engine (quorvex_lab._engine) over the
same progression and simulator rules as Quorvex's own simulated runs.
"""

import os

try:
    from quorvex_lab import _engine
except ImportError as error:  # the source folder shadows the installed package
    raise ImportError(
        f"the Lab's engine is not built beside {os.path.dirname(__file__)}: install the "
        "package (pip install .) and run it from outside the source folder, or build it "
        "(tools/test.sh builds one in build-test-<version>)") from error

from quorvex_lab.summary import summarize

__all__ = ["simulate_sessions", "summarize", "sample_curves", "BLOCK_SESSIONS"]

# Sessions are played in blocks of this many, each on its own generator.
BLOCK_SESSIONS = 1000


def _processors():
    """How many processors this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


def simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed,
                      threads=None, keep=True, *, progress=None):
    """Plays `sessions` simulated sessions and returns what they showed.

    The amounts are ints or floats greater than 0 (at most 10**9); `sessions`
    is an int from 1. Sessions are played in blocks of 1000: block k draws
    its spin results from a generator seeded as ``random.seed(seed * 2**32 +
    k)`` seeds Python's, so block k's success rate is what
    ``Quorvex.Quorvex_Percentage`` returns right after that call, and the
    results do not depend on `threads` (default: every processor this
    process may use). The interpreter is released while the sessions run;
    Ctrl-C stops them.

    Returns a dict: "parameters" (the six arguments), with keep=True one
    numpy array per measure, one entry per session: "won" (bool),
    "final_balance", "spins", "max_drawdown" (the largest fall of the
    balance, taken after each spin, from its highest point so far),
    "staked" (the stakes paid), "deepest_level"; and always "totals", the
    counts, exact sums and histograms that summarize() needs, whose memory
    does not grow with `sessions`.

    `progress`, when given, is called on the calling thread from time to
    time with the number of sessions played so far.
    """
    if threads is None:
        threads = _processors()
    return _engine.simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed,
                                     threads, keep, progress=progress)


def sample_curves(base_unit, initial_balance, goal, max_loss, count, seed):
    """The balance curves of the first `count` sessions of a seed.

    A list of `count` float64 arrays: the balance after the opening and after
    each spin of one session each; session i is the very session that
    simulate_sessions() plays as its i-th with the same seed.
    """
    return _engine.sample_curves(base_unit, initial_balance, goal, max_loss, count, seed)
