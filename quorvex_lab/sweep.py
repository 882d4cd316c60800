"""A grid of parameter sets: every base unit x goal x loss limit, one row each.

Locally the cells run one after another in this thread, each spread over the
engine's threads (Ctrl-C stops it promptly); with a Dask scheduler the cells
themselves go to the cluster's workers.  The engine's results don't depend on
where or on how many threads a cell runs, so both give the same table.
"""

import csv
import io
import itertools
import math
import textwrap

import quorvex_lab
from quorvex_lab import progress
from quorvex_lab.binomial import CONFIDENCE
from quorvex_lab.estimate import primary, rules_played, table_view
from quorvex_lab.formatting import number
from quorvex_lab.measures import MEASURES, PERCENTILED
from quorvex_lab.paired import POWER, not_shown_worse, units_to_separate
from quorvex_lab.summary import TABLE_PERCENTILE_MEASURES, sessions_to_separate

# The percentiles of each measure that the CSV holds.
SWEEP_PERCENTS = (5, 50, 95)


def percentile_columns(key):
    """The CSV columns of a measure's percentiles."""
    return tuple(f"{key}_p{q}" for q in SWEEP_PERCENTS)


def share_columns(key):
    """The CSV columns of a share of sessions with its 95 % interval."""
    return (f"{key}_rate", f"{key}_lo", f"{key}_hi")


def table_column(key):
    """The CSV column of the table view's `key`: its name with "table_"."""
    return f"table_{key}"


# The table view's shares of sessions the CSV holds, as summary["table"]
# names them: a column "table_<share>_rate" each.
TABLE_SHARES = ("below_opening", "beyond_limit", "below_zero")
# The sessions the table limit stopped, of the table view's rule set.
TABLE_LIMITED = share_columns(table_column("limited"))


# The columns readers know, in the order they know them: a column added goes
# after them, as csv_columns() puts a measure given percentiles since.
KNOWN_COLUMNS = (
    "base_unit", "initial_balance", "goal", "max_loss", "sessions", "seed",
    "success_rate", "success_lo", "success_hi", "floor_rate",
    "profit_mean", "profit_lo", "profit_hi", "edge",
    *percentile_columns("final_balance"), *percentile_columns("max_drawdown"),
    *percentile_columns("spins"),
    # Added later, after the columns readers already know.
    "below_opening_rate", "unfinished", *percentile_columns("largest_stake"),
    "table_max", "above_table_max_rate",
    # The rules the cell played; the columns above are the books of the
    # first: the host's simulator when played, else the live run.
    "rules",
    # A live run by its own books (empty when it was not played).
    "live_success_rate", "live_success_lo", "live_success_hi",
    "live_profit_mean", "live_profit_lo", "live_profit_hi", "live_edge",
    # The money at the table: of the live run when played, else of the
    # simulator's stakes (table_rules says which).
    "table_rules", "table_success_rate", "table_success_lo", "table_success_hi",
    "table_profit_mean", "table_profit_lo", "table_profit_hi", "table_staked_mean",
    "table_edge", "table_edge_lo", "table_edge_hi", "table_edge_suspect",
    # The table view's own figures (of table_rules): the sessions stopped by
    # the table limit (empty without a table maximum), the shares that end
    # below the opening balance, beyond the loss limit and below zero, and
    # the percentiles of its money.
    *TABLE_LIMITED, *(table_column(f"{share}_rate") for share in TABLE_SHARES),
    *percentile_columns(table_column("final_balance")),
    *percentile_columns(table_column("max_drawdown")),
    *percentile_columns(table_column("largest_stake")),
)


def csv_columns(measures, table_measures=TABLE_PERCENTILE_MEASURES):
    """The CSV's columns: the known ones, then the percentile columns of
    each of `measures` given percentiles since, in the table's order, and
    of the table's `table_measures` (summary["table"]["percentiles"])."""
    keys = [m.key for m in measures if m.percentiles] + [table_column(m) for m in table_measures]
    return KNOWN_COLUMNS + tuple(c for key in keys for c in percentile_columns(key)
                                 if c not in KNOWN_COLUMNS)


COLUMNS = csv_columns(MEASURES)


