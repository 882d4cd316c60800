"""The Lab's two ledgers: the books the rules keep, and the money at the
table.

- A live session is Quorvex_Strategy's run on the stand-in host's simulated
  table (host/Spinwright.py), fed the block's own draws: the same books and
  the same money at the table, run by run.
- At the table every chip loses 1/37 on average, whatever lays it.
- Under the simulator's rules the chips laid are the stake, session by
  session (the spin-by-spin check is tests/cpp/lab_table_test.cpp).
"""

import contextlib
import importlib.util
import io
import math
import pathlib
import random
import re
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CASINO, TABLE = "Lab Casino", "Lab Table"
# Far more than any session here can lose at the table: a session's own
# bankroll need not cover the chips of a table that has drifted from the
# books, so the wallet holds this much besides.
RESERVE = 10**6
# Results queued for one run; a run that needs more fails the test.
QUEUED = 4000


class FakeClock:
    """Stands in for the time module: sleeping only moves the clock on."""

    def __init__(self):
        self.now = 1_700_000_000.0

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


@pytest.fixture(scope="module")
def standin():
    """host/Spinwright.py, loaded under its own name beside the fake that
    Quorvex was imported with."""
    spec = importlib.util.spec_from_file_location("standin_spinwright",
                                                  ROOT / "host" / "Spinwright.py")
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # its dataclasses look themselves up there
    spec.loader.exec_module(module)
    yield module
    del sys.modules[spec.name]


@pytest.fixture
def live_host(Q, standin, monkeypatch):
    """Quorvex bound to the stand-in's table and a fake clock; the run's
    records and e-mail are kept in memory (the table is what is compared)."""
    records = []
    monkeypatch.setattr(standin, "save_balance", lambda series: None)
    monkeypatch.setattr(standin, "save_data", records.append)
    monkeypatch.setattr(standin, "send_email", lambda *args, **kwargs: None)
    monkeypatch.setattr(Q, "Spinwright", standin)
    monkeypatch.setattr(Q, "time", FakeClock())
    standin.reset()
    yield standin, records
    standin.reset()


def chips_for(base_unit):
    """Powers of two of the base unit: every partial_bet is one, so each
    amount is laid exactly and with few clicks."""
    return tuple(base_unit * 2**k if isinstance(base_unit, int) else round(base_unit * 2**k, 2)
                 for k in range(20))


REPORT = re.compile(r"The last result is (\d+)\nThe corners history is .*\n"
                    r"The Splts history is \[(.*)\]\n(?:.*\n){5}The next level is (\d+)\n")


def situations(printed):
    """What the run met: its deepest level, zeros settled at levels 4 to 6,
    partial wins on a number whose row was already held."""
    deepest, zeros, held_rows = 1, 0, 0
    level, rows = 1, None
    for block in printed.split("*" * 61 + "\n"):
        m = REPORT.search(block)
        if not m:
            continue
        result, held, next_level = int(m[1]), m[2], int(m[3])
        if result == 0 and 4 <= level <= 6:
            zeros += 1
        row = (result - 1) // 3 + 1 if result else 0
        if "We are in partial win" in block and rows is not None and row in rows:
            held_rows += 1
        rows = {int(x) for x in held.split(", ")} if held else set()
        level = next_level
        deepest = max(deepest, level)
    return deepest, zeros, held_rows


def host_runs(Q, standin, records, params, seed, count, histories=None):
    """`count` live runs on the stand-in table, each seeded as the Lab's
    session of the same index in block 0 of `seed`: the run draws its first
    number from the global generator, the table's wheel takes the following
    draws of the same generator, and the next run goes on from there.
    Returns (books, table money, situations) per run; each run's spins as
    the table recorded them go to `histories` when given."""
    base_unit, initial_balance, goal, max_loss = params
    generator = random.Random(seed * 2**32)
    runs = []
    for _ in range(count):
        random.setstate(generator.getstate())
        generator.randint(1, 36)  # the run's first number
        wheel = random.Random()
        wheel.setstate(generator.getstate())
        standin.configure_table(CASINO, TABLE, chips=chips_for(base_unit), base_units=[base_unit],
                                bankroll=initial_balance + RESERVE,
                                forced_results=[wheel.randint(0, 36) for _ in range(QUEUED)])
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            Q.Quorvex_Strategy(CASINO, TABLE, "EUR", base_unit, initial_balance, goal, max_loss,
                               None, "player@example.com", 1, False)
        spins = len(standin.history(CASINO, TABLE))
        assert spins < QUEUED, "the run needs more results than were queued"
        if histories is not None:
            histories.append(standin.history(CASINO, TABLE))
        for _ in range(spins):
            generator.randint(0, 36)
        books = records[-1][6]
        money = standin.wallet(CASINO, TABLE) - RESERVE
        runs.append((books, money, situations(printed.getvalue())))
    return runs


