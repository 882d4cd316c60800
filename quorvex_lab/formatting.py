"""A summary as plain text for people and as JSON for programs, and the
words both the text and the report use for what a player may doubt and for
the verdict."""

import json
import math
import textwrap

from quorvex_lab.measures import PERCENTILED

# (key, label) of each measure with percentiles, in the order they are shown.
PERCENTILE_ROWS = tuple((m.key, m.label) for m in PERCENTILED)

SPIN_LIMIT = 10_000_000

# One line for each term, where it appears: (the term, what it means).
TERMS = {
    "success": ("Success", "the balance reached the opening balance plus the goal, which "
                "ends the session."),
    "short": ("Short of the goal", "the sessions that did not succeed. Each stopped when its "
              "next stake no longer fitted above the loss floor, mostly before the whole loss "
              "limit was gone; a few of them still end at or above the opening balance, so the "
              "sessions that end below it are shown apart."),
    "loss_limit": ("Loss limit and loss floor", "the loss limit is the most a session may "
                   "lose (--max-loss); the loss floor is the opening balance less that limit, "
                   "and no stake is placed that would take the balance below it."),
    "booked_return": ("Booked return on stakes", "the profit the strategy books over the "
                      "stakes it takes. Its credit table books less for a win than the table "
                      "would pay on those stakes, so this is not the wheel's own edge, -1/37."),
    "drawdown": ("Max drawdown", "the largest fall of the balance within a session, from its "
                 "highest point so far."),
    "ahead": ("Ahead after n sessions", "the chance that a player who plays n sessions, one "
              "after another, ends with more money than at the start; counted over groups of "
              "n consecutive simulated sessions."),
    "largest_stake": ("Largest stake", "the largest stake one spin of the session needed: a "
                      "rising progression meets the table's maximum bet."),
}


def parameters_line(parameters, currency=""):
    p = parameters
    money = f" ({currency})" if currency else ""
    return (f"base unit {p['base_unit']}, balance {p['initial_balance']}, goal {p['goal']}, "
            f"max loss {p['max_loss']}{money}, {plural(p['sessions'], 'session')}, seed {p['seed']}")


def _points(rate):
    return 100.0 * rate


def percent(rate, digits=2):
    return f"{_points(rate):.{digits}f} %"


def interval(ci, digits=2):
    lo, hi = ci
    return f"{_points(lo):.{digits}f} to {_points(hi):.{digits}f} %"


def plural(count, word):
    return f"{count:,} {word}" + ("" if count == 1 else "s")


def no_bet_text(summary, parameters):
    """Why no session placed a stake, or None when some did."""
    if not summary["no_bet"]:
        return None
    smallest = round(parameters["base_unit"], 2)
    limit = round(parameters["max_loss"], 2)
    if smallest > limit:
        return (f"no session can bet: the smallest opening stake, {number(smallest)} (one base "
                f"unit, on a 0), is above the loss limit, {number(limit)}")
    return "no session placed a bet: every opening stake drawn was above the loss limit"


def unfinished_text(summary):
    count = summary["unfinished"]
    if not count:
        return None
    return (f"{plural(count, 'session')} stopped at the simulator's limit of {SPIN_LIMIT:,} "
            "spins without reaching the goal or the loss floor; counted as short of the goal, "
            "with the balance reached")


# The normal intervals a summary's skewness check names (summary's
# "skewed_intervals").
SKEWED_INTERVALS = {
    "profit": "the profit per session",
    "edge": "the booked return on stakes",
    "table_profit": "the profit per session at the table",
    "table_edge": "the table's edge",
}


def _listed(items):
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def skew_text(summary):
    skewed = summary["skewed_intervals"]
    if not skewed:
        return None
    enough = max(v["sessions"] for v in skewed.values())
    named = _listed([f"{SKEWED_INTERVALS[name]} (skewness {v['skewness']:+.1f})"
                     for name, v in skewed.items()])
    if len(skewed) == 1:
        return (f"{named} is strongly skewed: its normal interval can be optimistic below "
                f"about {enough:,} sessions")
    return (f"{named} are strongly skewed: their normal intervals can be optimistic below "
            f"about {enough:,} sessions")