def _distinct(values):
    """`values` in their order, each once (1 and 1.0 are the same amount)."""
    seen, kept = set(), []
    for v in values:
        if v not in seen:
            seen.add(v)
            kept.append(v)
    return kept


def grid(base_units, goals, max_losses):
    """Cells (base_unit, goal, max_loss) in the order the table lists them;
    a value repeated in a list gives its cells once."""
    return list(itertools.product(_distinct(base_units), _distinct(goals),
                                  _distinct(max_losses)))


def _ledger_columns(prefix, view):
    """A ledger's rate and money columns: success, profit and edge."""
    return {
        f"{prefix}success_rate": float(view["success_rate"]),
        f"{prefix}success_lo": float(view["success_ci"][0]),
        f"{prefix}success_hi": float(view["success_ci"][1]),
        f"{prefix}profit_mean": float(view["profit_mean"]),
        f"{prefix}profit_lo": float(view["profit_ci"][0]),
        f"{prefix}profit_hi": float(view["profit_ci"][1]),
    }


def run_cell(cell, initial_balance, sessions, seed, threads=None, table_max=None,
             rules="both", blocks=False):
    """One row of the table: a plain dict, so it travels to and from a cluster.

    With blocks=True, (row, the cell's money per session block by block, a
    list): of what recommend() ranks by, for its paired comparisons (cells
    played on one seed share each block's spin results). Its rule set then
    keeps its arrays while it is summarized; where they would not fit in
    memory, the blocks are None."""
    from quorvex_lab.rows import views_of

    base_unit, goal, max_loss = cell
    summaries = {}
    played = rules_played(rules)
    # The rule set and ledger recommend() ranks by keep their arrays, for
    # the money of each block.
    ranked = "simulator" if money_for(rules) == "profit" else views_of(
        dict.fromkeys(played))[0].rules
    column = "final_balance" if money_for(rules) == "profit" else "table_final_balance"
    money = None
    for name in played:
        kept = blocks and name == ranked
        try:
            result = quorvex_lab.simulate_sessions(base_unit, initial_balance, goal, max_loss,
                                                   sessions, seed, threads=threads, keep=kept,
                                                   table_max=table_max, rules=name)
        except MemoryError:
            if not kept:
                raise
            # Arrays past the machine's memory are refused before any session
            # is played: the cell is played without them, and its comparison
            # falls back to the intervals.
            kept = False
            result = quorvex_lab.simulate_sessions(base_unit, initial_balance, goal, max_loss,
                                                   sessions, seed, threads=threads, keep=False,
                                                   table_max=table_max, rules=name)
        if kept:
            money = block_means(result[column], initial_balance)
        summaries[name] = quorvex_lab.summarize(result)
        del result
    s = primary(summaries)
    row = {
        "base_unit": base_unit, "initial_balance": initial_balance, "goal": goal,
        "max_loss": max_loss, "sessions": int(s["sessions"]), "seed": seed,
        "success_rate": float(s["success_rate"]),
        "success_lo": float(s["success_ci"][0]), "success_hi": float(s["success_ci"][1]),
        "floor_rate": float(s["floor_rate"]),
        "profit_mean": float(s["profit_mean"]),
        "profit_lo": float(s["profit_ci"][0]), "profit_hi": float(s["profit_ci"][1]),
        "edge": float(s["edge"]),
    }
    for m in PERCENTILED:
        for q, column in zip(SWEEP_PERCENTS, percentile_columns(m.key), strict=True):
            row[column] = float(s["percentiles"][m.key][q])
    above = s["above_table_max"]
    row.update({
        "below_opening_rate": float(s["below_opening_rate"]),
        "unfinished": int(s["unfinished"]),
        "table_max": table_max,
        "above_table_max_rate": None if above is None else float(above["rate"]),
        "rules": rules,
    })
    live = summaries.get("live")
    row.update({k: None for k in COLUMNS if k.startswith("live_")})
    if live is not None:
        row.update(_ledger_columns("live_", live))
        row["live_edge"] = float(live["edge"])
    table_rules, t = table_view(summaries)
    table = t["table"]
    row.update({"table_rules": table_rules, **_ledger_columns("table_", table),
                "table_staked_mean": float(table["staked_mean"]),
                "table_edge": float(table["edge"]), "table_edge_lo": float(table["edge_ci"][0]),
                "table_edge_hi": float(table["edge_ci"][1]),
                # Empty where the check could not be made.
                "table_edge_suspect": (bool(table["edge_suspect"]) if table["wheel_checked"]
                                       else None)})
    limited = t["table_limited"]
    row.update(zip(TABLE_LIMITED, (None, None, None) if table_max is None else
                   (float(limited["rate"]), *map(float, limited["ci"])), strict=True))
    for share in TABLE_SHARES:
        rate = table[f"{share}_rate"] if f"{share}_rate" in table else table[share]["rate"]
        row[table_column(f"{share}_rate")] = float(rate)
    for m in TABLE_PERCENTILE_MEASURES:
        for q, column in zip(SWEEP_PERCENTS, percentile_columns(table_column(m)), strict=True):
            row[column] = float(table["percentiles"][m][q])
    return (row, money) if blocks else row


