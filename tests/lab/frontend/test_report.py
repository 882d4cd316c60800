"""The HTML report: self-contained, complete, and drawn by a real browser."""

import base64
import os
import re
import shutil
import subprocess
from html.parser import HTMLParser

import numpy as np
import pytest

from quorvex_lab import cli, report

PNG = b"\x89PNG\r\n\x1a\n"
# The pictures of the page, in its order.
PLOTS = ("Final balances", "Ahead after many sessions", "The largest stake a session needs",
         "Against the goal", "Session length", "Sample balance curves")


def make_report(tmp_path, sessions=3000, base_unit=1, extra=()):
    out = tmp_path / "report.html"
    assert cli.main(["report", "--base-unit", str(base_unit), "--balance", "100", "--goal",
                     "10", "--max-loss", "50", "--sessions", str(sessions), "--quiet",
                     "--out", str(out), *extra]) == 0
    return out


def test_page_is_self_contained_with_its_plots(tmp_path, double, capsys):
    page = make_report(tmp_path).read_text()
    assert "wrote" in capsys.readouterr().out
    # Nothing is fetched: no scripts, no linked style, no address outside the page.
    sources = re.findall(r"<img[^>]*src='([^']*)'", page)
    rest = page.replace("<!DOCTYPE html>", "")
    for source in sources:
        rest = rest.replace(source, "")
    assert not re.search(r"<script|<link|<iframe|url\(|https?:|//|src=.data:(?!image)", rest)
    assert len(sources) == len(PLOTS)
    for source in sources:
        prefix = "data:image/png;base64,"
        assert source.startswith(prefix)
        assert base64.b64decode(source[len(prefix):])[:8] == PNG
    summary = double.summarize(double.simulate_sessions(1, 100, 10, 50, 3000, 0))
    assert f"{100 * summary['success_rate']:.2f} %" in page
    assert f"{summary['profit_mean']:+.4f}" in page


@pytest.mark.parametrize("goal, goals", [
    (10, [2.5, 5, 10, 15, 20, 30, 40]),
    (1, [0.25, 0.5, 1, 1.5, 2, 3, 4]),
    (0.02, [0.01, 0.02, 0.03, 0.04, 0.06, 0.08]),
])
def test_goals_around_the_goal_are_positive_and_whole_where_they_can_be(goal, goals):
    found = report.goals_around(goal)
    assert found == goals
    assert all(type(g) is int for g in found if g == int(g))


# What each section of the page must say, as a browser shows its text.
SECTIONS = {
    "live_table": ("A live run, at the table: the player's money",
                   "The money a player holds when the host plays",
                   "ends with the target 110 or more at the table", "profit per session at the table",
                   "ends below the opening balance at the table", "the table's edge",
                   "loses at least 25 % of the loss limit (12.50) at the table",
                   "loses at least 80 % of the loss limit (40) at the table",
                   "ends beyond the loss limit at the table", "stopped by the table limit",
                   "chance of being ahead at the table", "final balance at the table",
                   "max drawdown at the table", "largest stake at the table",
                   "beside the wheel's -2.703 %", "as it must be, since every chip laid before a "
                   "spin loses 1/37 on average", "Loss limit and loss floor:",
                   "Stopped by the table limit:", "Ahead after n sessions:", "Max drawdown:",
                   "Largest stake:"),
    "simulator_books": ("The host's estimate, by the books", "reaches the goal by the books",
                        "profit per session by the books", "booked return on stakes",
                        "Booked return on stakes: the profit the strategy books",
                        "The host's own estimate for these parameters, from 1,000 simulated "
                        "runs", "Why the views differ.", "above level 7 its credits keep "
                        "doubling", "8 to 1 on a corner and 11 to 1 on a row"),
    "live_books": ("A live run, by the books", "reaches the goal by the books",
                   "chance of being ahead by the books"),
    "simulator_table": ("The simulator's stakes, at the table",
                        "ends with the target 110 or more at the table",
                        "beside the wheel's -2.703 %"),
    "goal": ("Against the goal",),
    "length": ("Session length",),
    "curves": ("Sample balance curves, by the books",),
    "about": ("About these numbers", "by Quorvex Lab 1.0.0, seed 0", "Amounts are in USD"),
}