def withheld_text(summary):
    """Which percentiles have no interval at this count, or None."""
    from quorvex_lab.binomial import fewest_for_ranks

    bounds = next(iter(summary["percentile_ci"].values()))
    missing = [p for p, b in bounds.items() if b is None]
    if not missing:
        return None
    one = len(missing) == 1
    fewest = max(fewest_for_ranks(p) for p in missing)
    return (f"no 95 % interval for the {_listed([f'{p} %' for p in missing])} "
            f"percentile{'' if one else 's'} from {plural(summary['sessions'], 'session')}: "
            f"no two of the sessions' values hold {'it' if one else 'them'} that surely "
            f"(from {fewest:,} sessions on, {'it has one' if one else 'each has one'})")


# What stands for an interval that needs a spread of sessions.
NO_INTERVAL = "none from a single session"


def max_loss_warning(initial_balance, max_loss):
    """A warning when the loss floor (both amounts rounded) is below zero,
    else None."""
    initial, limit = round(initial_balance, 2), round(max_loss, 2)
    if limit <= initial:
        return None
    return (f"the loss limit {number(limit)} is above the opening balance {number(initial)}: "
            f"balances may fall to {number(round(initial - limit, 2))}, below zero, which no "
            "table allows; the figures are kept as the host's own estimate computes them")


def notes(summary, parameters):
    """The remarks a summary needs, in the order they matter."""
    found = (no_bet_text(summary, parameters), unfinished_text(summary), skew_text(summary),
             withheld_text(summary))
    return [n for n in found if n]


def _loss_lines(summary, parameters):
    limit = round(parameters["max_loss"], 2)
    lines = [f"lost at least, of the loss limit {number(limit)}:"]
    for p, share in summary["loss_shares"].items():
        label = "all of it" if p == 100 else f"{p} % ({number(round(limit * p / 100, 2))})"
        lines.append(f"  {label:<18}  {_points(share['rate']):6.2f} %   "
                     f"95 % interval {interval(share['ci'])}")
    return lines


def _ahead_lines(summary):
    ahead = summary["ahead"]
    shown = [(k, v) for k, v in ahead.items() if v is not None]
    lines = ["ahead after sessions" + "".join(f"{k:>14,}" for k, _ in shown)]
    lines.append("  chance            " + "".join(f"{percent(v['rate'], 1):>14}"
                                                  for _, v in shown))
    spans = [f"{_points(v['ci'][0]):.1f}..{_points(v['ci'][1]):.1f}" for _, v in shown]
    lines.append("  95 % interval     " + "".join(f"{s:>14}" for s in spans))
    return lines


def _finite(ci):
    return all(math.isfinite(v) for v in ci)


def money_span(ci, money, digits=4):
    if not _finite(ci):
        return NO_INTERVAL
    return f"{ci[0]:+.{digits}f} to {ci[1]:+.{digits}f}{money}"


def edge_span(ci):
    if not _finite(ci):
        return NO_INTERVAL
    return f"{_points(ci[0]):+.3f} to {_points(ci[1]):+.3f} %"


def view_line(view, target_balance, currency=""):
    """One view (quorvex_lab.estimate.views) in a line."""
    money = f" {currency}" if currency else ""
    profit = f"{view['profit_mean']:+.4f}{money}"
    if view["ledger"] == "books":
        return (f"{view['words']}: {percent(view['success_rate'])} reach the goal (95 % "
                f"interval {interval(view['success_ci'])}); {profit} per session (95 % "
                f"interval {money_span(view['profit_ci'], money)})")
    return (f"{view['words']} ends with {profit} on average (95 % interval "
            f"{money_span(view['profit_ci'], money)}); {percent(view['success_rate'])} end "
            f"with at least the target {number(target_balance)} (95 % interval "
            f"{interval(view['success_ci'])})")


WHEEL_REASON = "every chip laid before a spin loses 1/37 on average, whatever lays it"


