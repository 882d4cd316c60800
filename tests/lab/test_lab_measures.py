"""The measures a player acts on: the loss shares, the sessions ahead after
many, the largest stake and the table maximum, and sessions that reach the
spin limit (their balance curves too); each checked against the arrays of
the same sessions."""

import random

import numpy as np
import pytest

PARAMETER_SETS = [
    pytest.param(((1, 100, 10, 50), 1), id="ints"),
    pytest.param(((0.5, 100.25, 10.5, 50.1), 100), id="floats"),
    pytest.param(((0.125, 100.375, 10.5, 50.1), 100), id="third-decimal"),
    pytest.param(((3, 1000, 400, 900), 1), id="ints-deep"),
]
SESSIONS = 12_345  # twelve whole blocks and a part of one


@pytest.fixture(scope="module", params=PARAMETER_SETS)
def kept(request):
    import quorvex_lab

    params, per_unit = request.param
    return params, per_unit, quorvex_lab.simulate_sessions(*params, SESSIONS, 5, table_max=20)


def test_loss_shares_and_below_opening_are_counts_of_the_arrays(kept):
    params, per_unit, result = kept
    totals = result["totals"]
    initial, limit = round(params[1], 2), round(params[3], 2)
    loss = [round((initial - v) * per_unit) for v in result["final_balance"].tolist()]
    limit_quanta = round(limit * per_unit)
    assert totals["lost_at_least"] == {
        p: sum(100 * q >= p * limit_quanta for q in loss) for p in (25, 50, 80, 100)}
    assert totals["lost_at_least"][100] == totals["at_floor"]
    assert totals["below_opening"] == sum(q > 0 for q in loss)


def test_groups_are_consecutive_sessions_within_their_block(kept):
    params, per_unit, result = kept
    profit = np.round((result["final_balance"] - round(params[1], 2)) * per_unit).astype(int)
    for size in (1, 10, 100, 1000):
        sums = [profit[start:start + size].sum()
                for block in range(0, SESSIONS, 1000)
                for start in range(block, min(block + 1000, SESSIONS) - size + 1, size)]
        assert result["totals"]["groups"][size] == (len(sums), sum(s > 0 for s in sums))


def test_largest_stake_and_the_table_maximum(kept):
    params, per_unit, result = kept
    largest = result["largest_stake"]
    assert (largest >= 0).all() and (largest <= result["staked"]).all()
    # a session that placed a stake needed at least its opening one
    assert (largest[result["spins"] > 0] >= round(params[0], 2)).all()
    # the table maximum stops a session before a spin whose chips are above
    # it, which under the simulator's rules are the stake where chips of
    # whole cents can add up to it: the sessions above it are those stopped
    limited = result["table_limited"]
    assert result["totals"]["above_table_max"] == result["totals"]["table_limited"] == int(
        limited.sum()) > 0
    assert not result["won"][limited].any()
    assert (result["table_largest_stake"] <= 20).all()
    chips_are_stakes = result["table_staked"] == result["staked"]
    assert (largest[chips_are_stakes] <= 20).all()
    values, counts = result["totals"]["histograms"]["largest_stake"]
    expected_values, expected_counts = np.unique(largest, return_counts=True)
    assert values.tolist() == expected_values.tolist()
    assert counts.tolist() == expected_counts.tolist()


@pytest.mark.parametrize("params, table_max, reached", [
    ((1, 100, 10, 50), 15, True),         # int stakes, an int maximum
    ((1, 100, 10, 50), 15.5, False),      # int stakes, a maximum between two of them
    ((0.5, 100, 10, 50), 7.5, True),      # stakes in cents, the maximum one of them
    ((0.1, 100, 10, 50), 0.7, True),      # 0.7 is not exact in binary: 0.70 is not above it
])
def test_a_stake_equal_to_the_table_maximum_is_allowed(lab, params, table_max, reached):
    result = lab.simulate_sessions(*params, 5000, 8, table_max=table_max)
    largest = result["largest_stake"]
    assert bool((largest == table_max).any()) is reached
    # no stake above it is taken: the sessions that needed one were stopped
    assert (largest <= table_max).all()
    assert result["totals"]["above_table_max"] == int(result["table_limited"].sum()) > 0
    assert result["totals"]["table_max"] == table_max


def test_no_table_maximum_counts_nothing(lab):
    totals = lab.simulate_sessions(1, 100, 10, 50, 1000, 1, keep=False)["totals"]
    assert totals["table_max"] is None and totals["above_table_max"] is None


# After random.seed(123456789 * 2**32) the 267th run of Quorvex_Simulator(1,
# 10**9, 10, 10**9) plays 10,000,000 spins without an end.
LIMIT_CASE = (1, 10**9, 10, 10**9)
LIMIT_SEED, LIMIT_INDEX = 123456789, 266


def test_a_session_at_the_spin_limit_is_unfinished_and_the_others_are_kept(lab, Q):
    result = lab.simulate_sessions(*LIMIT_CASE, 1000, LIMIT_SEED)
    unfinished = result["unfinished"]
    assert unfinished.nonzero()[0].tolist() == [LIMIT_INDEX]
    assert result["spins"][LIMIT_INDEX] == 10_000_000
    assert not result["won"][LIMIT_INDEX]
    totals = result["totals"]
    assert totals["unfinished"] == 1 and totals["sessions"] == 1000
    assert totals["spins_sum"] == int(result["spins"].sum())
    # the sessions before it are the host's own runs, and the host's next
    # run raises where the Lab's session was recorded unfinished
    random.seed(LIMIT_SEED * 2**32)
    host = [Q.Quorvex_Simulator(*LIMIT_CASE) == "yes" for _ in range(LIMIT_INDEX)]
    assert result["won"][:LIMIT_INDEX].tolist() == host
    with pytest.raises(RuntimeError):
        Q.Quorvex_Simulator(*LIMIT_CASE)
    streamed = lab.simulate_sessions(*LIMIT_CASE, 1000, LIMIT_SEED, keep=False)
    assert streamed["totals"]["unfinished"] == 1
    summary = lab.summarize(streamed)
    assert summary["unfinished"] == 1
    assert summary["success_rate"] == result["won"].mean()


