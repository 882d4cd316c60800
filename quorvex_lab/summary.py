"""The summary of a simulate_sessions() result, with or without its arrays."""

import math

import numpy as np

from quorvex_lab.measures import PERCENTILE_KEYS

# The two-sided 95 % quantile of the standard normal distribution.
Z95 = 1.959963984540054

TABLE_EDGE = -1 / 37

PERCENTS = (5, 25, 50, 75, 95)

PERCENTILE_MEASURES = PERCENTILE_KEYS

# Shares of the loss limit: how many sessions lost at least that much of it.
LOSS_PERCENTS = (25, 50, 80, 100)

# Numbers of sessions played one after another by a player, for the
# chance of being ahead after them.
AHEAD_AFTER = (1, 10, 100, 1000)

# A profit per session with a skewness of at least this size is strongly
# skewed; its normal interval is then trusted only from SKEW_RULE *
# skewness**2 sessions on (a stricter form of Cochran's 25 * skewness**2,
# since the skewness itself is estimated from the same sessions). Below,
# it can cover less than 95 %: 93.8 % at 200 sessions of (1, 5000, 10, 5000).
STRONG_SKEW = 1.0
SKEW_RULE = 100

# At the table every chip loses 1/37 on average, whatever lays it: a table
# edge this many standard errors away from it means the sessions are not
# what a table does. The 95 % interval misses -1/37 in one parameter set of
# twenty by chance alone; this bound, about once in 16,000.
WHEEL_CHECK_ERRORS = 4.0
# The check is made only from this many sessions on: that rate holds for an
# edge spread as the normal law says, which the edge of fewer sessions is
# not. Over 3000 seeds of (1, 5000, 10, 5000) by the live rules it fired for
# 5 % of them at 100 sessions and 0.4 % at 300; at 1000, once; at 3000, never.
WHEEL_CHECK_SESSIONS = 1000


def wilson_interval(successes, n, z=Z95):
    """Wilson score interval for a binomial proportion; exactly 0 at no
    success and exactly 1 when every trial succeeds."""
    p = successes / n
    denominator = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denominator
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denominator
    lo = 0.0 if successes <= 0 else max(0.0, centre - half)
    hi = 1.0 if successes >= n else min(1.0, centre + half)
    return (lo, hi)


