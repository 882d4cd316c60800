"""What keep=False keeps agrees with the arrays of keep=True, and the
summary is the one the arrays give."""

import math

import numpy as np
import pytest
from totals_by_rows import totals_of

from quorvex_lab import _engine
from quorvex_lab.measures import MEASURES
from quorvex_lab.summary import TABLE_EDGE, Z95, rank

PARAMETER_SETS = [
    pytest.param(((1, 100, 10, 50), 1), id="ints"),
    pytest.param(((0.5, 100.25, 10.5, 50.1), 100), id="floats"),
    pytest.param(((0.125, 100.375, 10.5, 50.1), 100), id="third-decimal"),
    pytest.param(((3, 1000, 400, 900), 1), id="ints-deep"),
]


@pytest.fixture(params=PARAMETER_SETS)
def pair(request, lab):
    params, per_unit = request.param
    kept = lab.simulate_sessions(*params, 6321, 17)
    streamed = lab.simulate_sessions(*params, 6321, 17, keep=False)
    return params, per_unit, kept, streamed


def binomial_tail(n, p, counts):
    """P(B in counts) for B ~ Binomial(n, p), term by term."""
    return math.fsum(math.exp(math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)
                              + k * math.log(p) + (n - k) * math.log1p(-p)) for k in counts)


def quanta(values, per_unit):
    return [round(v * per_unit) for v in values.tolist()]


def test_totals_are_the_sums_of_the_arrays(pair):
    params, per_unit, kept, streamed = pair
    totals = streamed["totals"]
    initial, floor = round(params[1], 2), round(params[1], 2) - round(params[3], 2)
    profits = [q - round(initial * per_unit) for q in quanta(kept["final_balance"], per_unit)]
    assert totals["sessions"] == 6321
    assert totals["quanta_per_unit"] == per_unit
    assert totals["won"] == int(kept["won"].sum())
    assert totals["at_floor"] == sum(round(v * 100) == round(floor * 100)
                                     for v in kept["final_balance"].tolist())
    assert totals["profit_sum"] == sum(profits)
    assert totals["profit_sum_squares"] == sum(p * p for p in profits)
    assert totals["staked_sum"] == sum(quanta(kept["staked"], per_unit))
    assert totals["spins_sum"] == int(kept["spins"].sum())
    assert totals["initial_balance"] == initial
    assert totals["loss_floor"] == pytest.approx(floor, abs=1e-9)


@pytest.mark.parametrize("ledger, balance, stake", [
    ("", "final_balance", "staked"), ("table_", "table_final_balance", "table_staked")])
def test_third_moments_are_the_sums_of_the_arrays(pair, ledger, balance, stake):
    params, per_unit, kept, streamed = pair
    totals = streamed["totals"]
    initial = round(round(params[1], 2) * per_unit)
    x = [q - initial for q in quanta(kept[balance], per_unit)]
    y = quanta(kept[stake], per_unit)
    for name, terms in [("profit_sum_cubes", (x, x, x)), ("profit_squares_staked_sum", (x, x, y)),
                        ("profit_staked_squares_sum", (x, y, y)), ("staked_sum_cubes", (y, y, y))]:
        assert totals[ledger + name] == sum(a * b * c for a, b, c in zip(*terms, strict=True)), name


@pytest.mark.parametrize("name", ["final_balance", "max_drawdown", "spins", "deepest_level"])
def test_histograms_count_every_value_exactly_in_their_exact_range(pair, name):
    _, _, kept, streamed = pair
    values, counts = streamed["totals"]["histograms"][name]
    expected_values, expected_counts = np.unique(kept[name], return_counts=True)
    assert values.tolist() == expected_values.tolist()
    assert counts.tolist() == expected_counts.tolist()


def test_the_lab_s_measures_are_the_ones_the_engine_counts(lab):
    result = lab.simulate_sessions(1, 100, 10, 50, 1500, 3)
    keys = [m.key for m in MEASURES]
    assert sorted(result["totals"]["histograms"]) == sorted(keys)
    assert set(keys) <= set(result)


def test_summary_is_the_same_with_and_without_arrays(lab, pair):
    _, _, kept, streamed = pair
    assert lab.summarize(kept) == lab.summarize(streamed)


def test_summary_from_the_arrays(lab, pair):
    params, _, kept, _ = pair
    s = lab.summarize(kept)
    n = len(kept["won"])
    profit = kept["final_balance"] - round(params[1], 2)
    assert s["sessions"] == n
    assert s["success_rate"] == kept["won"].mean()
    lo, hi = s["success_ci"]
    assert lo < s["success_rate"] < hi
    # Clopper and Pearson's bounds: where the count won, or one further out, has a chance of 2.5 %
    won = int(kept["won"].sum())
    assert binomial_tail(n, lo, range(won, n + 1)) == pytest.approx(0.025, rel=1e-9)
    assert binomial_tail(n, hi, range(won + 1)) == pytest.approx(0.025, rel=1e-9)
    assert s["profit_mean"] == pytest.approx(profit.mean(), rel=1e-12)
    half = Z95 * profit.std(ddof=1) / math.sqrt(n)
    assert s["profit_ci"] == pytest.approx((profit.mean() - half, profit.mean() + half), rel=1e-9)
    assert s["edge"] == pytest.approx(profit.sum() / kept["staked"].sum(), rel=1e-12)
    assert s["table_edge"] == TABLE_EDGE == -1 / 37
    for name in ("final_balance", "max_drawdown", "spins"):
        ordered = np.sort(kept[name])
        assert s["percentiles"][name] == {p: ordered[rank(n, p) - 1].item() for p in (5, 25, 50, 75, 95)}