# Amounts the stand-in table lays exactly: ints, and whole hundredths whose
# partial_bet (a power of two of the base unit) has two decimals at most. A
# base unit with a third decimal is left out: the table takes no such chip.
HOST_SETS = [
    pytest.param((1, 100, 10, 50), 90, id="ints"),
    pytest.param((1, 3000, 20, 3000), 60, id="ints-deep"),
    pytest.param((0.5, 100.25, 10, 49.5), 60, id="two-decimals"),
    pytest.param((0.01, 30, 0.2, 30), 40, id="two-decimals-deep"),
]


@pytest.mark.parametrize("seed", [5])
@pytest.mark.parametrize(("params", "count"), HOST_SETS)
def test_live_sessions_are_the_live_runs_on_the_standin_table(Q, lab, live_host, params, count,
                                                              seed):
    standin, records = live_host
    lab_result = lab.simulate_sessions(*params, count, seed, threads=1, rules="live")
    runs = host_runs(Q, standin, records, params, seed, count)
    for i, (books, money, _) in enumerate(runs):
        assert lab_result["final_balance"][i] == books, f"run {i}: books"
        assert lab_result["table_final_balance"][i] == pytest.approx(money, abs=1e-9), \
            f"run {i}: table"
        target = lab_result["totals"]["target_balance"]
        assert bool(lab_result["table_won"][i]) == (money >= target - 1e-9), f"run {i}"
    assert lab_result["rules"] == "live"


def table_path(history, opening):
    """The money at the stand-in table after each spin is paid, as the
    wallet showed it, its largest fall from its running peak (the opening
    balance the first) and the most chips of one spin."""
    peak, fall = opening, 0
    for spin in history:
        money = spin.wallet - RESERVE
        peak = max(peak, money)
        fall = max(fall, peak - money)
    return fall, max((spin.stake for spin in history), default=0)


@pytest.mark.parametrize(("params", "count"), HOST_SETS)
def test_the_live_tables_fall_and_largest_spin_are_the_standin_tables(Q, lab, live_host, params,
                                                                     count):
    standin, records = live_host
    lab_result = lab.simulate_sessions(*params, count, 5, threads=1, rules="live")
    histories = []
    host_runs(Q, standin, records, params, 5, count, histories)
    for i, history in enumerate(histories):
        fall, largest = table_path(history, round(params[1], 2))
        assert lab_result["table_max_drawdown"][i] == pytest.approx(fall, abs=1e-9), i
        assert lab_result["table_largest_stake"][i] == pytest.approx(largest, abs=1e-9), i


# Tables that refuse bets above these, for the sets above.
TABLE_MAXIMA = [pytest.param((1, 3000, 20, 3000), 25, id="ints-deep"),
                pytest.param((0.01, 30, 0.2, 30), 0.3, id="two-decimals-deep")]


@pytest.mark.parametrize(("params", "limit"), TABLE_MAXIMA)
def test_a_live_session_stops_where_a_table_refuses_its_chips(Q, lab, live_host, params, limit):
    """With a table maximum, a live session is the stand-in's run up to its
    first spin whose chips are above it, and ends with the money it had
    before those chips were laid."""
    standin, records = live_host
    initial = round(params[1], 2)
    stopped = 0
    for seed in range(12):
        histories = []
        host_runs(Q, standin, records, params, seed, 1, histories)
        history = histories[0]
        one = lab.simulate_sessions(*params, 1, seed, rules="live", table_max=limit)
        refused = next((k for k, spin in enumerate(history) if spin.stake > limit + 1e-9), None)
        if refused is None:
            assert not one["table_limited"][0], seed
            continue
        stopped += 1
        played = history[:refused]
        fall, largest = table_path(played, initial)
        assert one["table_limited"][0] and not one["won"][0], seed
        assert one["spins"][0] == refused, seed
        money = played[-1].wallet - RESERVE if played else initial
        assert one["table_final_balance"][0] == pytest.approx(money, abs=1e-9), seed
        assert one["table_max_drawdown"][0] == pytest.approx(fall, abs=1e-9), seed
        assert one["table_largest_stake"][0] == pytest.approx(largest, abs=1e-9), seed
    assert stopped > 0


