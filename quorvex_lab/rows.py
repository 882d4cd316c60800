"""The summary's rows: every figure a summary shows, one row each, in the
order a player reads them. The text, the report's page, the CSV and the
JSON all render these rows, so a figure, its label, its interval and the
term that explains it are written here once.

A view is one rule set's sessions seen through one ledger: the books (the
credits the progression records, the host's bookkeeping) or the table (the
money of the chips laid, paid as a table pays them). Each view's figures
come from its own ledger's money per session. The money at the table of a
live run, what a player holds when the host plays, leads.
"""

import math
from typing import NamedTuple

from quorvex_lab.formatting import NO_INTERVAL
from quorvex_lab.formatting import number as _amount
from quorvex_lab.measures import PERCENTILED
from quorvex_lab.summary import AHEAD_AFTER, LOSS_PERCENTS, PERCENTS, TABLE_PERCENTILE_MEASURES


class View(NamedTuple):
    key: str
    rules: str
    ledger: str  # "books" or "table"
    name: str  # its heading
    about: str  # what it is, after the heading


# In the order they lead: the player's money first, then the host's
# estimate, which a player is shown in the host, then the others.
VIEWS = (
    View("live_table", "live", "table", "a live run, at the table",
         "the money a player holds when the host plays: the chips a live run lays, paid as a "
         "table pays them"),
    View("simulator_books", "simulator", "books", "the host's estimate, by the books",
         "what the host's own estimate counts: the simulator's rules and the credits its "
         "progression records"),
    View("live_books", "live", "books", "a live run, by the books",
         "the credits a live run records, which decide when it stops"),
    View("simulator_table", "simulator", "table", "the simulator's stakes, at the table",
         "the chips the simulator's stakes would be at a table, paid as it pays them"),
)
VIEW_BY_KEY = {v.key: v for v in VIEWS}


def views_of(summaries):
    """The views `summaries` ({rules: summary}) hold, a table view first."""
    found = [v for v in VIEWS if v.rules in summaries]
    tables = [v for v in found if v.ledger == "table"]
    return tables[:1] + [v for v in found if v not in tables[:1]]


def ledger_of(summary, view):
    """The figures of a view's own ledger in its rule set's summary."""
    return summary["table"] if view.ledger == "table" else summary


# The kinds of figures, each shown one way: (value, interval) as text.
def _percent(x, digits=2):
    return f"{100 * x:.{digits}f} %"


WITHHELD = "none"  # a percentile interval too few sessions can't give


def _finite(*values):
    return all(v is not None and math.isfinite(v) for v in values)


def shown_value(kind, value, money=""):
    if value is None or (isinstance(value, float) and not math.isfinite(value)):
        return "none"
    if kind == "share":
        return _percent(value)
    if kind == "money":
        return f"{value:+.4f}{money}"
    if kind == "edge":
        return f"{100 * value:+.3f} %"
    return _amount(value)  # an amount or a count


def shown_interval(kind, low, high, money=""):
    if kind == "amount" and low is None:
        return WITHHELD
    if not _finite(low, high):
        return NO_INTERVAL
    if kind == "share":
        return f"{100 * low:.2f} to {100 * high:.2f} %"
    if kind == "money":
        return f"{low:+.4f} to {high:+.4f}{money}"
    if kind == "edge":
        return f"{100 * low:+.3f} to {100 * high:+.3f} %"
    return f"{_amount(low)} to {_amount(high)}"


class Row(NamedTuple):
    view: str  # View.key
    key: str  # the figure's, the same in every view
    label: str  # names its view's ledger where the figure is money
    kind: str  # "share", "money", "edge", "amount" or "count"
    value: object
    low: object  # the 95 % interval, None where there is none
    high: object
    term: str  # the key of the term in TERMS that explains it, or ""
    group: str  # rows shown together: "main", "losses", "ahead", "percentiles"
    # In a grid of rows (ahead, percentiles): the label of its line there,
    # and its column's heading.
    line: str = ""
    column: str = ""

    def shown(self, currency=""):
        """(value, interval) as the text and the page show them."""
        money = f" {currency}" if currency and self.kind == "money" else ""
        interval = ("" if self.kind == "count"
                    else shown_interval(self.kind, self.low, self.high, money))
        return shown_value(self.kind, self.value, money), interval


def _in(view, words):
    """Money-worded words as a view says them."""
    return f"{words} {'at the table' if view.ledger == 'table' else 'by the books'}"


def _share(view, key, words, share, term="", group="main"):
    ci = share["ci"] if share else (None, None)
    return Row(view.key, key, words, "share", share["rate"] if share else None, *ci, term,
               group)