def wheel_line(view, sessions):
    """The built-in check of a table view of `sessions` sessions: its edge
    beside the wheel's -1/37. A warning when they disagree, which a correct
    engine never shows; with too few sessions, that the check was not made."""
    from quorvex_lab.summary import WHEEL_CHECK_SESSIONS

    edge, (lo, hi) = view["edge"], view["edge_ci"]
    if not math.isfinite(edge):
        return "the table's edge: none, no chip was laid"
    spread = (f" (95 % interval {_points(lo):+.3f} to {_points(hi):+.3f} %)"
              if math.isfinite(lo) and math.isfinite(hi) else "")
    shown = (f"{_points(edge):+.3f} %{spread} beside the wheel's "
             f"{_points(view['wheel_edge']):+.3f} %")
    if not view["wheel_checked"]:
        return (f"the table's edge {shown}: not checked against it with "
                f"{plural(sessions, 'session')}, the check needs at least "
                f"{WHEEL_CHECK_SESSIONS:,}")
    if view["edge_suspect"]:
        return (f"warning: the table's edge {shown} is far outside what chance allows, and "
                f"{WHEEL_REASON}: these sessions are not what a table would do; please report "
                "it")
    return f"the table's edge {shown}: as it must be, since {WHEEL_REASON}"


def views_lines(summaries, currency=""):
    """The lines that lead a summary: one per view, then the table's check."""
    from quorvex_lab.estimate import views

    found = views(summaries)
    first = next(iter(summaries.values()))
    lines = [view_line(v, first["target_balance"], currency) for v in found]
    lines += [wheel_line(v, first["sessions"]) for v in found if v["ledger"] == "table"]
    return lines


def verdict(summary, currency=""):
    """One sentence for a player: does this table pay on average?"""
    return _verdict(summary, summary["profit_mean"], summary["profit_ci"], currency, "")


def table_verdict(summary, currency=""):
    """verdict() by the money at the table instead of the books."""
    table = summary["table"]
    return _verdict(summary, table["profit_mean"], table["profit_ci"], currency, " at the table")


def _verdict(summary, mean, ci, currency, where):
    if summary.get("no_bet"):
        return "no session places a bet: nothing is won or lost"
    lo, hi = ci
    money = f" {currency}" if currency else ""
    if not _finite(ci):
        return (f"a single session says nothing of the average: {mean:+.2f}{money} per "
                f"session{where} ({NO_INTERVAL})")
    cost = f"{mean:+.2f}{money} per session{where} ({lo:+.2f} to {hi:+.2f})"
    if hi < 0:
        return f"on average a session loses money: {cost}"
    if lo > 0:
        return f"on average a session makes money: {cost}"
    return f"no clear gain or loss per session at this sample size: {cost}"


RULES_HEADINGS = {
    "simulator": "by the simulator's rules (the host's estimate):",
    "live": "by the live run's rules (Quorvex_Strategy at a table):",
}


def estimate_text(summaries, parameters, currency=""):
    """The summaries of one parameter set ({rules: summary}) as text: the
    views first, then each rule set's summary (no trailing newline)."""
    lines = [parameters_line(parameters, currency)] + views_lines(summaries, currency)
    for rules, summary in summaries.items():
        lines += ["", RULES_HEADINGS[rules],
                  summary_text(summary, parameters, currency, heading=False)]
    return "\n".join(lines)


def _ledger_lines(summary, currency):
    """The books beside the table: final balance, profit, stake and edge."""
    money = f" {currency}" if currency else ""
    table = summary["table"]
    lines = [f"by the books            final balance {number(round(summary['final_balance_mean'], 2))}"
             f" on average, stakes paid {number(round(summary['staked_mean'], 2))} per session"]
    if not summary["no_bet"]:
        lines.append(f"  booked return on stakes, 95 % interval {edge_span(summary['edge_ci'])}")
    lines += [
        f"at the table            final balance {number(round(table['final_balance_mean'], 2))}"
        f" on average, chips laid {number(round(table['staked_mean'], 2))} per session",
        f"  profit per session    {table['profit_mean']:+8.4f}   95 % interval "
        f"{money_span(table['profit_ci'], money)}",
        f"  {'ends with ' + number(summary['target_balance']) + ' or more':<22}"
        f"{_points(table['success_rate']):6.2f} %   95 % interval {interval(table['success_ci'])}",
    ]
    if math.isfinite(table["edge"]):
        lines.append(f"  table edge            {_points(table['edge']):+7.3f} %   95 % interval "
                     f"{edge_span(table['edge_ci'])} (the wheel's "
                     f"{_points(table['wheel_edge']):+.3f} %)")
        if table["edge_suspect"]:
            lines.append("  warning: the table's edge is far from the wheel's, and "
                         f"{WHEEL_REASON}: these sessions are not what a table would do")
    return lines