def block_means(final_balances, initial_balance):
    """The mean profit per session of each whole block of sessions, a list."""
    whole = len(final_balances) // quorvex_lab.BLOCK_SESSIONS
    kept = final_balances[:whole * quorvex_lab.BLOCK_SESSIONS]
    return (kept.reshape(whole, quorvex_lab.BLOCK_SESSIONS).mean(axis=1)
            - initial_balance).tolist()


def run_local(cells, initial_balance, sessions, seed, threads=None, quiet=False,
              table_max=None, rules="both", blocks=False):
    """The rows of `cells`; with blocks=True, (rows, their blocks), as run_cell()."""
    bar = progress.bar(len(cells), "sweep", quiet)
    rows = []
    try:
        for cell in cells:
            rows.append(run_cell(cell, initial_balance, sessions, seed, threads, table_max,
                                 rules, blocks))
            bar.update()
    finally:
        bar.close()
    return _split(rows) if blocks else rows


def _split(pairs):
    return [row for row, _ in pairs], [money for _, money in pairs]


def run_on_cluster(cells, initial_balance, sessions, seed, scheduler, threads=1,
                   quiet=False, table_max=None, rules="both", blocks=False):
    """The cells on the Dask cluster at `scheduler` (an address or a Client),
    as run_local()."""
    from distributed import Client, as_completed

    client = scheduler if isinstance(scheduler, Client) else Client(scheduler)
    try:
        futures = client.map(run_cell, cells, initial_balance=initial_balance,
                             sessions=sessions, seed=seed, threads=threads,
                             table_max=table_max, rules=rules, blocks=blocks, pure=False)
        bar = progress.bar(len(cells), "sweep", quiet)
        try:
            for _ in as_completed(futures):
                bar.update()
        except BaseException:
            client.cancel(futures)
            raise
        finally:
            bar.close()
        found = client.gather(futures)
        return _split(found) if blocks else found
    finally:
        if client is not scheduler:
            client.close()


def csv_text(rows):
    """The rows as a CSV table."""
    text = io.StringIO(newline="")
    writer = csv.DictWriter(text, fieldnames=COLUMNS)
    writer.writeheader()
    writer.writerows(rows)
    return text.getvalue()


def _field(text):
    if text == "":
        return None
    if text in ("True", "False"):
        return text == "True"
    try:
        return float(text)
    except ValueError:
        return text  # a name: the rules


def read_csv(path):
    """The table as written, numbers back as floats (for plots and tests);
    an empty field (no table maximum) as None, True and False as bools, the
    rules' names as text."""
    with open(path, newline="", encoding="utf-8") as f:
        return [{k: _field(v) for k, v in row.items()} for row in csv.DictReader(f)]


def _cell(row):
    return (f"base unit {row['base_unit']:g}, goal {row['goal']:g}, "
            f"max loss {row['max_loss']:g}")


def _overlap(a, b, money="profit"):
    return (a[f"{money}_lo"] <= b[f"{money}_hi"]) and (b[f"{money}_lo"] <= a[f"{money}_hi"])


