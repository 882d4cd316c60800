"""A summary as plain text for people and as JSON for programs, and the
words both the text and the report use for what a player may doubt and for
the verdict."""

import json
import math
import textwrap

from quorvex_lab import _engine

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
              "after another, ends them with more than at the start: at the table more money, "
              "by the books more credits; counted over groups of n consecutive simulated "
              "sessions."),
    "table_edge": ("The table's edge", "the money the chips laid lost over the chips laid. "
                   "Every chip laid before a spin loses 1/37 on average, whatever lays it, so "
                   "this must be the wheel's -1/37 within its interval."),
    "beyond_limit": ("Beyond the loss limit", "a session ends with less than the loss floor. "
                     "The books never pass it, but the chips a table takes need not be the "
                     "stakes the books count, so the money at the table can."),
    "below_zero": ("Below zero", "a session ends owing money, which no table allows: a loss "
                   "limit above the opening balance, or chips beyond the books' stakes."),
    "table_limited": ("Stopped by the table limit", "the next spin needed more chips than the "
                      "table maximum (--table-max) takes for one spin, so the session stopped "
                      "there, before laying them, as at a table that refuses the bet."),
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
    return (f"{plural(count, 'session')} stopped at the simulator's limit of "
            f"{_engine.SPIN_LIMIT:,} spins without reaching the goal or the loss floor; "
            "counted as short of the goal, with the balance reached")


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


WHY_HOST_DIFFERS = (
    "Why the host's estimate differs: it counts what the progression books under the "
    "simulator's rules, not the money on the table. The books credit a win with what the "
    "progression's credit table says it is worth, while a table pays the chips laid; and a "
    "live run settles and lays its chips by rules of its own.")


def _blocks(rows):
    """A view's rows in the runs they are shown in: (group, [rows])."""
    blocks = []
    for r in rows:
        if blocks and blocks[-1][0] == r.group:
            blocks[-1][1].append(r)
        else:
            blocks.append((r.group, [r]))
    return blocks


def _line_block(rows, currency, width):
    lines = []
    for r in rows:
        value, span = r.shown(currency)
        lines.append(f"  {r.label:<{width}}  {value:>13}"
                     + (f"   95 % interval {span}" if span else ""))
    return lines


def _grid_block(rows, currency, heading):
    """Rows of a grid (ahead, percentiles): a line of values and one of
    intervals per line label, in columns at least two spaces apart however
    wide their cells."""
    columns = list(dict.fromkeys(r.column for r in rows))
    cells = {(r.line, r.column): r.shown(currency) for r in rows}
    table = [(f"  {heading}", columns)]
    for line in dict.fromkeys(r.line for r in rows):
        shown = [cells[line, c] for c in columns]
        table.append((f"  {line}", [v for v, _ in shown]))
        table.append(("    95 % interval", [i.replace(" to ", "..") for _, i in shown]))
    width = max(10, *(len(cell) for _, cells_ in table for cell in cells_)) + 2
    label_width = max(len(label) for label, _ in table) + 2
    return [f"{label:<{label_width}}" + "".join(f"{cell:>{width}}" for cell in cells_)
            for label, cells_ in table]


GRID_HEADINGS = {"ahead": "after sessions", "percentiles": "percentiles"}


def view_text_lines(view, rows, summary, currency=""):
    """One view's block of text: its heading, its rows, its check."""
    from quorvex_lab.rows import ledger_of

    width = max(len(r.label) for r in rows if not r.column)
    lines = [f"{view.name}: {view.about}"]
    for group, block in _blocks(rows):
        if group in GRID_HEADINGS:
            lines += _grid_block(block, currency, GRID_HEADINGS[group])
        else:
            lines += _line_block(block, currency, width)
    if view.ledger == "table":
        lines.append("  " + wheel_line(ledger_of(summary, view), summary["sessions"]))
    if view.key == "simulator_books":
        lines.append(textwrap.fill(WHY_HOST_DIFFERS, width=96, initial_indent="  ",
                                   subsequent_indent="  "))
    return lines


def terms_used(rows):
    """The keys of the terms the rows use, in the order they first appear."""
    return [t for t in dict.fromkeys(r.term for r in rows) if t]


def estimate_text(summaries, parameters, currency=""):
    """The summaries of one parameter set ({rules: summary}) as text (no
    trailing newline): the notes and warnings, then every view's rows, the
    money at the table first, then what the terms mean."""
    from quorvex_lab.rows import disagreements, summary_rows, views_of

    rows = summary_rows(summaries, parameters)
    first = summaries[views_of(summaries)[0].rules]
    lines = [parameters_line(parameters, currency)]
    lines += [f"note: {n}" for n in notes(first, parameters)]
    lines += [f"warning: {w}" for w in disagreements(rows, summaries, parameters, currency)]
    for view in views_of(summaries):
        lines.append("")
        lines += view_text_lines(view, [r for r in rows if r.view == view.key],
                                 summaries[view.rules], currency)
    lines += ["", "terms:"]
    for key in terms_used(rows):
        name, text = TERMS[key]
        lines.append(textwrap.fill(f"{name}: {text}", width=96, initial_indent="  ",
                                   subsequent_indent="    "))
    return "\n".join(lines)


def summary_text(summary, parameters, currency=""):
    """One rule set's summary as text (estimate_text of it alone)."""
    return estimate_text({summary["rules"]: summary}, parameters, currency)


def rows_csv(summaries, parameters, currency=""):
    """Every row of the summaries as CSV: a line each, the figures and how
    the text shows them."""
    import csv
    import io

    from quorvex_lab.rows import CSV_COLUMNS, row_dicts, summary_rows

    text = io.StringIO(newline="")
    writer = csv.DictWriter(text, fieldnames=CSV_COLUMNS)
    writer.writeheader()
    for row in row_dicts(summary_rows(summaries, parameters), currency):
        writer.writerow({k: "" if v is None else v for k, v in row.items()})
    return text.getvalue()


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