class SectionText(HTMLParser):
    """The text of each <section id=...> of a page, and its pictures' names."""

    def __init__(self):
        super().__init__()
        self.text, self.pictures, self.current = {}, {}, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "section":
            self.current = attrs["id"]
            self.text[self.current], self.pictures[self.current] = "", []
        elif tag == "img" and self.current:
            self.pictures[self.current].append(attrs["alt"])

    def handle_endtag(self, tag):
        if tag == "section":
            self.current = None

    def handle_data(self, data):
        if self.current:
            self.text[self.current] += data


def chromium(tmp_path, *arguments):
    browser = shutil.which("chromium")
    if browser is None:
        pytest.skip("Debian's chromium is not installed (tools/setup.sh installs it)")
    # The browser isn't ours to instrument: no sanitizer runtime preloaded into it.
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    return subprocess.run(
        [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         f"--user-data-dir={tmp_path / 'profile'}", *arguments],
        capture_output=True, text=True, timeout=180, check=True, env=env)


def test_report_renders_in_headless_chromium(tmp_path, engine):
    from matplotlib import image

    page = make_report(tmp_path, sessions=20_000, extra=["--table-max", "25"])
    shot = tmp_path / "shot.png"
    chromium(tmp_path, f"--screenshot={shot}", "--window-size=1200,7000", page.as_uri())
    pixels = image.imread(shot)[..., :3]
    assert pixels.shape[:2] == (7000, 1200)
    not_white = (pixels < 0.95).any(axis=-1).mean()
    # Text and tables are grey or pale; only the plots bring strong colour.
    strong = pixels.max(axis=-1) - pixels.min(axis=-1) > 0.3
    assert not_white > 0.01, "the page rendered (nearly) blank"
    assert strong.mean() > 0.002, "the page rendered without its plots"
    # Each plot is a band of coloured rows, apart from the next by text.
    rows = np.flatnonzero(strong.any(axis=1))
    bands = 1 + int((np.diff(rows) > 40).sum()) if rows.size else 0
    assert bands >= len(PLOTS), f"{bands} coloured bands for {len(PLOTS)} plots"

    # The text of each section as the browser has it after loading the page.
    dom = chromium(tmp_path, "--dump-dom", page.as_uri()).stdout
    sections = SectionText()
    sections.feed(dom)
    assert list(sections.text) == list(SECTIONS)
    for key, phrases in SECTIONS.items():
        text = " ".join(sections.text[key].split())
        for phrase in phrases:
            assert phrase in text, (key, phrase)
    assert [alt for key in sections.pictures for alt in sections.pictures[key]] == list(PLOTS)


def test_a_goal_without_a_single_win_is_drawn(tmp_path, engine):
    # Base unit 60 against a loss limit of 50: no session bets, no goal is won.
    # At 1000 sessions the Wilson lower bound of no win once came out above 0.
    page = make_report(tmp_path, sessions=1000, base_unit=60).read_text()
    assert "no session can bet" in page
    assert page.count("data:image/png;base64,") == len(PLOTS)


@pytest.mark.parametrize("sessions, withheld", [(1, "5 %, 25 %, 50 %, 75 % and 95 %"),
                                                 (20, "5 % and 95 %")])
def test_intervals_too_few_sessions_can_give_are_withheld_on_the_page(tmp_path, double,
                                                                      sessions, withheld):
    page = make_report(tmp_path, sessions=sessions).read_text()
    assert "nan" not in re.sub(r"data:image/png;base64,[^']*", "", page).lower()
    assert (f"<strong>Note:</strong> no 95 % interval for the {withheld} percentiles from "
            f"{sessions} session") in page
    cells = re.findall(r"<td>[^<]*<br><small>([^<]*)</small></td>", page)
    # withheld in each of 4 measures of each of 4 views
    assert cells.count("none") == {1: 5, 20: 2}[sessions] * 4 * 4
    if sessions == 1:
        assert "none from a single session" in page


