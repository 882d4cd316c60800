"""One self-contained HTML page: the summary and its plots, nothing fetched.

Every picture is embedded as a base64 PNG and the style is inline, so the
file can be mailed or opened offline as it is. Each section explains its
terms in a line where they appear.
"""

import datetime
import html
import math

import quorvex_lab
from quorvex_lab import files, formatting, progress, report_plots
from quorvex_lab.estimate import rules_played, table_view, views
from quorvex_lab.figures import data_uri
from quorvex_lab.formatting import PERCENTILE_ROWS, TERMS, number, parameters_line

GOAL_FACTORS = (0.25, 0.5, 1, 1.5, 2, 3, 4)
CURVES = 20
HOST_RUNS = 1000  # the runs of the host's own estimate, Quorvex_Percentage

STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; background: #fff; max-width: 70em; }
table { border-collapse: collapse; margin: 1em 0; }
td, th { border: 1px solid #bbb; padding: 0.3em 0.7em; text-align: right; }
th { background: #eef; }
td.name { text-align: left; }
p.term { color: #555; font-size: 0.9em; margin: 0.2em 0 0.8em 0; }
p.warning { border-left: 4px solid #b23b3b; padding-left: 0.6em; }
p.note { border-left: 4px solid #c1691f; padding-left: 0.6em; }
p.check { border-left: 4px solid #2f7d32; padding-left: 0.6em; }
img { display: block; margin: 1em 0; max-width: 100%; }
"""


def goals_around(goal):
    """Goals for the against-the-goal plot: fractions and multiples of `goal`."""
    goals = sorted({round(goal * f, 2) for f in GOAL_FACTORS} - {0})
    return [int(g) if float(g).is_integer() else g for g in goals]


def host_estimate(won, success_rate):
    """What Quorvex_Percentage returns right after random.seed(seed * 2**32):
    the Lab's first block, in percent; and the half-width, in points, of
    the band a 1000-run estimate moves in. None with fewer sessions."""
    if len(won) < HOST_RUNS:
        return None
    successes = int(won[:HOST_RUNS].sum())
    band = 100 * 1.959963984540054 * math.sqrt(success_rate * (1 - success_rate) / HOST_RUNS)
    return {"percent": round(successes * 100 / HOST_RUNS, 2), "band": band}


def collect(base_unit, initial_balance, goal, max_loss, sessions, seed, goals=None,
            threads=None, quiet=False, table_max=None, currency="", today=None,
            rules="both"):
    """Runs everything the page shows; returns it as a dict.

    Every rule set of `rules` plays the sessions ("summaries"); the page's
    measures past the views are those of the first ("summary", "rules":
    the host's simulator when played), and so are its plots."""
    goals = goals_around(goal) if goals is None else list(goals)
    played = rules_played(rules)
    first = played[0]
    bar = progress.bar(len(goals) + len(played) + 1, "report", quiet, unit="step")
    try:
        results, summaries = {}, {}
        for name in played:
            results[name] = quorvex_lab.simulate_sessions(
                base_unit, initial_balance, goal, max_loss, sessions, seed, threads=threads,
                keep=True, table_max=table_max, rules=name)
            summaries[name] = quorvex_lab.summarize(results[name])
            bar.update()
        result, summary = results[first], summaries[first]
        points = []
        for g in goals:
            if g == goal:  # the sessions played above
                points.append((g, summary))
            else:
                r = quorvex_lab.simulate_sessions(base_unit, initial_balance, g, max_loss,
                                                  sessions, seed, threads=threads, keep=False,
                                                  rules=first)
                points.append((g, quorvex_lab.summarize(r)))
            bar.update()
        curves = quorvex_lab.sample_curves(base_unit, initial_balance, goal, max_loss, CURVES,
                                           seed, rules=first)
        bar.update()
    finally:
        bar.close()
    today = datetime.date.today() if today is None else today
    host = (host_estimate(results["simulator"]["won"], summaries["simulator"]["success_rate"])
            if "simulator" in results else None)
    return {"parameters": result["parameters"], "summary": summary, "rules": first,
            "summaries": summaries,
            "final_balance": result["final_balance"], "spins": result["spins"],
            "largest_stake": result["largest_stake"], "points": points, "curves": curves,
            "host_estimate": host,
            "currency": currency, "date": today.isoformat(),
            "version": quorvex_lab.__version__}


def _rows(rows):
    """Rows of plain text (the currency among it), escaped."""
    return "".join(f"<tr><td class='name'>{html.escape(n)}</td><td>{html.escape(v)}</td>"
                   f"<td>{html.escape(i)}</td></tr>" for n, v, i in rows)


def _table(head, rows):
    cells = "".join(f"<th>{html.escape(h)}</th>" for h in head)
    return f"<table><tr>{cells}</tr>{_rows(rows)}</table>"


def _term(key):
    name, text = TERMS[key]
    return f"<p class='term'><strong>{html.escape(name)}</strong>: {html.escape(text)}</p>"


def _span(ci):
    return formatting.interval(ci)


def _summary_section(summary, currency, host):
    money = f" {currency}" if currency else ""
    rows = [
        ("success rate", formatting.percent(summary["success_rate"]),
         _span(summary["success_ci"])),
        ("short of the goal", formatting.percent(summary["short_rate"]),
         _span(summary["short_ci"])),
        ("ends below the opening balance", formatting.percent(summary["below_opening_rate"]),
         _span(summary["below_opening_ci"])),
        ("expected profit per session", f"{summary['profit_mean']:+.4f}{money}",
         formatting.money_span(summary["profit_ci"], money)),
    ]
    if summary["no_bet"]:
        rows.append(("booked return on stakes", "none", "nothing was staked"))
    else:
        rows.append(("booked return on stakes", f"{100 * summary['edge']:+.3f} %",
                     f"the wheel's edge: {100 * summary['table_edge']:+.3f} %"))
    if summary["unfinished"]:
        rows.append(("unfinished (spin limit)", f"{summary['unfinished']:,}", ""))
    return (_table(("measure", "value", "95 % interval"), rows)
            + "".join(_term(k) for k in ("success", "short", "booked_return"))
            + _host_comparison(summary, host))


def _loss_section(summary, max_loss):
    limit = round(max_loss, 2)
    rows = []
    for p, share in summary["loss_shares"].items():
        name = ("lost all of the loss limit (ended on the loss floor)" if p == 100
                else f"lost at least {p} % of the loss limit ({number(round(limit * p / 100, 2))})")
        rows.append((name, formatting.percent(share["rate"]), _span(share["ci"])))
    rows.append(("ended below the opening balance",
                 formatting.percent(summary["below_opening_rate"]),
                 _span(summary["below_opening_ci"])))
    return _table(("sessions that", "share", "95 % interval"), rows) + _term("loss_limit")


def _ahead_section(summary):
    rows = [(f"after {n:,} session{'s' if n > 1 else ''}", formatting.percent(a["rate"], 1),
             _span(a["ci"]) + f" ({a['groups']:,} groups)")
            for n, a in summary["ahead"].items() if a is not None]
    figure = report_plots.many_sessions(summary["ahead"])
    return (_table(("chance of being ahead", "value", "95 % interval"), rows) + _term("ahead")
            + _image("Ahead after many sessions", figure))


def _percentile_table(summary):
    percentiles, bounds = summary["percentiles"], summary["percentile_ci"]
    keys = sorted(next(iter(percentiles.values())))
    head = "".join(f"<th>{k} %</th>" for k in keys)
    body = "".join(
        f"<tr><td class='name'>{html.escape(label)}</td>"
        + "".join(f"<td>{number(percentiles[name][k])}<br><small>"
                  f"{_percentile_span(bounds[name][k])}</small></td>" for k in keys) + "</tr>"
        for name, label in PERCENTILE_ROWS)
    return (f"<table><tr><th>percentile (95 % interval below)</th>{head}</tr>{body}</table>"
            + _term("drawdown"))


def _percentile_span(bounds):
    if bounds is None:
        return "none"
    return f"{number(bounds[0])} to {number(bounds[1])}"


def _stake_section(data):
    summary = data["summary"]
    above = summary["above_table_max"]
    text = ""
    if above is not None:
        text = (f"<p>Sessions that need a stake above the table maximum "
                f"{number(summary['table_max'])}: {formatting.percent(above['rate'])} "
                f"(95 % interval {_span(above['ci'])}).</p>")
    figure = report_plots.largest_stake_histogram(data["largest_stake"], summary["table_max"],
                                                  data["currency"])
    return text + _term("largest_stake") + _image("The largest stake a session needs", figure)


def _image(name, fig):
    return f"<img alt='{html.escape(name)}' src='{data_uri(fig)}'>"


def _section(key, title, body):
    return f"<section id='{key}'><h2>{html.escape(title)}</h2>{body}</section>"


def _host_comparison(summary, host):
    if host is None:
        return ""
    half = 50 * (summary["success_ci"][1] - summary["success_ci"][0])
    return (f"<p>The host's own estimate for these parameters, from 1,000 simulated runs "
            f"(Quorvex_Percentage right after random.seed(seed \u00d7 2\u00b3\u00b2)), says "
            f"<strong>{host['percent']:.1f} %</strong>. A 1,000-run estimate moves by about "
            f"\u00b1{host['band']:.1f} points from one call to the next; the Lab's "
            f"{summary['sessions']:,} sessions pin the rate within \u00b1{half:.2f} points.</p>")


# The columns of the views side by side: (rules, ledger, heading).
VIEW_COLUMNS = (
    ("simulator", "books", "the host's estimate: simulator rules, by the books"),
    ("simulator", "table", "simulator rules, at the table"),
    ("live", "books", "a live run, by its own books"),
    ("live", "table", "a live run, at the table"),
)

WHY_VIEWS_DIFFER = (
    "All the views play the same spin results. They differ in two ways. First, the rules: "
    "the host's estimate settles each spin as its simulator does, while a live run of "
    "Quorvex_Strategy settles differently \u2014 above level 7 its credits keep doubling with "
    "every level, where the simulator's stay at 192 base units for a row and 144 for a "
    "corner; a loss on zero at levels 4 and 5 raises its stake by 2 or 4 base units instead "
    "of doubling it; and its repeat, double and addition flags decide which chips go down, "
    "and so when the session reaches its goal or its floor. Second, the ledger: the books "
    "credit a win with what the progression's credit table says it is worth at the level "
    "reached, but a table pays the chips laid, 8 to 1 on a corner and 11 to 1 on a row, "
    "with the chips back. Where more chips lie on the winning position than the credit "
    "counts (an addition laid again; under the simulator's rules, a stake doubled past "
    "level 7, whose credit no longer doubles), the table pays more "
    "than the books record; where fewer, less. So the books' return on stakes is not the "
    "wheel's edge, while at the table every chip loses 1/37 on average, whatever lays it.")


def _ledger_of(summary, ledger):
    return summary["table"] if ledger == "table" else summary


def _view_cell(summary, ledger, key, currency):
    money = f" {html.escape(currency)}" if currency else ""
    v = _ledger_of(summary, ledger)
    if key == "success":
        return f"{formatting.percent(v['success_rate'])}<br><small>{_span(v['success_ci'])}</small>"
    if key == "final":
        return f"{number(round(v['final_balance_mean'], 2))}{money}"
    if key == "profit":
        return (f"{_signed(v['profit_mean'])}{money}<br><small>"
                f"{html.escape(formatting.money_span(v['profit_ci'], ''))}</small>")
    if key == "stake":
        return f"{number(round(v['staked_mean'], 2))}{money}"
    edge = v["edge"]
    if not math.isfinite(edge):
        return "none: nothing was staked"
    text = (f"{_signed(100 * edge, 3)} %<br><small>"
            f"{html.escape(formatting.edge_span(v['edge_ci']))}</small>")
    if ledger == "table":
        text += (f"<br><small>the wheel's: {_signed(100 * v['wheel_edge'], 3)} %"
                 + (" \u2014 <strong>far outside</strong>" if v["edge_suspect"] else "")
                 + "</small>")
    return text


def _signed(x, digits=4):
    return f"{x:+.{digits}f}"


VIEW_ROWS = (
    ("success", "reached the goal by the books; at the table: ended with at least the target"),
    ("final", "final balance on average"),
    ("profit", "profit per session (95 % interval)"),
    ("stake", "staked per session (at the table: the chips laid)"),
    ("edge", "return on stakes: profit over stake (95 % interval)"),
)


def _views_section(data):
    summaries, currency = data["summaries"], data["currency"]
    columns = [(r, ledger, head) for r, ledger, head in VIEW_COLUMNS if r in summaries]
    head = "".join(f"<th>{html.escape(h)}</th>" for _, _, h in columns)
    body = "".join(
        f"<tr><td class='name'>{html.escape(label)}</td>"
        + "".join(f"<td>{_view_cell(summaries[r], ledger, key, currency)}</td>"
                  for r, ledger, _ in columns) + "</tr>"
        for key, label in VIEW_ROWS)
    first = next(iter(summaries.values()))
    lead = "".join(
        f"<li>{html.escape(formatting.view_line(v, first['target_balance'], currency))}</li>"
        for v in views(summaries))
    checks = ""
    for v in views(summaries):
        if v["ledger"] == "table":
            css = ("warning" if v["edge_suspect"] else "check" if v["wheel_checked"]
                   else "note")
            line = formatting.wheel_line(v, first["sessions"])
            checks += (f"<p class='{css}'><strong>Check, {html.escape(v['words'])}:</strong> "
                       f"{html.escape(line[0].upper() + line[1:])}.</p>")
    return (f"<ul>{lead}</ul><table><tr><th>measure</th>{head}</tr>{body}</table>{checks}"
            f"<p class='why'><strong>Why the views differ.</strong> "
            f"{html.escape(WHY_VIEWS_DIFFER)}</p>")


def _about(data):
    p = data["parameters"]
    return (f"<p>Made on {html.escape(data['date'])} by Quorvex Lab "
            f"{html.escape(data['version'])}, seed {p['seed']}: the same seed gives the same "
            "numbers on any number of threads. Amounts are in "
            f"{html.escape(data.get('currency') or 'the table currency')}.</p>")


def _verdicts(data):
    """The verdict by the books of the page's rules and, where it is another
    view, by the money at the table."""
    summaries = data.get("summaries") or {data.get("rules", "simulator"): data["summary"]}
    summary, currency = data["summary"], data.get("currency", "")
    books = formatting.verdict(summary, currency)
    if summary["no_bet"]:
        return books
    rules, table = table_view(summaries)
    who = "a live run" if rules == "live" else "the simulator's stakes"
    at_table = formatting.table_verdict(table, currency)
    return f"by the books, {books}; at the table, {who}: {at_table}"


def render(data, title="Quorvex Lab report"):
    """The page's HTML text from what collect() returned."""
    p, summary = data["parameters"], data["summary"]
    currency = data.get("currency", "")
    warnings = [w for w in [formatting.max_loss_warning(p["initial_balance"], p["max_loss"])]
                if w]
    notes = formatting.notes(summary, p)
    head = "".join(f"<p class='warning'><strong>Warning:</strong> {html.escape(w)}.</p>"
                   for w in warnings)
    head += "".join(f"<p class='note'><strong>Note:</strong> {html.escape(n)}.</p>"
                    for n in notes)
    initial, floor = summary["initial_balance"], summary["loss_floor"]
    goal = round(p["goal"], 2)
    sections = [
        ("summary", "Summary", _summary_section(summary, currency, data["host_estimate"])),
        ("views", "The host's estimate, a live run, and the money at the table",
         _views_section(data)),
        ("losses", "How much a session loses", _loss_section(summary, p["max_loss"])),
        ("many", "Many sessions", _ahead_section(summary)),
        ("final", "Final balances", _image("Final balances",
                                           report_plots.final_balance_histogram(
                                               data["final_balance"], initial, goal, floor,
                                               currency))),
        ("goal", "Against the goal", _image("Against the goal", report_plots.against_goal(
            data["points"], p["goal"], currency))),
        ("length", "Session length", _image("Session length",
                                            report_plots.spins_histogram(data["spins"]))),
        ("stake", "The largest stake a session needs", _stake_section(data)),
        ("curves", "Sample balance curves", _image("Sample balance curves",
                                                   report_plots.balance_curves(
                                                       data["curves"], initial, goal,
                                                       round(p["max_loss"], 2), currency))),
        ("percentiles", "Percentiles", _percentile_table(summary)),
        ("about", "About these numbers", _about(data)),
    ]
    body = "".join(_section(*s) for s in sections)
    return (
        "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
        f"<title>{html.escape(title)}</title><style>{STYLE}</style></head><body>"
        f"<h1>{html.escape(title)}</h1>"
        f"<p>{html.escape(parameters_line(p, currency))}; {html.escape(data['date'])}, "
        f"Quorvex Lab {html.escape(data['version'])}</p>"
        f"{head}<p><strong>Verdict:</strong> {html.escape(_verdicts(data))}.</p>"
        f"{body}</body></html>\n"
    )


def write_report(path, data, title="Quorvex Lab report"):
    """Renders the page, then writes it whole or not at all."""
    files.write_text(path, render(data, title))
