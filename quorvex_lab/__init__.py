"""Quorvex Lab: what a player should know before risking money, from many
simulated sessions of the Quorvex progression.

    from quorvex_lab import simulate_sessions, summarize, sample_curves

    result = simulate_sessions(1, 100, 10, 50, sessions=1_000_000, seed=7)
    summary = summarize(result)

The sessions are played by the C++ engine (quorvex_lab._engine) over the
same progression and simulator rules as Quorvex's own simulated runs.
"""

import os

# QUORVEX_MODULE_DIR names a build folder (the tests' and the inner loop's):
# this package's Python then runs from the source tree, as edited, with the
# engine built there. The engine is looked for beside this file first, where
# an installed package has its own.
_built = os.environ.get("QUORVEX_MODULE_DIR")
if _built:
    _built = os.path.join(os.path.abspath(_built), "quorvex_lab")
    __path__.append(_built)

try:
    from quorvex_lab import _engine
except ImportError as error:
    import importlib.machinery

    # An engine that is there but won't load (a subinterpreter with its own
    # GIL, a broken file) says why itself.
    if importlib.machinery.PathFinder.find_spec(f"{__name__}._engine", __path__) is not None:
        raise
    # None beside this file: mostly the source folder shadowing the installed package.
    raise ImportError(
        f"the Lab's engine is not built beside {os.path.dirname(__file__)}"
        + (f" nor in {_built} (QUORVEX_MODULE_DIR)" if _built else "")
        + ": install the package (pip install .) and run it from outside the source folder, "
        "or build it (tools/test.sh builds one in build-test-<version>) and name the build "
        "folder in QUORVEX_MODULE_DIR") from error

from quorvex_lab import rule_sets  # noqa: E402  (reads the engine's names)

# The package's version, as pyproject.toml gives it (a test keeps them in step).
__version__ = "1.0.0"
__all__ = ["simulate_sessions", "summarize", "sample_curves", "BLOCK_SESSIONS", "RULES",
           "__version__"]

# Sessions are played in blocks of this many, each on its own generator.
BLOCK_SESSIONS = _engine.BLOCK_SESSIONS


def _processors():
    """How many processors this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


# The rule sets a session may play by, the engine's names for them.
RULES = _engine.RULES


def simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed,
                      threads=None, keep=True, *, progress=None, table_max=None,
                      rules="simulator"):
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
    "staked" (the stakes paid), "deepest_level", "largest_stake" (the
    largest stake of one spin), "unfinished" (bool: stopped by the
    simulator's limit of 10,000,000 spins), "table_limited" (bool: stopped
    by `table_max`); and always "totals", the
    counts, exact sums and histograms that summarize() needs, whose memory
    does not grow with `sessions`.

    A session that reaches the spin limit (the host's simulator raises
    there) ends where it stands: it counts as short of the goal, with the
    balance it had, and "totals"["unfinished"] counts it.

    With keep=True, sessions whose arrays need more memory than the machine
    has raise MemoryError before any session is played.

    `rules` says whose rules the sessions play by, on the same spin results:
    "simulator" (the default), the host's simulated run, whose estimate
    the blocks reproduce; or "live", a live run of ``Quorvex.Quorvex_Strategy``
    at a table that always offers a betting window and whose results come
    from the block's generator: its opening number is what
    ``random.randint(1, 36)`` draws from the generator's state (so the live
    session consumes the draws the live module would after that seeding),
    then every spin result is ``random.randint(0, 36)``; its settlement's
    credits keep doubling past level 7, a loss on zero at levels 4 and 5
    adds base units, and the placement flags decide the chips. "both" or
    "all" plays every rule set, one call after the other, and returns
    {"simulator": result, "live": result}; so does a list of names, or
    names separated by commas, with those it names.

    Each session keeps two ledgers. The books are the balance as the rules
    keep it, which decides when the session stops: "won", "final_balance",
    "staked" and the rest above. The table is the money a real table would
    hold: before each spin it holds the chips the rules lay (the live run's
    placement, or under the simulator's rules the chips its stake stands
    for, each position's in whole cents as a table takes them: they add up
    to the stake unless the base unit has more than two decimals), and
    pays 9 times the chips on a corner that holds the number and 12 times
    those on its row. Its arrays: "table_final_balance", "table_staked"
    (the chips laid, summed), "table_won" (ended with at least the target
    balance), "table_max_drawdown" (the largest fall of the table's
    balance, its money after each spin is paid, from its highest point so
    far) and "table_largest_stake" (the most chips laid for one spin).
    The totals (quorvex_lab._engine.TOTALS lists them, with what each
    counts or sums) add "rules", "target_balance", "staked_sum_squares",
    "profit_staked_sum" and the table's "table_won", "table_profit_sum",
    "table_profit_sum_squares", "table_staked_sum",
    "table_staked_sum_squares", "table_profit_staked_sum" (quanta, as the
    books' sums), for the edges (profit over stake) and their intervals;
    "beyond_limit" and "below_zero" (final balances below the loss floor
    and below 0) and the table's "table_below_opening",
    "table_lost_at_least", "table_beyond_limit", "table_below_zero",
    "table_groups"; "histogram_highs", the greatest value of each
    histogram bucket that counted more than one; and for each ledger the
    third moments "profit_sum_cubes", "profit_squares_staked_sum",
    "profit_staked_squares_sum" and "staked_sum_cubes" (with "table_"
    before the table's), for the skewness of every normal interval.
    The result also names its "rules".

    `progress`, when given, is called on the calling thread from time to
    time with the number of sessions played so far. `table_max`, an amount,
    is the most chips the table takes for one spin (under the simulator's
    rules the chips add up to the stake; under the live rules they are the
    live placement's chips): a session whose next spin needs more ends
    there, before they are laid, as at a table that refuses the bet, short
    of the goal and with the balances it has. The array "table_limited"
    (bool) and "totals"["table_limited"] count those sessions, and so does
    "totals"["above_table_max"] (None without a table maximum).
    """
    if threads is None:
        threads = _processors()
    if rule_sets.several(rules):
        return {name: simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions,
                                        seed, threads, keep, progress=progress,
                                        table_max=table_max, rules=name)
                for name in rule_sets.played(rules)}
    return _engine.simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed,
                                     threads, keep, progress=progress, table_max=table_max,
                                     rules=rules)


def summarize(result):
    """What the sessions of `result` say, as a dict (quorvex_lab.summary)."""
    # numpy is loaded here, on first use, not when the package is imported:
    # the command line is then ready for Ctrl-C before it loads.
    from quorvex_lab import summary

    return summary.summarize(result)


def sample_curves(base_unit, initial_balance, goal, max_loss, count, seed, *,
                  rules="simulator"):
    """The balance curves of the first `count` sessions of a seed.

    A list of `count` float64 arrays: the balance by the books after the
    opening and after each spin of one session each; session i is the very
    session that simulate_sessions() plays as its i-th with the same seed
    and `rules` ("simulator" or "live"). A session that reaches the spin
    limit ends there, as in simulate_sessions(), and so does its curve.

    The arrays are slices of one array, side by side: writing into one
    leaves the others unchanged, but one curve kept alone keeps the memory
    of all (keep a copy of it instead). Curves that would need more memory
    than the machine has raise MemoryError.
    """
    return _engine.sample_curves(base_unit, initial_balance, goal, max_loss, count, seed,
                                 rules=rules)
