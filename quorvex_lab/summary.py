"""The summary of a simulate_sessions() result, with or without its arrays."""

import math

import numpy as np

# The two-sided 95 % quantile of the standard normal distribution.
Z95 = 1.959963984540054

TABLE_EDGE = -1 / 37

PERCENTS = (5, 25, 50, 75, 95)

_PERCENTILE_MEASURES = ("final_balance", "max_drawdown", "spins")


def wilson_interval(successes, n, z=Z95):
    """Wilson score interval for a binomial proportion."""
    p = successes / n
    denominator = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denominator
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denominator
    return (max(0.0, centre - half), min(1.0, centre + half))


def rank(n, percent):
    """1-based rank of the `percent` percentile of n values: the smallest
    value that at least percent % of the values do not exceed."""
    return max(1, -(-n * percent // 100))


def percentiles_of_array(values):
    """{percent: value} from every value."""
    n = len(values)
    positions = [rank(n, p) - 1 for p in PERCENTS]
    ordered = np.partition(values, positions)
    return {p: ordered[i].item() for p, i in zip(PERCENTS, positions, strict=True)}


def percentiles_of_histogram(values, counts):
    """{percent: value} from (bucket value, count) pairs in increasing order."""
    cumulative = np.cumsum(counts)
    n = int(cumulative[-1])
    found = np.searchsorted(cumulative, [rank(n, p) for p in PERCENTS], side="left")
    return {p: values[i].item() for p, i in zip(PERCENTS, found, strict=True)}


def _profit_mean_and_interval(totals):
    n = totals["sessions"]
    scale = totals["quanta_per_unit"]
    total = totals["profit_sum"]
    mean = total / n / scale
    if n < 2:
        return mean, (math.nan, math.nan)
    # Exact in integers: n * sum(x**2) - sum(x)**2 = n * (n - 1) * variance.
    spread = n * totals["profit_sum_squares"] - total * total
    variance = spread / (n * (n - 1)) / (scale * scale)
    half = Z95 * math.sqrt(max(variance, 0.0) / n)
    return mean, (mean - half, mean + half)


def summarize(result):
    """What the sessions of `result` (from simulate_sessions) say, as a dict.

    Rates are fractions 0..1, money is in the table's currency:
      "sessions"; "success_rate" and "success_ci" (Wilson 95 %);
      "floor_rate": the share of sessions ending with the balance on the
      loss floor (initial_balance - max_loss, both rounded);
      "profit_mean" and "profit_ci": profit per session (final balance less
      the rounded opening balance), with its 95 % normal interval;
      "edge": total profit / total staked (NaN when nothing was staked),
      beside "table_edge", the wheel's -1/37;
      "percentiles": for "final_balance", "max_drawdown" and "spins",
      {5, 25, 50, 75, 95: value}, the smallest value that at least that share
      of sessions do not exceed. They come from the arrays when the result
      kept them, else from the histograms, which are exact for values below
      32768 quanta (units for int amounts, cents otherwise; final balances
      are counted from the loss floor) and within 1/16384 of the value above.
    """
    totals = result["totals"]
    n = totals["sessions"]
    won = totals["won"]
    staked = totals["staked_sum"]
    profit_mean, profit_ci = _profit_mean_and_interval(totals)
    percentiles = {}
    for measure in _PERCENTILE_MEASURES:
        if measure in result:
            percentiles[measure] = percentiles_of_array(result[measure])
        else:
            percentiles[measure] = percentiles_of_histogram(*totals["histograms"][measure])
    return {
        "sessions": n,
        "success_rate": won / n,
        "success_ci": wilson_interval(won, n),
        "floor_rate": totals["at_floor"] / n,
        "profit_mean": profit_mean,
        "profit_ci": profit_ci,
        "edge": totals["profit_sum"] / staked if staked else math.nan,
        "table_edge": TABLE_EDGE,
        "percentiles": percentiles,
    }