# What recommend() may rank the cells by: the books' profit of the rows'
# first rule set, or the money at the table.
MONEY = {
    "profit": "the books' profit per session",
    "table_profit": "the money at the table",
}

# What the recommendation maximises, by what it ranks.
OPTIMISES = {"profit": "the books' profit per session",
             "table_profit": "the money at the table per session"}

# Whose chips the money at the table is, by the table view's rules.
TABLE_WHO = {"live": "a live run", "simulator": "the simulator's stakes"}

# The share of a row's sessions the table limit stopped, of the rule set
# whose money recommend() ranks by: the books' first rule set, or the table
# view's.
LIMITED_BY = {"profit": "above_table_max_rate", "table_profit": TABLE_LIMITED[0]}


def money_for(rules):
    """What a sweep of `rules` ranks by: the money at the table of a live
    run when one is played (what a player's chips would do), else the
    host's books, as before."""
    return "profit" if rules == "simulator" else "table_profit"


def plays(row):
    """Whether the median session of a row places at least one stake."""
    return row["spins_p50"] >= 1


def recommend(rows, money="profit", blocks=None):
    """Which cell a player could pick, and how firmly the sessions say so.

    `money` names the columns the cells are ranked by ("profit": profit_mean,
    profit_lo, profit_hi; "table_profit": the table's), and the advice's
    "by" gives it back.

    Only cells whose median session plays at least one spin are considered
    (a cell that hardly ever bets shows a profit near 0 that means nothing).
    Returns a dict: "best" (the row with the highest expected profit among
    them, None if there is none), "all_lose" (every cell considered has a
    negative mean), "indistinguishable" (the other cells that can't be told
    apart from the best), "not_playing" (the cells left out),
    "separate_with" (sessions per cell that would separate the top two,
    when they can't be told apart now; else None), "runner_up" (the second
    cell when it can't be told apart from the best, else None), "paired"
    and "confidence", "power" (see below), and

    With `blocks`, each row's money block by block (as run_cell() gives it,
    of `money`, in the rows' order; "paired" True), the cells are compared pair by pair on their shared
    blocks: "indistinguishable" are those Holm's step-down on the paired
    differences with the best does not show lower, all at once at
    "confidence"; "separate_with" gives a two-sided test at "confidence" on
    the top two's paired difference the chance "power" of separating them,
    planned on the lower end of a one-sided bound on their gap (see
    units_to_separate(); None when the blocks don't show it above 0).
    Without them (rows read back from a CSV) the cells are compared by their intervals:
    the cells whose 95 % interval overlaps the best's, and the sessions that
    would make the top two's intervals stop overlapping.

    "table_max" and "table_limited": the best's table maximum and the share
    of its sessions the table limit stopped, of the rule set ranked (both
    None without a table maximum). The engine stops a session at the limit,
    so the figures ranked already count it.
    """
    if money not in MONEY:
        raise ValueError(f"money must be one of {', '.join(MONEY)}, not {money!r}")
    mean = f"{money}_mean"
    by_row = {} if blocks is None else {id(r): b for r, b in zip(rows, blocks, strict=True)}
    playing = [r for r in rows if plays(r)]
    ranked = sorted(playing, key=lambda r: r[mean], reverse=True)
    best = ranked[0] if ranked else None
    blocks = _paired_blocks([by_row.get(id(r)) for r in ranked])
    if blocks is not None:
        kept = not_shown_worse(blocks, 0)
        same = [ranked[i] for i in sorted(kept[1:])]
    else:
        same = [r for r in ranked[1:] if _overlap(best, r, money)]
    advice = {
        "best": best,
        "all_lose": bool(ranked) and all(r[mean] < 0 for r in ranked),
        "indistinguishable": same,
        "not_playing": [r for r in rows if not plays(r)],
        "separate_with": None,
        "runner_up": ranked[1] if len(ranked) > 1 and ranked[1] in same else None,
        "paired": blocks is not None,
        "confidence": CONFIDENCE,
        "power": POWER if blocks is not None else None,
        "by": money,
        "table_max": None if best is None else best.get("table_max"),
        "table_limited": None,
    }
    if advice["table_max"] is not None:
        advice["table_limited"] = best.get(LIMITED_BY[money])
    if advice["runner_up"] is not None:
        if blocks is not None:
            advice["separate_with"] = _two_digits_up(
                units_to_separate(blocks[0], blocks[1]), quorvex_lab.BLOCK_SESSIONS)
        else:
            advice["separate_with"] = sessions_to_separate(*(_as_profit(r, money)
                                                             for r in ranked[:2]))
    return advice