def test_a_loss_limit_above_the_balance_is_warned_about_on_the_page(tmp_path, double):
    page = make_report(tmp_path, extra=["--max-loss", "150"]).read_text()
    assert "<strong>Warning:</strong> the loss limit 150 is above the opening balance 100" in page


def views_text(page):
    """The text of the views' sections."""
    sections = SectionText()
    sections.feed(page)
    return " ".join(" ".join(sections.text[k].split()) for k in sections.text
                    if k.endswith(("_books", "_table")))


@pytest.mark.parametrize("rules, shown, hidden", [
    ("simulator", ["The simulator's stakes, at the table: the player's money",
                   "The host's estimate, by the books"],
     ["A live run, by the books", "A live run, at the table"]),
    ("live", ["A live run, at the table: the player's money", "A live run, by the books"],
     ["The host's estimate, by the books", "The simulator's stakes, at the table"]),
])
def test_the_views_are_those_of_the_rules_played(tmp_path, double, rules, shown, hidden):
    page = make_report(tmp_path, extra=["--rules", rules]).read_text()
    text = views_text(page)
    for phrase in shown:
        assert phrase in text, phrase
    for phrase in hidden:
        assert phrase not in text, phrase
    assert "Why the views differ." in text
    # The host's estimate is the simulator's: without it, no comparison.
    assert ("The host's own estimate for these parameters" in page) is (rules == "simulator")


def test_the_page_flags_a_table_edge_far_from_the_wheels(tmp_path, double):
    data = report.collect(1, 100, 10, 50, 3000, 0, goals=[10], quiet=True)
    live = data["summaries"]["live"]
    live["table"] = {**live["table"], "edge": -0.05, "edge_ci": (-0.052, -0.048),
                     "edge_suspect": True}
    page = report.render(data)
    text = views_text(page)
    assert ("Warning: the table's edge -5.000 % (95 % interval -5.200 to -4.800 %) beside the "
            "wheel's -2.703 % is far outside what chance allows") in text
    lead = page[page.index("<section id='live_table'>"):page.index("<section id='simulator_")]
    assert "<p class='warning'><strong>Check:</strong> Warning: the table&#x27;s edge" in lead


class Tags(HTMLParser):
    """The elements of a page, in their order."""

    def __init__(self):
        super().__init__()
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)


def tags(page):
    found = Tags()
    found.feed(page)
    return found.tags


HOSTILE = "<script>alert(1)</script><b onclick='x'>"


def test_the_currency_reaches_the_page_as_text(tmp_path, double):
    (tmp_path / "usd").mkdir()
    (tmp_path / "hostile").mkdir()
    plain = make_report(tmp_path / "usd", extra=["--currency", "USD"]).read_text()
    page = make_report(tmp_path / "hostile", extra=["--currency", HOSTILE]).read_text()
    # The very elements of a page in dollars: none came from the currency.
    assert tags(page) == tags(plain) and "script" not in tags(page)
    sections = SectionText()
    sections.feed(page)
    assert f"Amounts are in {HOSTILE}." in sections.text["about"]
    assert HOSTILE in sections.text["live_table"] and HOSTILE in sections.text["simulator_books"]


# "$x^$" failed as a formula after every session was played; "$\alpha$"
# was drawn as a Greek letter.
@pytest.mark.parametrize("currency", ["$x^$", "$\\alpha$"])
def test_a_currency_with_dollar_signs_is_drawn_as_written(currency, tmp_path, double,
                                                           drawn_texts):
    page = make_report(tmp_path, extra=["--currency", currency]).read_text()
    assert page.count("data:image/png;base64,") == len(PLOTS)
    labels = [t for t in drawn_texts if currency in t.get_text()]
    assert len(labels) >= 6  # the money axes of the plots
    assert all(not t.get_parse_math() and not t.get_usetex() for t in labels)


