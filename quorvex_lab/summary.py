"""The summary of a simulate_sessions() result, with or without its arrays."""

import math

import numpy as np

from quorvex_lab import _engine
from quorvex_lab.binomial import Z95, order_statistic_ranks, share_interval
from quorvex_lab.measures import PERCENTILED

TABLE_EDGE = -1 / 37

PERCENTS = (5, 25, 50, 75, 95)

# Shares of the loss limit: how many sessions lost at least that much of it.
LOSS_PERCENTS = _engine.LOSS_PERCENTS

# Numbers of sessions played one after another by a player, for the
# chance of being ahead after them.
AHEAD_AFTER = _engine.GROUP_SIZES

# The table's measures with percentiles: those of the books' measures of
# the same name, kept for the table too.
TABLE_PERCENTILE_MEASURES = tuple(
    m.key for m in PERCENTILED if f"table_{m.key}" in {row[0] for row in _engine.MEASURES})

# A normal interval (a profit per session, an edge) over sessions whose
# skewness is at least this size is strongly skewed; it is then trusted
# only from SKEW_RULE * skewness**2 sessions on (a stricter form of
# Cochran's 25 * skewness**2, since the skewness itself is estimated from
# the same sessions). Below, it can cover less than 95 %: the profit of
# (1, 5000, 10, 5000), skewness -2.9, covered 93.8 % at 200 sessions.
STRONG_SKEW = 1.0
SKEW_RULE = 100
# An edge's residuals carry the stakes, which no limit but the spin limit
# bounds: a few thousand sessions seldom hold the rare long session that
# makes them skewed, and show a skewness far below the truth, so its rule is
# stricter. The booked return of (1, 5000, 10, 5000) by the simulator's
# rules, skewness about 40, covered 90.4 % at 1000 sessions, 92.0 % at
# 10,000 and 93.3 % at 100,000 (1000 seeds each); this rule warned for 55,
# 85 and 99 % of the seeds (SKEW_RULE would have for 29, 76 and 68 %). The
# others had missed the rare sessions, and so had their interval.
EDGE_SKEW_RULE = 400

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


