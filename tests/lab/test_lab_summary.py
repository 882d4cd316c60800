"""The summary's intervals: exact at their ends, and covering what they say."""

import math

import numpy as np
import pytest

from quorvex_lab import summary
from quorvex_lab.binomial import (
    fewest_for_ranks,
    order_statistic_ranks,
    share_interval,
    wilson_interval,
)
from quorvex_lab.summary import rank, sessions_to_separate


@pytest.mark.parametrize("interval", [wilson_interval, share_interval])
@pytest.mark.parametrize("n", [1, 2, 10, 500_000, 10**12])
def test_share_bounds_are_exact_at_no_success_and_at_every_success(interval, n):
    lo, hi = interval(0, n)
    assert lo == 0.0 and 0 < hi < 1
    lo, hi = interval(n, n)
    assert hi == 1.0 and 0 < lo < 1
    # and the value is never outside its interval, so no error bar is negative
    for k in sorted({0, 1, n // 2, n - 1, n}):
        lo, hi = interval(k, n)
        assert lo <= k / n <= hi


@pytest.mark.parametrize("n, percent", [(1, 50), (5, 50), (6, 50), (7, 5), (20, 5), (20, 25),
                                        (58, 95), (59, 95), (200, 95), (1000, 50),
                                        (10**6, 25)])
def test_order_statistic_ranks_hold_the_percentile_rank(n, percent):
    ranks = order_statistic_ranks(n, percent)
    if n < fewest_for_ranks(percent):
        assert ranks is None
    else:
        low, high = ranks
        assert 1 <= low <= rank(n, percent) <= high <= n


@pytest.mark.parametrize("percent", [5, 50, 95])
def test_order_statistic_intervals_cover_about_95_percent(percent):
    rng = np.random.default_rng(percent)
    n, trials = 400, 4000
    truth = -math.log(1 - percent / 100)  # of the exponential distribution
    samples = np.sort(rng.exponential(size=(trials, n)), axis=1)
    low, high = order_statistic_ranks(n, percent)
    covered = ((samples[:, low - 1] <= truth) & (truth <= samples[:, high - 1])).mean()
    assert 0.93 < covered < 0.975


def test_percentile_intervals_of_arrays_and_histograms_agree(lab):
    kept = lab.simulate_sessions(2, 300, 30, 150, 4321, 9)
    streamed = lab.simulate_sessions(2, 300, 30, 150, 4321, 9, keep=False)
    a, b = lab.summarize(kept), lab.summarize(streamed)
    assert a["percentile_ci"] == b["percentile_ci"]
    for name, bounds in a["percentile_ci"].items():
        for p, (lo, hi) in bounds.items():
            assert lo <= a["percentiles"][name][p] <= hi


@pytest.mark.parametrize("params, sessions, interval, skewed", [
    ((1, 5000, 10, 5000), 200, "profit", True),       # a deep progression at a small count
    ((1, 5000, 10, 5000), 100_000, "profit", False),  # enough sessions for the profit's
    # but not for its booked return, whose rare long sessions skew it far more
    ((1, 5000, 10, 5000), 100_000, "edge", True),
    ((1, 100, 10, 50), 200, "profit", False),         # the default set is nearly symmetric
    ((1, 100, 10, 50), 200, "edge", False),
])
def test_a_strongly_skewed_interval_is_flagged_at_small_counts(lab, params, sessions, interval,
                                                               skewed):
    s = lab.summarize(lab.simulate_sessions(*params, sessions, 0, keep=False))
    assert (interval in s["skewed_intervals"]) is skewed
    assert s["skewed"] is bool(s["skewed_intervals"])


def row(mean, half, sessions=1000):
    return {"profit_mean": mean, "profit_lo": mean - half, "profit_hi": mean + half,
            "sessions": sessions}


@pytest.mark.parametrize("best, runner_up, expected", [
    (row(-1.0, 0.2), row(-1.2, 0.2), 4000),       # halves sum 0.4, gap 0.2: four times
    (row(-1.0, 0.1), row(-1.3, 0.1), 450),        # already apart: fewer would do
    (row(-1.0, 0.2), row(-1.0, 0.2), None),       # no gap to find
    (row(-1.0, math.nan), row(-1.2, 0.2), None),  # one session: no interval
])
def test_sessions_that_would_separate_the_top_two(best, runner_up, expected):
    assert sessions_to_separate(best, runner_up) == expected


def test_the_summary_lists_every_measure_it_documents(lab):
    s = lab.summarize(lab.simulate_sessions(1, 100, 10, 50, 2500, 4, keep=False))
    for key in ("short_rate", "below_opening_rate", "loss_shares", "unfinished", "ahead",
                "percentile_ci", "profit_skewness", "no_bet", "table_max"):
        assert key in s, key
    assert s["short_rate"] == pytest.approx(1 - s["success_rate"], abs=1e-15)
    assert list(s["loss_shares"]) == list(summary.LOSS_PERCENTS)
    assert s["loss_shares"][100]["rate"] == s["floor_rate"]
    # 2500 sessions: two whole blocks and a half
    assert [s["ahead"][k] and s["ahead"][k]["groups"] for k in (1, 10, 100, 1000)] == [
        2500, 250, 25, 2]


def delta_interval(profit, staked):
    """sum(profit) / sum(staked) and its 95 % half width, from the arrays:
    the spread of profit - ratio * staked over the sessions."""
    ratio = profit.sum() / staked.sum()
    residual = profit - ratio * staked
    error = np.sqrt(residual.var(ddof=1) / len(profit)) / staked.mean()
    return ratio, summary.Z95 * error


LEDGER_SETS = [
    pytest.param((1, 100, 10, 50), 4000, id="default"),
    pytest.param((2, 500, 100, 200), 3000, id="deep"),
    pytest.param((0.5, 100.25, 10, 50), 3000, id="two-decimals"),
    pytest.param((1, 5000, 10, 5000), 1500, id="very-deep"),
]


@pytest.mark.parametrize("rules", ["simulator", "live"])
@pytest.mark.parametrize(("params", "sessions"), LEDGER_SETS)
def test_both_ledgers_are_what_the_arrays_say(lab, params, sessions, rules):
    result = lab.simulate_sessions(*params, sessions, 12, rules=rules)
    s = lab.summarize(result)
    initial = s["initial_balance"]
    assert s["rules"] == rules
    assert s["target_balance"] == pytest.approx(initial + params[2])
    ledgers = {
        "books": (s, result["final_balance"], result["staked"], result["won"]),
        "table": (s["table"], result["table_final_balance"], result["table_staked"],
                  result["table_final_balance"] >= s["target_balance"] - 1e-9),
    }
    for name, (view, final, staked, won) in ledgers.items():
        profit = final - initial
        assert view["final_balance_mean"] == pytest.approx(final.mean(), rel=1e-12), name
        assert view["staked_mean"] == pytest.approx(staked.mean(), rel=1e-12), name
        assert view["profit_mean"] == pytest.approx(profit.mean(), rel=1e-9, abs=1e-12), name
        half = summary.Z95 * profit.std(ddof=1) / math.sqrt(sessions)
        assert view["profit_ci"] == pytest.approx(
            (profit.mean() - half, profit.mean() + half), rel=1e-9, abs=1e-12), name
        assert view["success_rate"] == won.mean(), name
        assert view["success_ci"] == share_interval(int(won.sum()), sessions), name
        edge, half = delta_interval(profit, staked)
        assert view["edge"] == pytest.approx(edge, rel=1e-9), name
        assert view["edge_ci"] == pytest.approx((edge - half, edge + half), rel=1e-6), name
    assert s["table"]["success_rate"] == result["table_won"].mean()
    assert s["table"]["wheel_edge"] == -1 / 37


def test_a_both_result_is_summarized_rule_set_by_rule_set(lab):
    both = lab.simulate_sessions(1, 100, 10, 50, 2000, 5, keep=False, rules="both")
    found = lab.summarize(both)
    assert list(found) == ["simulator", "live"]
    for rules, s in found.items():
        assert s == lab.summarize(both[rules])


@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("rules", ["simulator", "live"])
@pytest.mark.parametrize("params", [(1, 100, 10, 50), (2, 500, 100, 200), (1, 5000, 10, 5000),
                                    (0.5, 100.25, 10, 50), (0.125, 100.375, 10, 50)])
def test_the_wheel_check_does_not_fire_on_the_engines_sessions(lab, params, rules, seed):
    """Every chip laid before a spin loses 1/37 on average: the table's edge
    stays near it, on every set, by both rules."""
    table = lab.summarize(lab.simulate_sessions(*params, 100_000, seed, keep=False,
                                                rules=rules))["table"]
    assert table["edge_suspect"] is False
    assert abs(table["wheel_errors"]) < summary.WHEEL_CHECK_ERRORS
    lo, hi = table["edge_ci"]
    assert lo < table["edge"] < hi and hi - lo < 0.01


def test_the_wheel_check_fires_when_the_table_pays_wrongly(lab):
    """A table whose profit is 2 % of the chips short of what the sessions
    played, as a payout fault would leave it."""
    result = lab.simulate_sessions(1, 100, 10, 50, 50_000, 3, keep=False)
    totals = dict(result["totals"])
    short = totals["table_staked_sum"] // 50
    # Each session's profit less 2 % of its chips, on the sums: p - c * s.
    totals["table_profit_sum_squares"] += (
        -2 * totals["table_profit_staked_sum"] // 50 + totals["table_staked_sum_squares"] // 2500)
    totals["table_profit_staked_sum"] -= totals["table_staked_sum_squares"] // 50
    totals["table_profit_sum"] -= short
    table = lab.summarize({**result, "totals": totals})["table"]
    assert table["edge"] == pytest.approx(result_edge(result) - 0.02, abs=1e-6)
    assert table["edge_suspect"] is True and table["wheel_in_interval"] is False
    assert table["wheel_errors"] < -summary.WHEEL_CHECK_ERRORS


def result_edge(result):
    t = result["totals"]
    return t["table_profit_sum"] / t["table_staked_sum"]


@pytest.mark.parametrize("n", [40, 400])
def test_the_ratio_interval_covers_about_95_percent(n):
    """The delta method's interval for sum(x) / sum(y), on sessions whose
    true ratio is known: x = -y / 37 plus noise that grows with y."""
    rng = np.random.default_rng(n)
    trials, covered = 3000, 0
    for _ in range(trials):
        y = rng.integers(1, 200, n)
        x = np.rint(-y / 37 * 100 + rng.normal(0, 1, n) * y * 30).astype(np.int64)
        y = y * 100
        xo, yo = x.astype(object), y.astype(object)
        ratio, error = summary.ratio_estimate(n, int(x.sum()), int(y.sum()), int((xo * xo).sum()),
                                              int((yo * yo).sum()), int((xo * yo).sum()))
        covered += abs(ratio + 1 / 37) <= summary.Z95 * error
    assert 0.93 < covered / trials < 0.965


# Sessions whose balances and falls run past the histograms' exact range
# (32768 quanta from where they are counted): in cents, with buckets that
# count several values, and in units on a large balance.
BEYOND_EXACT = [
    pytest.param((0.07, 5000, 2000, 3000), "simulator", id="cents"),
    pytest.param((3, 100_000, 40_000, 60_000), "live", id="ints-live"),
]


@pytest.mark.parametrize(("params", "rules"), BEYOND_EXACT)
def test_histogram_percentiles_past_the_exact_range_hold_the_arrays_ones(lab, params, rules):
    """Without arrays a percentile past the exact range is a value some
    session had, and its interval holds the one the arrays give."""
    kept = lab.simulate_sessions(*params, 3000, 2, rules=rules)
    streamed = lab.simulate_sessions(*params, 3000, 2, keep=False, rules=rules)
    totals = streamed["totals"]
    from_arrays, from_totals = lab.summarize(kept), lab.summarize(streamed)
    for prefix, got, exact in (("", from_totals, from_arrays),
                               ("table_", from_totals["table"], from_arrays["table"])):
        for name, values in exact["percentiles"].items():
            had = set(kept[prefix + name].tolist())
            for p, value in values.items():
                lo, hi = got["percentile_ci"][name][p]
                exact_lo, exact_hi = exact["percentile_ci"][name][p]
                assert lo <= exact_lo <= value <= exact_hi <= hi, (prefix + name, p)
                found = got["percentiles"][name][p]
                assert {found, lo, hi} <= had, (prefix + name, p)
                assert found == pytest.approx(value, rel=2**-13), (prefix + name, p)
    # the sessions did leave the exact range
    above_floor = (kept["final_balance"] - totals["loss_floor"]) * totals["quanta_per_unit"]
    assert above_floor.max() >= 2**15
    if params[0] < 1:  # and buckets counted more than one value
        assert any(totals["histogram_highs"].values())
