"""One self-contained HTML page: the summary and its plots, nothing fetched.

Every picture is embedded as a base64 PNG and the style is inline, so the
file can be mailed or opened offline as it is. Each section explains its
terms in a line where they appear.
"""

import datetime
import html
import math

import quorvex_lab
from quorvex_lab import files, formatting, progress, report_plots, rule_sets
from quorvex_lab.binomial import Z95
from quorvex_lab.estimate import rules_played
from quorvex_lab.figures import data_uri
from quorvex_lab.formatting import TERMS, parameters_line
from quorvex_lab.rows import VIEW_BY_KEY, disagreements, ledger_of, summary_rows, views_of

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
    the band around the true rate that holds a fresh 1000-run estimate of
    this one base unit 95 % of the time. None with fewer sessions."""
    if len(won) < HOST_RUNS:
        return None
    successes = int(won[:HOST_RUNS].sum())
    band = 100 * Z95 * math.sqrt(success_rate * (1 - success_rate) / HOST_RUNS)
    return {"percent": round(successes * 100 / HOST_RUNS, 2), "band": band}


def host_search(base_unit, initial_balance, goal, max_loss, sessions, seed, threads=None,
                candidates=None):
    """How far the figure of the host's base-unit search runs above the
    truth on the table's candidates (`candidates`, else the host's list),
    from replayed searches: None when `base_unit` is not one of them, as
    the search can't return it then (nor when it would not estimate it)."""
    from quorvex_lab import search
    from quorvex_lab.host_table import NoDefaultTable, table_base_units

    if candidates is None:
        try:
            candidates = table_base_units()
        except NoDefaultTable:  # the paragraph is optional
            return None
    units = list(candidates)
    if base_unit not in units or not search.eligible(base_unit, initial_balance, goal, max_loss):
        return None
    found = search.replay(units, initial_balance, goal, max_loss, seed=seed,
                          sessions=sessions, threads=threads, quiet=True)
    picked = found["candidates"][units.index(base_unit)]["picked_share"]
    return {"candidates": units, "searches": found["parameters"]["searches"],
            "excess_mean": found["excess_mean"], "figure_high": found["figure_high"],
            "figure_high_share": found["figure_high_share"], "picked_share": picked}


def collect(base_unit, initial_balance, goal, max_loss, sessions, seed, goals=None,
            threads=None, quiet=False, table_max=None, currency="", today=None,
            rules="both", candidates=None):
    """Runs everything the page shows; returns it as a dict.

    Every rule set of `rules` plays the sessions ("summaries"); the page
    leads with the view of quorvex_lab.rows.views_of(), the money at the
    table of a live run when played ("lead": its key), and its plots show
    that view: "final_balance" and "largest_stake" are its ledger's arrays,
    "points" its success and profit against the goal. "summary" and
    "rules" are the first rule set's (the host's simulator when played);
    the sample curves follow the books of the leading view's rule set.
    With the host's rules played, "host_estimate" holds the host's own
    figure and, when `base_unit` is one of the table's `candidates` (the
    host's list by default), how its base-unit search's figure runs high
    ("search", from host_search())."""
    from quorvex_lab.rows import ledger_of, views_of

    goals = goals_around(goal) if goals is None else list(goals)
    played = rules_played(rules)
    first = played[0]
    lead = views_of(dict.fromkeys(played))[0]
    prefix = "table_" if lead.ledger == "table" else ""
    bar = progress.bar(len(goals) + len(played) + 1, "report", quiet, unit="step")
    try:
        results, summaries = {}, {}
        for name in played:
            results[name] = quorvex_lab.simulate_sessions(
                base_unit, initial_balance, goal, max_loss, sessions, seed, threads=threads,
                keep=True, table_max=table_max, rules=name)
            summaries[name] = quorvex_lab.summarize(results[name])
            bar.update()
        points = []
        for g in goals:
            if g == goal:  # the sessions played above
                s = summaries[lead.rules]
            else:
                s = quorvex_lab.summarize(quorvex_lab.simulate_sessions(
                    base_unit, initial_balance, g, max_loss, sessions, seed, threads=threads,
                    keep=False, table_max=table_max, rules=lead.rules))
            points.append((g, ledger_of(s, lead)))
            bar.update()
        curves = quorvex_lab.sample_curves(base_unit, initial_balance, goal, max_loss, CURVES,
                                           seed, rules=lead.rules)
        bar.update()
    finally:
        bar.close()
    today = datetime.date.today() if today is None else today
    host = (host_estimate(results["simulator"]["won"], summaries["simulator"]["success_rate"])
            if "simulator" in results else None)
    if host is not None:
        host["search"] = host_search(base_unit, initial_balance, goal, max_loss, sessions,
                                     seed, threads, candidates)
    shown = results[lead.rules]
    return {"parameters": results[first]["parameters"], "summary": summaries[first],
            "rules": first, "summaries": summaries, "lead": lead.key,
            "final_balance": shown[prefix + "final_balance"], "spins": shown["spins"],
            "largest_stake": shown[prefix + "largest_stake"], "points": points,
            "curves": curves, "host_estimate": host,
            "currency": currency, "date": today.isoformat(),
            "version": quorvex_lab.__version__}