def rank(n, percent):
    """1-based rank of the `percent` percentile of n values: the smallest
    value that at least percent % of the values do not exceed."""
    return max(1, -(-n * percent // 100))


def _percentiles(at_ranks, n):
    """({percent: value}, {percent: (low, high) or None}) from a function
    that gives the values at a list of 1-based ranks: at_ranks(ranks) gives
    the least value each rank may have, at_ranks(ranks, True) the greatest
    (the same for arrays; the two ends of the bucket that holds it for
    histograms). None where no two order statistics hold the percentile
    with 95 % confidence."""
    wanted = {p: (rank(n, p), order_statistic_ranks(n, p)) for p in PERCENTS}
    lows = sorted({r for middle, bounds in wanted.values()
                   for r in (middle, *(bounds[:1] if bounds else ()))})
    highs = sorted({bounds[1] for _, bounds in wanted.values() if bounds})
    low_at = dict(zip(lows, at_ranks(lows), strict=True))
    high_at = dict(zip(highs, at_ranks(highs, True) if highs else [], strict=True))
    middle = {p: low_at[m] for p, (m, _) in wanted.items()}
    bounds = {p: None if b is None else (low_at[b[0]], high_at[b[1]])
              for p, (_, b) in wanted.items()}
    return middle, bounds


def _array_ranks(values):
    def at(ranks, greatest=False):
        positions = sorted({r - 1 for r in ranks})
        ordered = np.partition(values, positions)
        return [ordered[r - 1].item() for r in ranks]

    return at


def _histogram_ranks(values, counts, highs=None):
    """The value at each rank from a histogram: its bucket's least value
    (a value some session had), or with `greatest` the bucket's greatest;
    `highs` is {bucket: greatest} where the two differ."""
    cumulative = np.cumsum(counts)

    def at(ranks, greatest=False):
        found = np.searchsorted(cumulative, ranks, side="left")
        if greatest and highs:
            return [highs.get(int(i), values[i].item()) for i in found]
        return [values[i].item() for i in found]

    return at


def _measure_percentiles(result, measures, n):
    """({measure: {percent: value}}, {measure: {percent: (low, high)}}) of
    `measures`, from the arrays when the result kept them, else from the
    histograms."""
    totals = result["totals"]
    # totals without the buckets' greatest values (made by hand) read each
    # bucket as holding its least value only
    highs = totals.get("histogram_highs", {})
    percentiles, percentile_ci = {}, {}
    for measure in measures:
        if measure in result:
            at = _array_ranks(result[measure])
        else:
            at = _histogram_ranks(*totals["histograms"][measure], highs.get(measure))
        percentiles[measure], percentile_ci[measure] = _percentiles(at, n)
    return percentiles, percentile_ci


def _ahead(groups):
    """{size: {"rate", "ci", "groups"}} from {size: (groups, ahead)}, None
    where the sessions make no whole group."""
    ahead = {}
    for size in AHEAD_AFTER:
        count, up = groups[size]
        ahead[size] = {**_share(up, count), "groups": count} if count else None
    return ahead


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


def skewness(n, s1, s2, s3):
    """The skewness of n values from their exact integer sums, of the values,
    their squares and their cubes; NaN when they do not vary."""
    spread = n * s2 - s1 * s1  # n**2 times the second central moment
    if spread <= 0:
        return math.nan
    third = n * n * s3 - 3 * n * s1 * s2 + 2 * s1**3  # n**3 times the third
    return third / spread / math.sqrt(spread)


def ratio_skewness(n, x, y, xx, yy, xy, xxx, xxy, xyy, yyy):
    """The skewness of the residuals x - (sum x / sum y) * y, whose mean the
    delta method's interval of the ratio treats as normal, from exact sums
    (the cross ones: xxy = sum(x * x * y) ...); NaN where there is no y or
    the residuals do not vary. They sum to 0, so their moments are raw."""
    if not y:
        return math.nan
    second = y * y * xx - 2 * x * y * xy + x * x * yy  # y**2 * sum(d**2)
    if second <= 0:
        return math.nan
    third = y**3 * xxx - 3 * x * y * y * xxy + 3 * x * x * y * xyy - x**3 * yyy  # y**3 * sum(d**3)
    return math.copysign(math.sqrt(n) * (third / second) / math.sqrt(second), y)


def _skews(totals, ledger=""):
    """(profit's skewness, edge's) of a ledger ("" the books, "table_" the table)."""
    n = totals["sessions"]
    x, y, xx, yy, xy, xxx, xxy, xyy, yyy = (totals[ledger + name] for name in (
        "profit_sum", "staked_sum", "profit_sum_squares", "staked_sum_squares",
        "profit_staked_sum", "profit_sum_cubes", "profit_squares_staked_sum",
        "profit_staked_squares_sum", "staked_sum_cubes"))
    return skewness(n, x, xx, xxx), ratio_skewness(n, x, y, xx, yy, xy, xxx, xxy, xyy, yyy)


def skewed_from(skew, rule=SKEW_RULE):
    """The fewest sessions whose normal interval a strong `skew` leaves
    trusted, by `rule`; 0 for a skew that is not strong."""
    if not (math.isfinite(skew) and abs(skew) >= STRONG_SKEW):
        return 0
    return math.ceil(rule * skew**2)


def _share(count, n):
    return {"rate": count / n, "ci": share_interval(count, n)}


def _table_ledger(result, n):
    """The money at the table, beside the books (summarize's "table")."""
    totals = result["totals"]
    scale = totals["quanta_per_unit"]
    table_percentiles, table_ci = _measure_percentiles(
        result, [f"table_{m}" for m in TABLE_PERCENTILE_MEASURES], n)
    profit_mean, profit_ci = _profit_mean_and_interval(totals, "table_")
    edge, edge_ci, error = _edge(totals, "table_")
    measured = math.isfinite(error) and error > 0
    distance = (edge - TABLE_EDGE) / error if measured else math.nan
    checked = measured and n >= WHEEL_CHECK_SESSIONS
    return {
        "success_rate": totals["table_won"] / n,
        "success_ci": share_interval(totals["table_won"], n),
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
        **dict(zip(("profit_skewness", "edge_skewness"), _skews(totals, "table_"),
                   strict=True)),
        **_limit_shares(totals, n, "table_"),
        "ahead": _ahead(totals["table_groups"]),
        "percentiles": {m: table_percentiles[f"table_{m}"] for m in TABLE_PERCENTILE_MEASURES},
        "percentile_ci": {m: table_ci[f"table_{m}"] for m in TABLE_PERCENTILE_MEASURES},
    }


def _limit_shares(totals, n, ledger=""):
    """The sessions below the opening balance, by share of the loss limit
    lost, beyond the limit and below zero, of a ledger."""
    return {
        "below_opening_rate": totals[f"{ledger}below_opening"] / n,
        "below_opening_ci": share_interval(totals[f"{ledger}below_opening"], n),
        "loss_shares": {p: _share(totals[f"{ledger}lost_at_least"][p], n) for p in LOSS_PERCENTS},
        "beyond_limit": _share(totals[f"{ledger}beyond_limit"], n),
        "below_zero": _share(totals[f"{ledger}below_zero"], n),
    }


def summarize(result):
    """What the sessions of `result` (from simulate_sessions) say, as a dict.

    Rates are fractions 0..1 with their Clopper-Pearson 95 % interval
    (quorvex_lab.binomial.share_interval: at least 95 % for any count),
    money is in the table's currency:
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
      "profit_skewness" and "edge_skewness": the skewness of the sessions
      behind the normal intervals of the profit and of the edge (the
      residuals of the ratio), and the table's, in "table";
      "skewed_intervals": {"profit", "edge", "table_profit", "table_edge":
      {"skewness", "sessions"}} of those that are strongly skewed at this
      count, fewer sessions than SKEW_RULE * skewness**2 (EDGE_SKEW_RULE for
      the edges), where a normal interval can cover less than 95 %, and
      "skewed": whether there is any;
      "edge": the strategy's booked return on its stakes, total profit /
      total staked (NaN when nothing was staked), beside "table_edge", the
      wheel's -1/37; "no_bet": True when no session placed a stake;
      "ahead": {1, 10, 100, 1000: {"rate", "ci", "groups"}}, the chance
      that a player is ahead (total profit above 0) after that many
      sessions, from consecutive groups of that many sessions (None where
      the sessions make no whole group);
      "table_max" and "above_table_max": {"rate", "ci"} of the sessions that
      needed more chips for a spin than the table maximum and were stopped
      there (both None without a table maximum), the same as
      "table_limited", which is 0 without one;
      "beyond_limit" and "below_zero": {"rate", "ci"} of the sessions whose
      final balance is below the loss floor (never, by the books) and below
      0 (only with a loss limit above the opening balance);
      "initial_balance" and "loss_floor", rounded as the sessions play them;
      "percentiles": for each measure with percentiles
      (quorvex_lab.measures.PERCENTILED), {5, 25, 50, 75, 95: value}, the
      smallest value that at least that share of sessions do not exceed, and
      "percentile_ci" the same keys with (low, high), order statistics that
      hold the percentile with at least 95 % confidence whatever the
      sessions' law, or None where no two of them do at this count (the 5th
      percentile below 59 sessions: binomial.fewest_for_ranks). They come from the
      arrays when the result kept them, else from the histograms, which are
      exact for values less than 32768 quanta away from 0 (units for int
      amounts, cents otherwise; final balances are counted from the loss
      floor); further away a value is the least one its bucket counted, a
      value some session had, at most 1/16384 of itself below the true one,
      and an interval runs from the least value of its low bound's bucket
      to the greatest of its high bound's, so that it holds the interval
      the arrays would give;
      "rules": the rules the sessions played by; "target_balance", the
      opening balance plus the goal; "final_balance_mean" and "staked_mean"
      (the stakes paid per session) by the books, and "edge_ci", the 95 %
      interval of "edge" (a ratio of sums over sessions, by the delta
      method);
      "table": the money a real table would hold, beside the books:
      "success_rate" and "success_ci" (ended with at least the target
      balance at the table), "final_balance_mean", "profit_mean" and
      "profit_ci", "staked_mean" (the chips laid per session), "edge" and
      "edge_ci" (table profit over chips laid), "profit_skewness" and
      "edge_skewness", "wheel_edge" (-1/37, what
      the table edge must be), "wheel_in_interval" (whether -1/37 lies in
      "edge_ci"; None when nothing was laid), "wheel_errors" (how many
      standard errors the edge is from -1/37), "wheel_checked" (whether
      the check below could be made: something was laid, over at least
      WHEEL_CHECK_SESSIONS sessions) and "edge_suspect": True when checked
      and that is more than WHEEL_CHECK_ERRORS, which a correct engine
      shows about once in 16,000 parameter sets;
      and the table's own "below_opening_rate", "below_opening_ci",
      "loss_shares", "beyond_limit", "below_zero", "ahead" (as the books'
      above, of the table's final balances and profits) and "percentiles"
      and "percentile_ci" of TABLE_PERCENTILE_MEASURES (final balance, max
      drawdown and largest stake, the table's balance being its money after
      each spin is paid and its stake the chips laid for one spin).

    A result of rules="both" gives {"simulator": summary, "live": summary}.
    """
    if "totals" not in result:
        return {rules: summarize(one) for rules, one in result.items()}
    totals = result["totals"]
    n = totals["sessions"]
    won = totals["won"]
    staked = totals["staked_sum"]
    profit_mean, profit_ci = _profit_mean_and_interval(totals)
    percentiles, percentile_ci = _measure_percentiles(result, [m.key for m in PERCENTILED], n)
    profit_skew, edge_skew = _skews(totals)
    table = _table_ledger(result, n)
    # Every normal interval, by the skewness of its sessions.
    skews = {"profit": (profit_skew, SKEW_RULE), "edge": (edge_skew, EDGE_SKEW_RULE),
             "table_profit": (table["profit_skewness"], SKEW_RULE),
             "table_edge": (table["edge_skewness"], EDGE_SKEW_RULE)}
    skewed = {name: {"skewness": skew, "sessions": skewed_from(skew, rule)}
              for name, (skew, rule) in skews.items() if n < skewed_from(skew, rule)}
    table_max = totals["table_max"]
    short = n - won
    return {
        "sessions": n,
        "success_rate": won / n,
        "success_ci": share_interval(won, n),
        "short_rate": short / n,
        "short_ci": share_interval(short, n),
        "below_opening_rate": totals["below_opening"] / n,
        "below_opening_ci": share_interval(totals["below_opening"], n),
        "loss_shares": {p: _share(totals["lost_at_least"][p], n) for p in LOSS_PERCENTS},
        "floor_rate": totals["at_floor"] / n,
        "unfinished": totals["unfinished"],
        "profit_mean": profit_mean,
        "profit_ci": profit_ci,
        "profit_skewness": profit_skew,
        "edge_skewness": edge_skew,
        "skewed": bool(skewed),
        "skewed_intervals": skewed,
        "edge": totals["profit_sum"] / staked if staked else math.nan,
        "table_edge": TABLE_EDGE,
        "no_bet": totals["spins_sum"] == 0,
        "ahead": _ahead(totals["groups"]),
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
        "beyond_limit": _share(totals["beyond_limit"], n),
        "below_zero": _share(totals["below_zero"], n),
        "table_limited": _share(totals["table_limited"], n),
        "table": table,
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