def _view_rows(view, summary, parameters):
    """A view's rows, from its own ledger."""
    v = ledger_of(summary, view)
    table = view.ledger == "table"
    limit = round(parameters["max_loss"], 2)
    target = _amount(summary["target_balance"])
    rows = [
        Row(view.key, "success",
            f"ends with the target {target} or more at the table" if table
            else "reaches the goal by the books", "share", v["success_rate"],
            *v["success_ci"], "success", "main"),
        Row(view.key, "profit", _in(view, "profit per session"), "money", v["profit_mean"],
            *v["profit_ci"], "", "main"),
        _share(view, "below_opening", _in(view, "ends below the opening balance"),
               {"rate": v["below_opening_rate"], "ci": v["below_opening_ci"]}, "", "main"),
        Row(view.key, "edge", "the table's edge" if table else "booked return on stakes",
            "edge", v["edge"], *v["edge_ci"], "table_edge" if table else "booked_return",
            "main"),
    ]
    for p in LOSS_PERCENTS:
        part = ("all of the loss limit" if p == 100
                else f"at least {p} % of the loss limit ({_amount(round(limit * p / 100, 2))})")
        rows.append(_share(view, f"lost_{p}", _in(view, f"loses {part}"), v["loss_shares"][p],
                           "loss_limit", "losses"))
    rows.append(_share(view, "beyond_limit", _in(view, "ends beyond the loss limit"),
                       v["beyond_limit"], "beyond_limit", "losses"))
    rows.append(_share(view, "below_zero", _in(view, "ends below zero"), v["below_zero"],
                       "below_zero", "losses"))
    if summary["table_max"] is not None:
        rows.append(_share(view, "table_limited", "stopped by the table limit",
                           summary["table_limited"], "table_limited", "losses"))
    for n in AHEAD_AFTER:
        ahead = v["ahead"][n]
        words = f"ahead after {n:,} session{'' if n == 1 else 's'}"
        rows.append(_share(view, f"ahead_{n}", _in(view, words), ahead, "ahead", "ahead")
                    ._replace(line=_in(view, "chance of being ahead"), column=f"{n:,}"))
    for m in PERCENTILED:
        own = table and m.key in TABLE_PERCENTILE_MEASURES
        source = v if own else summary
        label = m.label if not m.money else _in(view, m.label)
        for p in PERCENTS:
            bounds = source["percentile_ci"][m.key][p]
            rows.append(Row(view.key, f"{m.key}_p{p}", f"{label}, {p} % percentile", "amount",
                            source["percentiles"][m.key][p], *(bounds or (None, None)),
                            m.term, "percentiles", label, f"{p} %"))
    return rows


def summary_rows(summaries, parameters):
    """Every row of `summaries` ({rules: summary}), view after view in the
    order they lead (views_of)."""
    rows = []
    for view in views_of(summaries):
        rows += _view_rows(view, summaries[view.rules], parameters)
    return rows


def row_dicts(rows, currency=""):
    """The rows as plain dicts, for JSON and CSV: the figures and how the
    text shows them."""
    found = []
    for r in rows:
        value, interval = r.shown(currency)
        view = VIEW_BY_KEY[r.view]
        found.append({"view": r.view, "rules": view.rules, "ledger": view.ledger,
                      "key": r.key, "label": r.label, "kind": r.kind, "value": r.value,
                      "low": r.low, "high": r.high, "shown": value, "interval": interval,
                      "term": r.term})
    return found


CSV_COLUMNS = ("view", "rules", "ledger", "key", "label", "kind", "value", "low", "high",
               "shown", "interval", "term")


# Two views' figures are said to disagree when they lie further apart than
# this many times the sum of their 95 % half-widths: at least 3.9 standard
# errors of their difference, which two figures that agree in truth pass
# less than once in 10,000 runs (less still as they play the same spins), so
# what the warning names is a difference of the views themselves.
DISAGREE_FACTOR = 2
# Chips laid and stakes booked per session that differ by more than this
# share are named as a cause: at tiny base units the chips a table takes,
# whole cents, are not the stakes the books count.
CHIPS_APART = 0.10


def _apart(a, b):
    """Whether two rows' figures disagree (DISAGREE_FACTOR)."""
    if not _finite(a.value, a.low, a.high, b.value, b.low, b.high):
        return False
    halves = (a.high - a.low) / 2 + (b.high - b.low) / 2
    return abs(a.value - b.value) > DISAGREE_FACTOR * halves


def _causes(lead, other, summaries, parameters):
    """What drives the difference between two views, in words."""
    causes = []
    if lead.rules != other.rules:
        causes.append("they play by different rules: a live run settles each spin and lays "
                      "its chips its own way")
    if lead.ledger != other.ledger:
        causes.append("the books count the credits the progression records, the table the "
                      "money the chips laid win and lose")
    for view in (lead, other):
        s = summaries[view.rules]
        booked, laid = s["staked_mean"], s["table"]["staked_mean"]
        if booked > 0 and abs(laid / booked - 1) > CHIPS_APART:
            causes.append(f"at base unit {parameters['base_unit']} the chips a table takes "
                          f"come to {_amount(round(laid, 2))} per session under "
                          f"{view.rules} rules, against the {_amount(round(booked, 2))} "
                          "of stakes the books count")
            break
    limited = summaries[lead.rules]["table_limited"]
    if summaries[lead.rules]["table_max"] is not None and limited["rate"] > 0:
        causes.append(f"the table limit stopped {_percent(limited['rate'])} of the sessions")
    return causes


def disagreements(rows, summaries, parameters, currency=""):
    """Warnings where another view's success or profit lies far from the
    leading view's (DISAGREE_FACTOR), each with what drives it."""
    by = {(r.view, r.key): r for r in rows}
    shown = views_of(summaries)
    if not shown:
        return []
    lead = shown[0]
    found = []
    for other in shown[1:]:
        apart = [key for key in ("success", "profit")
                 if _apart(by[lead.key, key], by[other.key, key])]
        if not apart:
            continue
        said = "; ".join(
            f"{by[other.key, k].label} {by[other.key, k].shown(currency)[0]} against "
            f"{by[lead.key, k].label} {by[lead.key, k].shown(currency)[0]}" for k in apart)
        causes = _causes(lead, other, summaries, parameters)
        found.append(f"{other.name} and {lead.name} disagree far beyond their intervals: "
                     f"{said}" + (f". What drives it: {'; '.join(causes)}" if causes else ""))
    return found