def _term(key):
    name, text = TERMS[key]
    return f"<p class='term'><strong>{html.escape(name)}</strong>: {html.escape(text)}</p>"


def _row_table(rows, currency):
    """Rows each on a line of their own: label, value, interval."""
    body = ""
    for r in rows:
        value, span = r.shown(currency)
        body += (f"<tr><td class='name'>{html.escape(r.label)}</td><td>{html.escape(value)}</td>"
                 f"<td>{html.escape(span)}</td></tr>")
    return f"<table><tr><th>measure</th><th>value</th><th>95 % interval</th></tr>{body}</table>"


def _grid_table(rows, currency, heading):
    """Rows of a grid (ahead, percentiles), the interval under each value."""
    columns = list(dict.fromkeys(r.column for r in rows))
    cells = {(r.line, r.column): r.shown(currency) for r in rows}
    head = "".join(f"<th>{html.escape(c)}</th>" for c in columns)
    body = "".join(
        f"<tr><td class='name'>{html.escape(line)}</td>"
        + "".join(f"<td>{html.escape(cells[line, c][0])}<br><small>"
                  f"{html.escape(cells[line, c][1])}</small></td>" for c in columns) + "</tr>"
        for line in dict.fromkeys(r.line for r in rows))
    return (f"<table><tr><th>{html.escape(heading)} (95 % interval below)</th>{head}</tr>"
            f"{body}</table>")


def _rows_html(rows, currency, explained):
    """A view's rows as tables, then the terms they use that the page has
    not explained yet (`explained` gathers them)."""
    parts = []
    for group, block in formatting._blocks(rows):
        if group in formatting.GRID_HEADINGS:
            parts.append(_grid_table(block, currency, formatting.GRID_HEADINGS[group]))
        else:
            parts.append(_row_table(block, currency))
    for key in formatting.terms_used(rows):
        if key not in explained:
            explained.add(key)
            parts.append(_term(key))
    return "".join(parts)


def _image(name, fig):
    return f"<img alt='{html.escape(name)}' src='{data_uri(fig)}'>"


def _section(key, title, body):
    return f"<section id='{key}'><h2>{html.escape(title)}</h2>{body}</section>"


