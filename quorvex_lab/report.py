"""One self-contained HTML page: the summary and its plots, nothing fetched.

Every picture is embedded as a base64 PNG and the style is inline, so the
file can be mailed or opened offline as it is.
"""

import html

import quorvex_lab
from quorvex_lab import progress, report_plots
from quorvex_lab.estimate import verdict
from quorvex_lab.figures import data_uri
from quorvex_lab.formatting import PERCENTILE_ROWS, number, parameters_line

GOAL_FACTORS = (0.25, 0.5, 1, 1.5, 2, 3, 4)
CURVES = 20

STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; background: #fff; }
table { border-collapse: collapse; margin: 1em 0; }
td, th { border: 1px solid #bbb; padding: 0.3em 0.7em; text-align: right; }
th { background: #eef; }
td.name { text-align: left; }
img { display: block; margin: 1em 0; max-width: 100%; }
"""


def goals_around(goal):
    """Goals for the against-the-goal plot: fractions and multiples of `goal`."""
    goals = sorted({round(goal * f, 2) for f in GOAL_FACTORS} - {0})
    return [int(g) if float(g).is_integer() else g for g in goals]


def collect(base_unit, initial_balance, goal, max_loss, sessions, seed, goals=None,
            threads=None, quiet=False):
    """Runs everything the page shows; returns it as a dict."""
    goals = goals_around(goal) if goals is None else list(goals)
    bar = progress.bar(len(goals) + 2, "report", quiet, unit="step")
    try:
        result = quorvex_lab.simulate_sessions(base_unit, initial_balance, goal, max_loss,
                                               sessions, seed, threads=threads, keep=True)
        summary = quorvex_lab.summarize(result)
        bar.update()
        points = []
        for g in goals:
            if g == goal:  # the sessions played above
                points.append((g, summary))
            else:
                r = quorvex_lab.simulate_sessions(base_unit, initial_balance, g, max_loss,
                                                  sessions, seed, threads=threads, keep=False)
                points.append((g, quorvex_lab.summarize(r)))
            bar.update()
        curves = quorvex_lab.sample_curves(base_unit, initial_balance, goal, max_loss,
                                           CURVES, seed)
        bar.update()
    finally:
        bar.close()
    return {"parameters": result["parameters"], "summary": summary,
            "final_balance": result["final_balance"], "points": points, "curves": curves}


def _summary_table(summary):
    lo, hi = summary["success_ci"]
    plo, phi = summary["profit_ci"]
    rows = [
        ("success rate", f"{100 * summary['success_rate']:.2f} %",
         f"{100 * lo:.2f} to {100 * hi:.2f} %"),
        ("ends short of the goal", f"{100 * (1 - summary['success_rate']):.2f} %",
         f"{100 * (1 - hi):.2f} to {100 * (1 - lo):.2f} %"),
        ("ends exactly at the loss floor", f"{100 * summary['floor_rate']:.2f} %", ""),
        ("expected profit per session", f"{summary['profit_mean']:+.4f}",
         f"{plo:+.4f} to {phi:+.4f}"),
        ("realized edge (profit / staked)", f"{100 * summary['edge']:+.3f} %",
         f"table: {100 * summary['table_edge']:+.3f} %"),
    ]
    body = "".join(f"<tr><td class='name'>{html.escape(n)}</td><td>{v}</td><td>{i}</td></tr>"
                   for n, v, i in rows)
    return ("<table><tr><th>measure</th><th>value</th><th>95 % interval</th></tr>"
            f"{body}</table>")


def _percentile_table(percentiles):
    keys = sorted(next(iter(percentiles.values())))
    head = "".join(f"<th>{k} %</th>" for k in keys)
    body = "".join(
        f"<tr><td class='name'>{label}</td>"
        + "".join(f"<td>{number(percentiles[name][k])}</td>" for k in keys) + "</tr>"
        for name, label in PERCENTILE_ROWS)
    return f"<table><tr><th>percentile</th>{head}</tr>{body}</table>"


def render(data, title="Quorvex Lab report"):
    """The page's HTML text from what collect() returned."""
    p, summary = data["parameters"], data["summary"]
    figures = [
        ("Final balances", report_plots.final_balance_histogram(
            data["final_balance"], p["initial_balance"])),
        ("Against the goal", report_plots.against_goal(data["points"])),
        ("Sample balance curves", report_plots.balance_curves(
            data["curves"], p["initial_balance"], p["goal"], p["max_loss"])),
    ]
    images = "".join(f"<h2>{html.escape(name)}</h2><img alt='{html.escape(name)}' "
                     f"src='{data_uri(fig)}'>" for name, fig in figures)
    return (
        "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
        f"<title>{html.escape(title)}</title><style>{STYLE}</style></head><body>"
        f"<h1>{html.escape(title)}</h1>"
        f"<p>{html.escape(parameters_line(p))}</p>"
        f"<p><strong>Verdict:</strong> {html.escape(verdict(summary))}.</p>"
        f"{_summary_table(summary)}{_percentile_table(summary['percentiles'])}"
        f"{images}</body></html>\n"
    )


def write_report(path, data, title="Quorvex Lab report"):
    with open(path, "w", encoding="utf-8") as f:
        f.write(render(data, title))