def test_a_curve_at_the_spin_limit_ends_where_its_session_stopped(lab):
    count = LIMIT_INDEX + 2
    curves = lab.sample_curves(*LIMIT_CASE, count, LIMIT_SEED)
    result = lab.simulate_sessions(*LIMIT_CASE, count, LIMIT_SEED)
    assert result["unfinished"].nonzero()[0].tolist() == [LIMIT_INDEX]
    assert len(curves[LIMIT_INDEX]) == 10_000_000 + 1
    assert [len(c) - 1 for c in curves] == result["spins"].tolist()
    assert [c[-1] for c in curves] == result["final_balance"].tolist()


def test_the_report_keeps_its_curves_when_one_reaches_the_spin_limit(lab, monkeypatch):
    from quorvex_lab import report

    monkeypatch.setattr(report, "CURVES", LIMIT_INDEX + 1)
    data = report.collect(*LIMIT_CASE, 1000, LIMIT_SEED, goals=[LIMIT_CASE[2]], quiet=True,
                          rules="simulator")
    assert len(data["curves"]) == LIMIT_INDEX + 1
    assert len(data["curves"][LIMIT_INDEX]) == 10_000_000 + 1


def test_the_unfinished_session_is_told_in_the_summary_text(lab):
    from quorvex_lab import formatting

    result = lab.simulate_sessions(*LIMIT_CASE, 1000, LIMIT_SEED, keep=False)
    text = formatting.summary_text(lab.summarize(result), result["parameters"])
    assert "1 session stopped at the simulator's limit of 10,000,000 spins" in text


# The ledgers of a result: the books' final balances and the table's.
LEDGERS = {"books": ("", "final_balance"), "table": ("table_", "table_final_balance")}


@pytest.fixture(scope="module", params=[(p, rules) for p in PARAMETER_SETS[:3]
                                        for rules in ("simulator", "live")],
                ids=lambda p: f"{p[0].id}-{p[1]}")
def ledgers(request):
    import quorvex_lab

    param, rules = request.param
    params, per_unit = param.values[0]
    return params, per_unit, quorvex_lab.simulate_sessions(*params, SESSIONS, 6, rules=rules)


@pytest.mark.parametrize("ledger", LEDGERS)
def test_each_ledgers_losses_are_counts_of_its_arrays(ledgers, ledger):
    params, per_unit, result = ledgers
    prefix, final = LEDGERS[ledger]
    totals = result["totals"]
    initial, limit = round(params[1], 2), round(params[3], 2)
    balance = [round(v * per_unit) for v in result[final].tolist()]
    initial_q, limit_q = round(initial * per_unit), round(limit * per_unit)
    floor_q = initial_q - limit_q
    assert totals[f"{prefix}below_opening"] == sum(b < initial_q for b in balance)
    assert totals[f"{prefix}lost_at_least"] == {
        p: sum(100 * (initial_q - b) >= p * limit_q for b in balance) for p in (25, 50, 80, 100)}
    assert totals[f"{prefix}beyond_limit"] == sum(b < floor_q for b in balance)
    assert totals[f"{prefix}below_zero"] == sum(b < 0 for b in balance)
    if ledger == "books":  # the books stop above the floor
        assert totals["beyond_limit"] == 0


@pytest.mark.parametrize("ledger", LEDGERS)
def test_each_ledgers_groups_are_consecutive_sessions_within_their_block(ledgers, ledger):
    params, per_unit, result = ledgers
    prefix, final = LEDGERS[ledger]
    profit = np.round((result[final] - round(params[1], 2)) * per_unit).astype(int)
    for size in (1, 10, 100, 1000):
        sums = [profit[start:start + size].sum()
                for block in range(0, SESSIONS, 1000)
                for start in range(block, min(block + 1000, SESSIONS) - size + 1, size)]
        assert result["totals"][f"{prefix}groups"][size] == (len(sums), sum(s > 0 for s in sums))


@pytest.mark.parametrize("name", ["table_final_balance", "table_max_drawdown",
                                  "table_largest_stake"])
def test_the_tables_histograms_count_every_value_in_their_exact_range(ledgers, name):
    _, _, result = ledgers
    values, counts = result["totals"]["histograms"][name]
    expected_values, expected_counts = np.unique(result[name], return_counts=True)
    assert values.tolist() == expected_values.tolist()
    assert counts.tolist() == expected_counts.tolist()
    assert result["totals"]["histogram_highs"][name] == {}


def test_a_table_below_the_loss_floor_is_counted_and_in_its_histogram(lab):
    """Live chips can lose more at the table than the books let the session
    lose: the table's final balance may end below the floor, and even below
    zero, which its histogram counts exactly as any other."""
    result = lab.simulate_sessions(1, 3000, 20, 3000, 100_000, 1, rules="live")
    totals, final = result["totals"], result["table_final_balance"]
    assert totals["table_beyond_limit"] == int((final < 0).sum()) == totals["table_below_zero"] > 0
    assert totals["beyond_limit"] == totals["below_zero"] == 0
    values, counts = totals["histograms"]["table_final_balance"]
    expected_values, expected_counts = np.unique(final, return_counts=True)
    assert values[0] < 0
    assert values.tolist() == expected_values.tolist()
    assert counts.tolist() == expected_counts.tolist()