def summary_text(summary, parameters, currency="", heading=True):
    """The summary as aligned lines of text (no trailing newline); without
    `heading`, no line of parameters first."""
    lo, hi = summary["success_ci"]
    half = (hi - lo) / 2
    money = f" {currency}" if currency else ""
    lines = [parameters_line(parameters, currency)] if heading else []
    lines += [f"note: {n}" for n in notes(summary, parameters)]
    lines += [
        f"success rate            {_points(summary['success_rate']):6.2f} %   "
        f"95 % interval {interval((lo, hi))} (+-{_points(half):.2f} points)",
        f"short of the goal       {_points(summary['short_rate']):6.2f} %   "
        f"95 % interval {interval(summary['short_ci'])}",
        f"ends below the opening  {_points(summary['below_opening_rate']):6.2f} %   "
        f"95 % interval {interval(summary['below_opening_ci'])}",
    ]
    lines += _loss_lines(summary, parameters)
    lines.append(f"profit per session      {summary['profit_mean']:+8.4f}   "
                 f"95 % interval {money_span(summary['profit_ci'], money)}")
    if summary["no_bet"]:
        lines.append("booked return on stakes    none: nothing was staked")
    else:
        lines.append(f"booked return on stakes {_points(summary['edge']):+7.3f} %   "
                     f"(the wheel's edge: {_points(summary['table_edge']):+.3f} %)")
        text = TERMS["booked_return"][1]
        lines.append(textwrap.fill(text[0].upper() + text[1:], width=96, initial_indent="  ",
                                   subsequent_indent="  "))
    if "table" in summary:
        lines += _ledger_lines(summary, currency)
    lines += _ahead_lines(summary)
    above = summary["above_table_max"]
    if above is not None:
        lines.append(f"needs a stake above the table maximum {number(summary['table_max'])}: "
                     f"{_points(above['rate']):.2f} %   95 % interval {interval(above['ci'])}")
    lines += _percentile_lines(summary)
    return "\n".join(lines)


def percentile_span(bounds):
    """A percentile's interval in a cell: low..high, or "none" where it is
    withheld (withheld_text says why)."""
    return "none" if bounds is None else f"{number(bounds[0])}..{number(bounds[1])}"


def _percentile_lines(summary):
    """The percentiles and their intervals, in columns at least two spaces
    apart, however wide their amounts."""
    percentiles, intervals = summary["percentiles"], summary["percentile_ci"]
    keys = sorted(next(iter(percentiles.values())))
    rows = [("percentiles", [f"{k}%" for k in keys])]
    for name, label in PERCENTILE_ROWS:
        rows.append((f"  {label}", [number(percentiles[name][k]) for k in keys]))
        rows.append(("    95 % interval", [percentile_span(intervals[name][k]) for k in keys]))
    width = max(10, *(len(cell) for _, cells in rows for cell in cells)) + 2
    return [f"{label:<24}" + "".join(f"{cell:>{width}}" for cell in cells)
            for label, cells in rows]


def number(x):
    x = float(x)
    if x.is_integer():
        return f"{int(x)}"
    return f"{x:.2f}"


def plain(value):
    """`value` with numpy scalars, arrays and tuples made JSON's own types."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if hasattr(value, "tolist"):  # numpy scalars and arrays
        return plain(value.tolist())
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def to_json(value):
    return json.dumps(plain(value), indent=2, sort_keys=False)