def _host_comparison(summary, host):
    if host is None:
        return ""
    half = 50 * (summary["success_ci"][1] - summary["success_ci"][0])
    text = (f"<p>The host's own estimate for these parameters, from 1,000 simulated runs "
            f"(Quorvex_Percentage right after random.seed(seed \u00d7 2\u00b3\u00b2)), says "
            f"<strong>{host['percent']:.1f} %</strong>. A fresh 1,000-run estimate of this one "
            f"base unit falls within \u00b1{host['band']:.1f} points of the true rate 19 times "
            f"in 20, so two such estimates can differ by up to about "
            f"\u00b1{host['band'] * math.sqrt(2):.1f} points; the Lab's "
            f"{summary['sessions']:,} sessions pin the rate within \u00b1{half:.2f} points.</p>")
    found = host.get("search")
    if found:
        units = ", ".join(formatting.number(u) for u in found["candidates"])
        text += (
            f"<p>The figure the host's base-unit search (Quorvex_Optimal_Base_Unit) returns "
            f"is not such an estimate: it is the largest of the candidates' ({units}), "
            f"selected because it looked best, so it runs high. Over {found['searches']:,} "
            f"replayed searches on this table it exceeded the truth of the unit picked by "
            f"{found['excess_mean']:+.2f} points on average, and by more than "
            f"{found['figure_high']} points in {100 * found['figure_high_share']:.1f} % of "
            f"them; this base unit was picked in {100 * found['picked_share']:.1f} %.</p>")
    return text


# The credit of a row and of one corner, in base units, that the simulator's
# rules book from level 7 on (core/progression.hpp, credit_rule); the tests
# hold them to what the engine books.
CAPPED_CREDITS = {"row": 192, "corner": 144}

WHY_VIEWS_DIFFER = (
    "All the views play the same spin results. They differ in two ways. First, the rules: "
    "the host's estimate settles each spin as its simulator does, while a live run of "
    "Quorvex_Strategy settles differently \u2014 above level 7 its credits keep doubling with "
    "every level, where the simulator's stay at "
    f"{CAPPED_CREDITS['row']} base units for a row and {CAPPED_CREDITS['corner']} for a "
    "corner; a loss on zero at levels 4 and 5 raises its stake by 2 or 4 base units instead "
    "of doubling it; and its repeat, double and addition flags decide which chips go down, "
    "and so when the session reaches its goal or its floor. Second, the ledger: the books "
    "credit a win with what the progression's credit table says it is worth at the level "
    "reached, but a table pays the chips laid, 8 to 1 on a corner and 11 to 1 on a row, "
    "with the chips back. Where more chips lie on the winning position than the credit "
    "counts (an addition laid again; under the simulator's rules, a stake doubled past "
    "level 7, whose credit no longer doubles), the table pays more "
    "than the books record; where fewer, less; and at tiny base units the chips a table "
    "takes, whole cents, are not the stakes the books count. So the books' return on stakes "
    "is not the wheel's edge, while at the table every chip loses 1/37 on average, whatever "
    "lays it.")


def _check(view, summary):
    """The table's edge beside the wheel's, as a paragraph."""
    v = ledger_of(summary, view)
    css = "warning" if v["edge_suspect"] else "check" if v["wheel_checked"] else "note"
    line = formatting.wheel_line(v, summary["sessions"])
    return f"<p class='{css}'><strong>Check:</strong> {html.escape(line[0].upper() + line[1:])}.</p>"


def _view_sections(data, explained):
    """A section per view, the leading one first with its plots."""
    summaries, currency = data["summaries"], data.get("currency", "")
    p = data["parameters"]
    rows = summary_rows(summaries, p)
    found = []
    for i, view in enumerate(views_of(summaries)):
        summary = summaries[view.rules]
        mine = [r for r in rows if r.view == view.key]
        body = f"<p>{html.escape(view.about[0].upper() + view.about[1:])}.</p>"
        body += _rows_html(mine, currency, explained)
        if view.ledger == "table":
            body += _check(view, summary)
        if view.key == "simulator_books":
            body += _host_comparison(summary, data["host_estimate"])
        if i == 1:  # right after the money, whatever the rules played
            body += (f"<p class='why'><strong>Why the views differ.</strong> "
                     f"{html.escape(WHY_VIEWS_DIFFER)}</p>")
        if i == 0:
            body += _lead_plots(data, view, summary)
        title = view.name[0].upper() + view.name[1:]
        found.append((view.key, title + (": the player's money" if i == 0 else ""), body))
    return found