def test_the_host_runs_meet_deep_levels_zeros_and_held_rows(Q, lab, live_host):
    """The comparison above covers the live settlement's special cases."""
    standin, records = live_host
    deepest = zeros = held_rows = 0
    for params, count in [((1, 3000, 20, 3000), 60), ((0.01, 30, 0.2, 30), 40)]:
        for _, _, (d, z, h) in host_runs(Q, standin, records, params, 5, count):
            deepest, zeros, held_rows = max(deepest, d), zeros + z, held_rows + h
    assert deepest >= 9
    assert zeros >= 3
    assert held_rows >= 10


def test_a_listed_session_is_the_lab_session(lab):
    """The test entry plays the very session the pool plays from the same
    draws."""
    params, seed = (1, 100, 10, 50), 11
    generator = random.Random(seed * 2**32)
    result = lab.simulate_sessions(*params, 30, seed, threads=1, rules="live")
    for i in range(30):
        probe = random.Random()
        probe.setstate(generator.getstate())
        draws = [probe.randint(1, 36)] + [probe.randint(0, 36) for _ in range(QUEUED)]
        one = lab._engine._play_results(*params, draws, rules="live")
        assert one["final_balance"] == result["final_balance"][i]
        assert one["table_final_balance"] == result["table_final_balance"][i]
        generator.randint(1, 36)
        for _ in range(one["results_used"] - 1):
            generator.randint(0, 36)


def edge_interval(totals):
    """The table's edge, table profit over table stakes, and the half width
    of its 95 % interval: the sessions are independent, so the ratio's
    variance is that of profit - edge * stake over the sessions."""
    n = totals["sessions"]
    p, s = totals["table_profit_sum"], totals["table_staked_sum"]
    pp, ss = totals["table_profit_sum_squares"], totals["table_staked_sum_squares"]
    ps = totals["table_profit_staked_sum"]
    edge = p / s
    mean_square = (pp - 2 * edge * ps + edge * edge * ss) / n
    variance = mean_square - ((p - edge * s) / n) ** 2
    return edge, 1.96 * math.sqrt(variance / n) / (s / n)


EDGE_SETS = [
    pytest.param((1, 100, 10, 50), id="ints"),
    pytest.param((2, 500, 100, 200), id="ints-deep"),
    pytest.param((1, 5000, 10, 5000), id="ints-very-deep"),
    pytest.param((0.5, 100.25, 10, 50), id="two-decimals"),
    pytest.param((0.125, 100.375, 10, 50), id="third-decimal"),
]


# Each case falls outside its 95 % interval by chance one time in twenty,
# so the seed is fixed (each case of this one lies within 0.71 of its
# interval's half width); a fault in the payouts or in the chips laid moves
# the edge by many widths.
EDGE_SEED = 4


@pytest.mark.parametrize("rules", ["simulator", "live"])
@pytest.mark.parametrize("params", EDGE_SETS)
def test_every_chip_loses_a_37th_at_the_table(lab, params, rules):
    totals = lab.simulate_sessions(*params, 300_000, EDGE_SEED, keep=False, rules=rules)["totals"]
    edge, half_width = edge_interval(totals)
    assert abs(edge + 1 / 37) <= half_width, (edge, half_width)


@pytest.mark.parametrize("rules", ["simulator", "live"])
@pytest.mark.parametrize("params", [(1, 100, 10, 50), (0.5, 100.25, 10, 50),
                                    (0.125, 100.375, 10, 50)])
def test_the_totals_are_the_sums_of_the_arrays(lab, params, rules):
    result = lab.simulate_sessions(*params, 3000, 4, rules=rules)
    totals, q = result["totals"], result["totals"]["quanta_per_unit"]
    initial = totals["initial_balance"]
    table_profit = np.rint((result["table_final_balance"] - initial) * q).astype(np.int64)
    table_staked = np.rint(result["table_staked"] * q).astype(np.int64)
    profit = np.rint((result["final_balance"] - initial) * q).astype(np.int64)
    staked = np.rint(result["staked"] * q).astype(np.int64)
    expected = {
        "table_won": int(result["table_won"].sum()),
        "table_profit_sum": int(table_profit.sum()),
        "table_profit_sum_squares": int((table_profit.astype(object) ** 2).sum()),
        "table_staked_sum": int(table_staked.sum()),
        "table_staked_sum_squares": int((table_staked.astype(object) ** 2).sum()),
        "table_profit_staked_sum": int((table_profit.astype(object) * table_staked).sum()),
        "staked_sum_squares": int((staked.astype(object) ** 2).sum()),
        "profit_staked_sum": int((profit.astype(object) * staked).sum()),
    }
    assert {key: totals[key] for key in expected} == expected
    assert totals["rules"] == rules
    assert totals["target_balance"] == pytest.approx(initial + params[2])
    target = totals["target_balance"]
    assert result["table_won"].tolist() == (result["table_final_balance"] >= target).tolist()