def test_histograms_beyond_their_exact_range_stay_close(lab):
    # balances of tens of thousands of cents: bucket widths of a few cents
    params = (7.5, 5000, 2000, 3000)
    kept = lab.simulate_sessions(*params, 3000, 2)
    streamed = lab.summarize(lab.simulate_sessions(*params, 3000, 2, keep=False))
    exact = lab.summarize(kept)
    for name in ("final_balance", "max_drawdown"):
        for p, value in exact["percentiles"][name].items():
            assert streamed["percentiles"][name][p] == pytest.approx(value, rel=2**-13, abs=0.01)


@pytest.mark.parametrize("won, n, expected", [
    (0, 10, (0.0, 0.2775327998628899)),
    (10, 10, (0.7224672001371101, 1.0)),
    (540832, 1000000, (0.5398551362380047, 0.5418085500543072)),
])
def test_wilson_interval_edges(won, n, expected):
    from quorvex_lab.binomial import wilson_interval

    assert wilson_interval(won, n) == pytest.approx(expected, abs=1e-12)


def test_summary_of_sessions_that_never_play(lab):
    # the smallest opening stake, one base unit, never fits above the floor
    result = lab.simulate_sessions(1, 100, 10, 0.5, 2000, 3, keep=False)
    s = lab.summarize(result)
    assert s["success_rate"] == 0 and s["profit_mean"] == 0 and s["profit_ci"] == (0, 0)
    assert math.isnan(s["edge"])
    assert s["percentiles"]["spins"] == {p: 0 for p in (5, 25, 50, 75, 95)}
    single = lab.summarize(lab.simulate_sessions(1, 100, 10, 50, 1, 3))
    assert single["sessions"] == 1 and all(math.isnan(b) for b in single["profit_ci"])


# The keys of a result's totals that are the call's own, not sums of its
# sessions.
PLAN_KEYS = {"table_max", "above_table_max", "quanta_per_unit", "rules", "initial_balance",
             "loss_floor", "target_balance"}


def test_the_totals_are_the_engines_rows_and_the_calls_own_keys(lab):
    totals = lab.simulate_sessions(1, 100, 10, 50, 1500, 3, keep=False)["totals"]
    rows = [name for name, _, _ in _engine.TOTALS]
    assert len(set(rows)) == len(rows)
    assert set(totals) == set(rows) | PLAN_KEYS
    # every term a row reads is a measure the arrays hold, less a key of the totals
    measures = {name for name, _, _ in _engine.MEASURES}
    for name, _, terms in _engine.TOTALS:
        for measure, mark in terms:
            assert measure in measures and mark in (None, "initial_balance", "loss_floor"), name


def same_totals(got, expected):
    """The two totals are equal, the histograms' arrays value by value."""
    for name, value in expected.items():
        if name == "histograms":
            assert got[name].keys() == value.keys()
            for measure, (values, counts) in value.items():
                assert got[name][measure][0].tolist() == values.tolist(), measure
                assert got[name][measure][1].tolist() == counts.tolist(), measure
        else:
            assert got[name] == value, name


@pytest.mark.parametrize("table_max", [None, 12])
@pytest.mark.parametrize("rules", ["simulator", "live"])
@pytest.mark.parametrize("params, per_unit", [p.values[0] for p in PARAMETER_SETS],
                         ids=[p.id for p in PARAMETER_SETS])
def test_every_total_is_what_its_row_says_of_the_arrays(lab, params, per_unit, rules, table_max):
    """Each total, counted on the workers without arrays, is what its row of
    the engine's table says of the arrays of the same sessions: the rows
    drive the adding, the merging and the dictionary alike."""
    kept = lab.simulate_sessions(*params, 6321, 17, threads=3, rules=rules, table_max=table_max)
    streamed = lab.simulate_sessions(*params, 6321, 17, threads=2, keep=False, rules=rules,
                                     table_max=table_max)["totals"]
    marks = {k: streamed[k] for k in ("initial_balance", "loss_floor")}
    same_totals(streamed, totals_of(kept, marks, per_unit))
    assert streamed["above_table_max"] == (None if table_max is None
                                           else streamed["table_limited"])


@pytest.mark.parametrize("rules", ["simulator", "live"])
@pytest.mark.parametrize("params", [(7.5, 5000, 2000, 3000), (0.07, 5000, 2000, 3000),
                                    (3, 100_000, 40_000, 60_000),
                                    # only zero is past it
                                    (0.5, 1000.25, 10, 50.5)])
def test_counts_past_the_histograms_exact_range_are_those_of_the_arrays(lab, params, rules):
    """Counts below the opening balance, a loss share or zero are read from
    the final balances' histogram where it holds them exactly, and counted
    session by session where their marks lie past its exact range, as on
    these loss floors and limits: either way they are the arrays' counts."""
    kept = lab.simulate_sessions(*params, 6321, 17, rules=rules)
    streamed = lab.simulate_sessions(*params, 6321, 17, keep=False, rules=rules)["totals"]
    marks = {k: streamed[k] for k in ("initial_balance", "loss_floor")}
    expected = totals_of(kept, marks, streamed["quanta_per_unit"])
    del expected["histograms"], expected["histogram_highs"]
    same_totals(streamed, expected)
    assert streamed["below_opening"] > 0