def _lead_plots(data, view, summary):
    """The leading view's pictures: final balances, being ahead, the stakes."""
    where = f", {view.name}"
    v = ledger_of(summary, view)
    goal = round(data["parameters"]["goal"], 2)
    return (_image("Final balances", report_plots.final_balance_histogram(
                data["final_balance"], summary["initial_balance"], goal, summary["loss_floor"],
                data.get("currency", ""), where))
            + _image("Ahead after many sessions", report_plots.many_sessions(v["ahead"], where))
            + _image("The largest stake a session needs", report_plots.largest_stake_histogram(
                data["largest_stake"], summary["table_max"], data.get("currency", ""), where)))


def _about(data):
    p = data["parameters"]
    return (f"<p>Made on {html.escape(data['date'])} by Quorvex Lab "
            f"{html.escape(data['version'])}, seed {p['seed']}: the same seed gives the same "
            "numbers on any number of threads. Amounts are in "
            f"{html.escape(data.get('currency') or 'the table currency')}.</p>")


def _lead_view(data):
    return VIEW_BY_KEY[data.get("lead") or views_of(data["summaries"])[0].key]


def _verdicts(data):
    """The verdict by the money of the leading view and, where it is
    another one, by the books of the page's first rule set."""
    summaries, currency = data["summaries"], data.get("currency", "")
    lead = _lead_view(data)
    summary = summaries[lead.rules]
    if summary["no_bet"]:
        return formatting.verdict(summary, currency)
    said = (formatting.table_verdict(summary, currency) if lead.ledger == "table"
            else formatting.verdict(summary, currency))
    verdict = f"{lead.name}: {said}"
    books = data["summary"]
    if lead.ledger == "table":
        verdict += (f"; by the books of {rule_sets.BY_NAME[books['rules']].words}, "
                    f"{formatting.verdict(books, currency)}")
    return verdict


def render(data, title="Quorvex Lab report"):
    """The page's HTML text from what collect() returned."""
    p = data["parameters"]
    currency = data.get("currency", "")
    lead = _lead_view(data)
    summary = data["summaries"][lead.rules]
    rows = summary_rows(data["summaries"], p)
    warnings = [w for w in [formatting.max_loss_warning(p["initial_balance"], p["max_loss"])]
                if w]
    warnings += disagreements(rows, data["summaries"], p, currency)
    head = "".join(f"<p class='warning'><strong>Warning:</strong> {html.escape(w)}.</p>"
                   for w in warnings)
    head += "".join(f"<p class='note'><strong>Note:</strong> {html.escape(n)}.</p>"
                    for n in formatting.notes(summary, p))
    explained = set()
    sections = _view_sections(data, explained)
    lead_where = f", {lead.name}"
    goal = round(p["goal"], 2)
    sections += [
        ("goal", "Against the goal", _image("Against the goal", report_plots.against_goal(
            data["points"], p["goal"], currency, lead_where))),
        ("length", "Session length", _image("Session length",
                                            report_plots.spins_histogram(data["spins"]))),
        ("curves", "Sample balance curves, by the books", _image(
            "Sample balance curves", report_plots.balance_curves(
                data["curves"], summary["initial_balance"], goal, round(p["max_loss"], 2),
                currency, f", {rule_sets.BY_NAME[lead.rules].words} by the books"))),
        ("about", "About these numbers", _about(data)),
    ]
    body = "".join(_section(*s) for s in sections)
    return (
        "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
        f"<title>{html.escape(title)}</title><style>{STYLE}</style></head><body>"
        f"<h1>{html.escape(title)}</h1>"
        f"<p>{html.escape(parameters_line(p, currency))}; {html.escape(data['date'])}, "
        f"Quorvex Lab {html.escape(data['version'])}</p>"
        f"{head}<p class='verdict'><strong>Verdict:</strong> {html.escape(_verdicts(data))}.</p>"
        f"{body}</body></html>\n"
    )


def write_report(path, data, title="Quorvex Lab report"):
    """Renders the page, then writes it whole or not at all."""
    files.write_text(path, render(data, title))