def rank(n, percent):
    """1-based rank of the `percent` percentile of n values: the smallest
    value that at least percent % of the values do not exceed."""
    return max(1, -(-n * percent // 100))


def interval_ranks(n, percent, z=Z95):
    """1-based ranks (low, high) of the order statistics that hold the
    `percent` percentile with about 95 % confidence: the number of values
    below the true percentile is binomial(n, percent / 100), taken here in
    its normal approximation."""
    q = percent / 100
    spread = z * math.sqrt(n * q * (1 - q))
    low = max(1, math.floor(n * q - spread))
    high = min(n, math.ceil(n * q + spread) + 1)
    return low, high


def _ranks(n):
    """Every rank a summary reads, in a fixed order: per percent, its rank
    and the two bounds of its interval."""
    return [(rank(n, p), *interval_ranks(n, p)) for p in PERCENTS]


def _percentiles(at_ranks, n):
    """({percent: value}, {percent: (low, high)}) from a function that gives
    the values at a list of 1-based ranks."""
    ranks = _ranks(n)
    values = at_ranks([r for triple in ranks for r in triple])
    values = [values[i:i + 3] for i in range(0, len(values), 3)]
    middle = {p: v[0] for p, v in zip(PERCENTS, values, strict=True)}
    bounds = {p: (v[1], v[2]) for p, v in zip(PERCENTS, values, strict=True)}
    return middle, bounds


def _array_ranks(values):
    def at(ranks):
        positions = sorted({r - 1 for r in ranks})
        ordered = np.partition(values, positions)
        return [ordered[r - 1].item() for r in ranks]

    return at


def _histogram_ranks(values, counts):
    cumulative = np.cumsum(counts)

    def at(ranks):
        found = np.searchsorted(cumulative, ranks, side="left")
        return [values[i].item() for i in found]

    return at


def percentiles_of_array(values):
    """{percent: value} from every value."""
    return _percentiles(_array_ranks(values), len(values))[0]


def percentiles_of_histogram(values, counts):
    """{percent: value} from (bucket value, count) pairs in increasing order."""
    return _percentiles(_histogram_ranks(values, counts), int(np.sum(counts)))[0]


def _profit_mean_and_interval(totals, ledger=""):
    """The mean profit per session and its 95 % interval, of the books or,
    with `ledger` "table_", of the table."""
    n = totals["sessions"]
    scale = totals["quanta_per_unit"]
    total = totals[f"{ledger}profit_sum"]
    mean = total / n / scale
    if n < 2:
        return mean, (math.nan, math.nan)
    # Exact in integers: n * sum(x**2) - sum(x)**2 = n * (n - 1) * variance.
    spread = n * totals[f"{ledger}profit_sum_squares"] - total * total
    variance = spread / (n * (n - 1)) / (scale * scale)
    half = Z95 * math.sqrt(max(variance, 0.0) / n)
    return mean, (mean - half, mean + half)


def ratio_estimate(n, x_sum, y_sum, xx_sum, yy_sum, xy_sum):
    """(sum x / sum y, its standard error) over n independent sessions,
    from exact integer sums; the error by the delta method: the ratio's
    variance is that of x - ratio * y over the sessions, divided by n times
    the mean of y squared. NaN where there is no y or fewer than 2 sessions."""
    if not y_sum:
        return math.nan, math.nan
    ratio = x_sum / y_sum
    if n < 2:
        return ratio, math.nan
    # y_sum**2 * sum((x - ratio * y)**2), exact in integers: no cancellation
    # between large sums of squares.
    spread = y_sum * y_sum * xx_sum - 2 * x_sum * y_sum * xy_sum + x_sum * x_sum * yy_sum
    return ratio, math.sqrt(max(spread, 0) * n / (n - 1)) / (y_sum * y_sum)


def _edge(totals, ledger=""):
    """Profit over stake of a ledger ("" the books, "table_" the table):
    (edge, (low, high), standard error)."""
    edge, error = ratio_estimate(totals["sessions"], totals[f"{ledger}profit_sum"],
                                 totals[f"{ledger}staked_sum"],
                                 totals[f"{ledger}profit_sum_squares"],
                                 totals[f"{ledger}staked_sum_squares"],
                                 totals[f"{ledger}profit_staked_sum"])
    return edge, (edge - Z95 * error, edge + Z95 * error), error


def _skewness(values, counts):
    """The skewness of the values counted, NaN when they do not vary."""
    x = np.asarray(values, dtype=float)
    w = np.asarray(counts, dtype=float)
    mean = np.sum(w * x) / np.sum(w)
    d = x - mean
    m2 = np.sum(w * d * d) / np.sum(w)
    if not m2 > 0:
        return math.nan
    m3 = np.sum(w * d * d * d) / np.sum(w)
    return float(m3 / m2 ** 1.5)


def _share(count, n):
    return {"rate": count / n, "ci": wilson_interval(count, n)}


def _table_ledger(totals, n):
    """The money at the table, beside the books (summarize's "table")."""
    scale = totals["quanta_per_unit"]
    profit_mean, profit_ci = _profit_mean_and_interval(totals, "table_")
    edge, edge_ci, error = _edge(totals, "table_")
    measured = math.isfinite(error) and error > 0
    distance = (edge - TABLE_EDGE) / error if measured else math.nan
    checked = measured and n >= WHEEL_CHECK_SESSIONS
    return {
        "success_rate": totals["table_won"] / n,
        "success_ci": wilson_interval(totals["table_won"], n),
        "final_balance_mean": totals["initial_balance"] + profit_mean,
        "profit_mean": profit_mean,
        "profit_ci": profit_ci,
        "staked_mean": totals["table_staked_sum"] / n / scale,
        "edge": edge,
        "edge_ci": edge_ci,
        "wheel_edge": TABLE_EDGE,
        "wheel_in_interval": (edge_ci[0] <= TABLE_EDGE <= edge_ci[1]) if measured else None,
        "wheel_errors": distance,
        "wheel_checked": checked,
        "edge_suspect": bool(checked and abs(distance) > WHEEL_CHECK_ERRORS),
    }


def summarize(result):
    """What the sessions of `result` (from simulate_sessions) say, as a dict.

    Rates are fractions 0..1 with their Wilson 95 % interval, money is in
    the table's currency:
      "sessions"; "success_rate" and "success_ci";
      "short_rate", "short_ci": the sessions that end short of the goal
      (1 - success); "below_opening_rate", "below_opening_ci": those that
      end below the opening balance;
      "loss_shares": {25, 50, 80, 100: {"rate", "ci"}}, the sessions that
      lost at least that percentage of the loss limit;
      "floor_rate": the share ending with the balance on the loss floor
      (initial_balance - max_loss, both rounded), the same as loss share 100;
      "unfinished": the sessions stopped by the spin limit;
      "profit_mean" and "profit_ci": profit per session (final balance less
      the rounded opening balance), with its 95 % normal interval;
      "profit_skewness", and "skewed": True when it is strongly skewed and
      the sessions are fewer than SKEW_RULE * skewness**2, where the normal
      interval can cover less than 95 %;
      "edge": the strategy's booked return on its stakes, total profit /
      total staked (NaN when nothing was staked), beside "table_edge", the
      wheel's -1/37; "no_bet": True when no session placed a stake;
      "ahead": {1, 10, 100, 1000: {"rate", "ci", "groups"}}, the chance
      that a player is ahead (total profit above 0) after that many
      sessions, from consecutive groups of that many sessions (None where
      the sessions make no whole group);
      "table_max" and "above_table_max": {"rate", "ci"} of sessions whose
      largest stake is above it (both None without a table maximum);
      "initial_balance" and "loss_floor", rounded as the sessions play them;
      "percentiles": for each measure of PERCENTILE_MEASURES (the ones with
      percentiles in quorvex_lab.measures), {5, 25, 50, 75, 95: value}, the
      smallest value that at least that share of sessions do not exceed, and
      "percentile_ci" the same keys with (low, high), order statistics that
      hold the percentile with about 95 % confidence. They come from the
      arrays when the result kept them, else from the histograms, which are
      exact for values below
      32768 quanta (units for int amounts, cents otherwise; final balances
      are counted from the loss floor) and within 1/16384 of the value above;
      "rules": the rules the sessions played by; "target_balance", the
      opening balance plus the goal; "final_balance_mean" and "staked_mean"
      (the stakes paid per session) by the books, and "edge_ci", the 95 %
      interval of "edge" (a ratio of sums over sessions, by the delta
      method);
      "table": the money a real table would hold, beside the books:
      "success_rate" and "success_ci" (ended with at least the target
      balance at the table), "final_balance_mean", "profit_mean" and
      "profit_ci", "staked_mean" (the chips laid per session), "edge" and
      "edge_ci" (table profit over chips laid), "wheel_edge" (-1/37, what
      the table edge must be), "wheel_in_interval" (whether -1/37 lies in
      "edge_ci"; None when nothing was laid), "wheel_errors" (how many
      standard errors the edge is from -1/37), "wheel_checked" (whether
      the check below could be made: something was laid, over at least
      WHEEL_CHECK_SESSIONS sessions) and "edge_suspect": True when checked
      and that is more than WHEEL_CHECK_ERRORS, which a correct engine
      shows about once in 16,000 parameter sets.

    A result of rules="both" gives {"simulator": summary, "live": summary}.
    """
    if "totals" not in result:
        return {rules: summarize(one) for rules, one in result.items()}
    totals = result["totals"]
    n = totals["sessions"]
    won = totals["won"]
    staked = totals["staked_sum"]
    histograms = totals["histograms"]
    profit_mean, profit_ci = _profit_mean_and_interval(totals)
    percentiles, percentile_ci = {}, {}
    for measure in PERCENTILE_MEASURES:
        if measure in result:
            at = _array_ranks(result[measure])
        else:
            at = _histogram_ranks(*histograms[measure])
        percentiles[measure], percentile_ci[measure] = _percentiles(at, n)
    skewness = _skewness(*histograms["final_balance"])
    ahead = {}
    for size in AHEAD_AFTER:
        groups, up = totals["groups"][size]
        ahead[size] = {**_share(up, groups), "groups": groups} if groups else None
    table_max = totals["table_max"]
    short = n - won
    return {
        "sessions": n,
        "success_rate": won / n,
        "success_ci": wilson_interval(won, n),
        "short_rate": short / n,
        "short_ci": wilson_interval(short, n),
        "below_opening_rate": totals["below_opening"] / n,
        "below_opening_ci": wilson_interval(totals["below_opening"], n),
        "loss_shares": {p: _share(totals["lost_at_least"][p], n) for p in LOSS_PERCENTS},
        "floor_rate": totals["at_floor"] / n,
        "unfinished": totals["unfinished"],
        "profit_mean": profit_mean,
        "profit_ci": profit_ci,
        "profit_skewness": skewness,
        "skewed": bool(math.isfinite(skewness) and abs(skewness) >= STRONG_SKEW
                       and n < SKEW_RULE * skewness ** 2),
        "edge": totals["profit_sum"] / staked if staked else math.nan,
        "table_edge": TABLE_EDGE,
        "no_bet": totals["spins_sum"] == 0,
        "ahead": ahead,
        "table_max": table_max,
        "above_table_max": None if table_max is None else _share(totals["above_table_max"], n),
        "initial_balance": totals["initial_balance"],
        "loss_floor": totals["loss_floor"],
        "percentiles": percentiles,
        "percentile_ci": percentile_ci,
        "rules": totals["rules"],
        "target_balance": totals["target_balance"],
        "final_balance_mean": totals["initial_balance"] + profit_mean,
        "staked_mean": staked / n / totals["quanta_per_unit"],
        "edge_ci": _edge(totals)[1],
        "table": _table_ledger(totals, n),
    }


def sessions_to_separate(best, runner_up):
    """How many sessions per cell would make the 95 % profit intervals of
    two rows (dicts with profit_mean, profit_lo, profit_hi, sessions) stop
    overlapping, at the spreads they show; None when their means are equal
    or an interval is missing."""
    gap = best["profit_mean"] - runner_up["profit_mean"]
    halves = ((best["profit_hi"] - best["profit_lo"]) / 2
              + (runner_up["profit_hi"] - runner_up["profit_lo"]) / 2)
    if not (gap > 0 and math.isfinite(halves)):
        return None
    # Each half-width shrinks as 1 / sqrt(sessions); rounded up to two
    # significant digits, as the estimate it is.
    needed = math.ceil(round(best["sessions"] * (halves / gap) ** 2, 6))
    step = 10 ** max(0, len(str(needed)) - 2)
    return -(-needed // step) * step