def _paired_blocks(found):
    """{position: blocks as an array} of the ranked rows' blocks when each
    has at least two, as many as the others; else None."""
    import numpy as np

    if len(found) < 2 or any(b is None for b in found):
        return None
    if len({len(b) for b in found}) != 1 or len(found[0]) < 2:
        return None
    return {i: np.asarray(b, dtype=np.float64) for i, b in enumerate(found)}


def _two_digits_up(blocks, size):
    """`blocks` of `size` sessions, rounded up to two significant digits, as
    the estimate it is; None for None."""
    if blocks is None:
        return None
    needed = blocks * size
    step = 10 ** max(0, len(str(needed)) - 2)
    return -(-needed // step) * step


def _as_profit(row, money):
    """The row's `money` columns under the books' names."""
    return {"sessions": row["sessions"],
            **{f"profit_{k}": row[f"{money}_{k}"] for k in ("mean", "lo", "hi")}}


def advice_text(advice, currency="", width=100):
    """The recommendation as text (no trailing newline), each sentence
    wrapped to `width`."""
    return "\n".join(textwrap.fill(line, width, subsequent_indent="  ", break_on_hyphens=False)
                     for line in advice_lines(advice, currency))


def advice_lines(advice, currency=""):
    """The recommendation, one sentence a line."""
    money = f" {currency}" if currency else ""
    lines = []
    left_out = advice["not_playing"]
    if left_out:
        lines.append("left out, their median session places no bet: "
                     + "; ".join(_cell(r) for r in left_out))
    best = advice["best"]
    if best is None:
        lines.append("no parameter set plays: there is nothing to recommend")
        return lines
    by = advice.get("by", "profit")
    where = ""
    if by == "table_profit":
        who = TABLE_WHO["live" if best.get("table_rules") == "live" else "simulator"]
        where = " at the table"
        lines.append(f"ranked by the money at the table of {who}, what a player's chips "
                     "would do; the books' figures are beside it in the table and the CSV")
    table_max = advice.get("table_max")
    stopped = ""
    if table_max is not None:
        lines.append(f"ranked with the table maximum {number(table_max)}{money} applied: a "
                     "session whose next spin needs more chips stops there, before laying "
                     "them")
        limited = advice.get("table_limited")
        if limited is not None:
            stopped = f"; stopped by the table limit in {100 * limited:.1f} % of sessions"
    span = f"{best[by + '_lo']:+.4f} to {best[by + '_hi']:+.4f}"
    if advice["all_lose"]:
        lines.append(f"every parameter set loses money on average{where}; the smallest "
                     f"expected loss is {-best[by + '_mean']:.4f}{money} per session: "
                     f"{_cell(best)} (95 % interval {span}){stopped}")
    else:
        lines.append(f"highest expected profit per session{where}: {_cell(best)} "
                     f"({best[by + '_mean']:+.4f}{money}, 95 % interval {span}){stopped}")
    same = advice["indistinguishable"]
    conf = f"{100 * advice.get('confidence', CONFIDENCE):.0f} %"
    if same and advice.get("paired"):
        lines.append(f"can't be told apart from it, all at once at {conf} (Holm's step-down "
                     f"on the cells' differences, block by block on the shared seed; "
                     f"{plural_cells(len(same))}): " + "; ".join(_cell(r) for r in same))
    elif same:
        lines.append(f"indistinguishable at this session count ({plural_cells(len(same))} "
                     f"whose interval overlaps it): " + "; ".join(_cell(r) for r in same))
    if advice["separate_with"] and advice.get("paired"):
        lines.append(f"about {advice['separate_with']:,} sessions per cell would separate the "
                     f"top two at {conf} with a chance of {100 * advice['power']:.0f} %, from "
                     "their paired difference")
    elif advice["separate_with"]:
        lines.append(f"about {advice['separate_with']:,} sessions per cell would separate "
                     "the top two")
    elif advice.get("runner_up") is not None and advice.get("paired"):
        lines.append("the blocks don't show the top two's gap clearly enough to plan how many "
                     "sessions per cell would separate them")
    runner = advice.get("runner_up")
    if runner is not None:
        lines.append(f"the recommendation maximises {OPTIMISES[by]}; runner-up, not "
                     f"told apart from it: {_cell(runner)} ({runner[by + '_mean']:+.4f}{money})")
    return lines


def plural_cells(n):
    return f"{n} cell" if n == 1 else f"{n} cells"


def _span(row, money):
    lo, hi = row[f"{money}_lo"], row[f"{money}_hi"]
    if not (math.isfinite(lo) and math.isfinite(hi)):
        return "none"  # one session: no spread
    return f"{lo:+.3f} to {hi:+.3f}"


def _view_columns(view, prefix):
    """The text table's columns of a view ("table" or "books") from the row's
    columns with `prefix`: success % and its half-interval, profit per
    session and its 95 % interval; each (heading, width, text of a row)."""
    success = f"{view} success %"
    half = f"{view} +-"
    profit = f"{view} profit"
    interval = f"{view} 95 % interval"
    return [
        (success, len(success), lambda r: f"{100 * r[prefix + 'success_rate']:.2f}"),
        (half, len(half),
         lambda r: f"{50 * (r[prefix + 'success_hi'] - r[prefix + 'success_lo']):.2f}"),
        (profit, len(profit), lambda r: f"{r[prefix + 'profit_mean']:+.4f}"),
        (interval, len(interval), lambda r: _span(r, prefix + "profit")),
    ]


# Whose books the sweep's text table shows, by the rules of its first columns.
BOOKS_WHO = {"simulator": "the host's estimate (simulator rules), by the books",
             "live": "a live run by its own books"}


def table_text(rows, initial_balance, sessions, seed, currency=""):
    """The sweep's rows as an aligned table (no trailing newline): the money
    at the table first (of a live run when played), the sessions the table
    limit stopped when there is a table maximum, then the books of the
    first rule set, then a live run's books when both were played."""
    money = f" ({currency})" if currency else ""
    first = rows[0] if rows else {}
    live = first.get("live_success_rate") is not None and first.get("rules") != "live"
    table = first.get("table_profit_mean") is not None
    limited = table and first.get(TABLE_LIMITED[0]) is not None
    lines = [f"{plural_cells(len(rows))} x {sessions:,} sessions, balance "
             f"{number(initial_balance)}{money}, seed {seed}"]
    columns = [("base unit", 9, lambda r: f"{r['base_unit']:g}"),
               ("goal", 6, lambda r: f"{r['goal']:g}"),
               ("max loss", 8, lambda r: f"{r['max_loss']:g}")]
    named = []
    if table:
        named.append(f"table: the money at the table of {TABLE_WHO[first['table_rules']]} "
                     "(success: ends with the target or more)")
        columns += _view_columns("table", "table_")
        if limited:
            stopped = "table stopped %"
            named.append(f"{stopped}: the sessions stopped by the table limit (table "
                         f"maximum {number(first['table_max'])})")
            columns.append((stopped, len(stopped),
                            lambda r: f"{100 * r[TABLE_LIMITED[0]]:.2f}"))
        books_rules = "live" if first.get("rules") == "live" else "simulator"
        named.append(f"books: {BOOKS_WHO[books_rules]}")
    columns += _view_columns("books", "")
    if live:
        heading = "live books success %"
        named.append(f"{heading}: {BOOKS_WHO['live']}")
        columns.append((heading, len(heading), lambda r: f"{100 * r['live_success_rate']:.2f}"))
    if named:
        lines.append("; ".join(named))
    lines.append(" ".join(f"{heading:>{width}}" for heading, width, _ in columns))
    for r in rows:
        line = " ".join(f"{text(r):>{width}}" for _, width, text in columns)
        if r.get("table_edge_suspect"):
            line += "  the table's edge is far from the wheel's: please report it"
        lines.append(line + ("" if plays(r) else "  no bet in the median session"))
    return "\n".join(lines)