@pytest.mark.parametrize("params", [(1, 100, 10, 50), (1, 5000, 10, 5000),
                                    (0.5, 100.25, 10, 50), (0.05, 300.35, 1.5, 300)])
def test_simulator_chips_are_the_stakes(lab, params):
    result = lab.simulate_sessions(*params, 20_000, 8)
    assert np.array_equal(result["table_staked"], result["staked"])


def test_simulator_chips_of_a_third_decimal_are_whole_cents_unlike_the_stake(lab):
    """A table takes chips of whole cents: a base unit of 0.125 lays 0.12 on
    each position, as the live run asks for it, so the chips can't add up to
    the stake the books round to cents (where the base unit has at most two
    decimals they do: test_simulator_chips_are_the_stakes)."""
    # opened on 5: four corners and a row; the stake round(5 * 0.125, 2)
    one = lab._engine._play_results(0.125, 100, 0.01, 0.7, [5, 36, 36], rules="simulator")
    assert (one["spins"], one["staked"], one["table_staked"]) == (1, 0.62, 0.6)
    # and round(0.135, 2) = 0.14 lays more than round(5 * 0.135, 2) = 0.68
    one = lab._engine._play_results(0.135, 100, 0.01, 0.7, [5, 36, 36], rules="simulator")
    assert (one["spins"], one["staked"], one["table_staked"]) == (1, 0.68, 0.7)
    result = lab.simulate_sessions(0.125, 100.375, 10, 50, 5000, 8)
    cents = result["table_staked"] * 100
    assert np.array_equal(cents.round(6), cents.round())
    assert (result["table_staked"] < result["staked"]).any()


def test_rules_default_to_the_simulators_and_both_plays_each(lab):
    params = (1, 100, 10, 50)
    default = lab.simulate_sessions(*params, 2000, 3)
    both = lab.simulate_sessions(*params, 2000, 3, rules="both")
    assert default["rules"] == "simulator"
    assert set(both) == {"simulator", "live"}
    for name in ("simulator", "live"):
        alone = lab.simulate_sessions(*params, 2000, 3, rules=name)
        for key in ("won", "final_balance", "table_final_balance", "table_staked"):
            assert np.array_equal(both[name][key], alone[key]), (name, key)
    assert np.array_equal(default["won"], both["simulator"]["won"])
    assert not np.array_equal(both["simulator"]["final_balance"], both["live"]["final_balance"])


def test_live_curves_are_the_live_sessions(lab):
    params, seed = (1, 100, 10, 50), 6
    curves = lab.sample_curves(*params, 50, seed, rules="live")
    result = lab.simulate_sessions(*params, 50, seed, rules="live")
    assert [c[-1] for c in curves] == result["final_balance"].tolist()
    assert [len(c) - 1 for c in curves] == result["spins"].tolist()


@pytest.mark.parametrize(("rules", "error"), [("Live", ValueError), ("", ValueError),
                                              (None, TypeError), (1, TypeError)])
def test_rules_are_named(lab, rules, error):
    with pytest.raises(error, match="rules"):
        lab.simulate_sessions(1, 100, 10, 50, 10, 1, rules=rules)
    with pytest.raises(error, match="rules"):
        lab.sample_curves(1, 100, 10, 50, 10, 1, rules=rules)


@pytest.mark.parametrize(("results", "rules", "message"), [
    ([5, 1], "live", "more results"),
    ([0, 5, 7], "live", "opens on a number from 1 to 36"),
    ([5, 37], "simulator", "from 0 to 36"),
])
def test_a_listed_session_needs_results_that_can_play_it(lab, results, rules, message):
    with pytest.raises(ValueError, match=message):
        lab._engine._play_results(1, 100, 10, 50, results, rules=rules)


def test_the_rule_sets_are_the_engines_own_table(lab):
    """quorvex_lab.RULES is the engine's table of rule sets; each name plays
    its own rules and names them in the result and its totals."""
    assert lab.RULES is lab._engine.RULES
    assert lab.RULES == ("simulator", "live")
    finals = set()
    for name in lab.RULES:
        result = lab.simulate_sessions(1, 5000, 10, 5000, 1000, 2, keep=True, rules=name)
        assert result["rules"] == result["totals"]["rules"] == name
        finals.add(tuple(result["final_balance"].tolist()))
    assert len(finals) == len(lab.RULES)
    with pytest.raises(ValueError, match='"simulator" or "live", not'):
        lab._engine.simulate_sessions(1, 100, 10, 50, 10, 1, rules="both")