def test_a_page_of_too_few_sessions_claims_no_wheel_check(tmp_path, engine):
    page = make_report(tmp_path, sessions=1).read_text()
    text = views_text(page)
    assert "as it must be" not in text and "far outside" not in text
    assert text.count("not checked against it with 1 session, the check needs at least 1,000") == 2
    assert page.count("<p class='note'><strong>Check:</strong>") == 2


@pytest.mark.parametrize("base_unit, candidates, selected", [
    (1, (0.5, 1, 2), True),
    (1, (0.5, 2), False),  # not a candidate: the search can't return it
    (1, (0.5, 1, 60), True),  # 60 is above the loss limit: never estimated
])
def test_the_host_figure_is_told_for_what_it_is(engine, base_unit, candidates, selected):
    from quorvex_lab import search

    data = report.collect(base_unit, 100, 10, 50, 3000, 0, goals=[10], quiet=True,
                          rules="simulator", candidates=candidates)
    text = " ".join(views_text(report.render(data)).split())
    band = data["host_estimate"]["band"]
    assert "from one call to the next" not in text
    assert (f"A fresh 1,000-run estimate of this one base unit falls within \u00b1{band:.1f} "
            "points of the true rate 19 times in 20") in text
    assert ("selected because it looked best" in text) is selected
    if selected:
        found = search.replay(candidates, 100, 10, 50, seed=0, sessions=3000, quiet=True)
        share = found["candidates"][candidates.index(base_unit)]["picked_share"]
        assert (f"exceeded the truth of the unit picked by {found['excess_mean']:+.2f} points "
                f"on average, and by more than 3 points in "
                f"{100 * found['figure_high_share']:.1f} % of them; this base unit was picked "
                f"in {100 * share:.1f} %") in text


class _ScriptEnd(Exception):
    pass


def _reference_trace(script):
    """The reference model's snapshots over `script`, limits out of reach."""
    import reference_model

    draws = iter(script)

    def randint(a, b):
        try:
            return next(draws)
        except StopIteration:
            raise _ScriptEnd from None

    run = reference_model.SimulatedRun(1, 10**6, 10**8, 10**6, randint=randint)
    with pytest.raises(_ScriptEnd):
        run.play()
    return run.progression.trace


# Scripts whose last spin wins on the row alone, or on one corner alone, at
# level 8, where the simulator's credits no longer double.
@pytest.mark.parametrize("credited, script", [
    ("row", [25, 36, 13, 16, 29, 12, 24, 0, 34]),
    ("corner", [28, 33, 23, 25, 14, 0, 13, 16, 23, 9, 29, 34, 12]),
])
def test_the_quoted_capped_credits_are_what_the_engine_books(engine, credited, script):
    trace = _reference_trace(script)
    before, won = trace[-2], trace[-1]
    assert before["level"] == 8 and won["kind"] == "partial"
    other = "corner" if credited == "row" else "row"
    assert won[f"{credited}_credit"] is not None and won[f"{other}_credit"] is None
    paid = before["balance"] - before["bet_amount"]
    # a loss floor the last win's balance leaves the next stake short of,
    # above none of the earlier balances less their stakes
    floor = won["balance"] - won["bet_amount"] + 1
    assert all(s["balance"] - s["bet_amount"] >= floor for s in trace[:-1])
    one = engine._engine._play_results(1, 10**6, 10**8, 10**6 - floor, script, rules="simulator")
    assert one["spins"] == len(script) - 1
    assert one["final_balance"] - paid == report.CAPPED_CREDITS[credited]


def test_a_host_without_a_default_table_leaves_out_the_search_paragraph(monkeypatch, engine):
    import sys
    import types

    host = types.ModuleType("Spinwright")  # lists base units, names no default table
    host.get_base_units = lambda casino, table, currency: [0.5, 1, 2]
    monkeypatch.setitem(sys.modules, "Spinwright", host)
    data = report.collect(1, 100, 10, 50, 3000, 0, goals=[10], quiet=True, rules="simulator")
    text = " ".join(views_text(report.render(data)).split())
    assert data["host_estimate"] is not None
    assert "selected because it looked best" not in text
    assert "A fresh 1,000-run estimate of this one base unit" in text
