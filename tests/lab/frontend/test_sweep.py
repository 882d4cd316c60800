"""The sweep: its grid, its CSV and heat maps, and the same table on a cluster."""

import importlib
import json
import subprocess
import sys

import numpy as np
import pytest
from frontend_env import ROOT, child_env

import quorvex_lab
from quorvex_lab import cli, heatmaps, host_table, sweep
from quorvex_lab.estimate import primary, rules_played, table_view
from quorvex_lab.measures import MEASURES, Measure
from quorvex_lab.summary import TABLE_PERCENTILE_MEASURES

GRID = ["--base-units", "1,2", "--goals", "5,10", "--max-losses", "25,50"]


def run(tmp_path, *extra, name="sweep.csv"):
    out = tmp_path / name
    assert cli.main(["sweep", *GRID, "--sessions", "2000", "--seed", "3", "--quiet",
                     "--out", str(out), *extra]) == 0
    return out


def test_csv_has_one_row_per_cell_in_grid_order(tmp_path, double, capsys):
    out = run(tmp_path)
    rows = sweep.read_csv(out)
    assert list(rows[0]) == list(sweep.COLUMNS)
    cells = [(r["base_unit"], r["goal"], r["max_loss"]) for r in rows]
    assert cells == sweep.grid([1, 2], [5, 10], [25, 50])
    for row, cell in zip(rows, cells, strict=True):
        expected = sweep.run_cell(cell, 100, 2000, 3)
        # Columns without a value (no table maximum) come back empty.
        empty = {k for k, v in expected.items() if v is None}
        assert {k for k, v in row.items() if v is None} == empty
        # Numbers to the float's text; the rules' names and the flags exactly.
        exact = {k for k, v in expected.items() if isinstance(v, (str, bool))}
        assert {k: row[k] for k in exact} == {k: expected[k] for k in exact}
        assert ({k: v for k, v in row.items() if k not in empty | exact}
                == pytest.approx({k: v for k, v in expected.items() if k not in empty | exact},
                                 rel=1e-12))
    assert "wrote " + str(out) in capsys.readouterr().out


# The CSV's header as readers of earlier tables know it: only ever added to.
HEADER = (
    "base_unit,initial_balance,goal,max_loss,sessions,seed,success_rate,success_lo,"
    "success_hi,floor_rate,profit_mean,profit_lo,profit_hi,edge,final_balance_p5,"
    "final_balance_p50,final_balance_p95,max_drawdown_p5,max_drawdown_p50,max_drawdown_p95,"
    "spins_p5,spins_p50,spins_p95,below_opening_rate,unfinished,largest_stake_p5,"
    "largest_stake_p50,largest_stake_p95,table_max,above_table_max_rate,rules,"
    "live_success_rate,live_success_lo,live_success_hi,live_profit_mean,live_profit_lo,"
    "live_profit_hi,live_edge,table_rules,table_success_rate,table_success_lo,"
    "table_success_hi,table_profit_mean,table_profit_lo,table_profit_hi,table_staked_mean,"
    "table_edge,table_edge_lo,table_edge_hi,table_edge_suspect,table_limited_rate,"
    "table_limited_lo,table_limited_hi,table_below_opening_rate,table_beyond_limit_rate,"
    "table_below_zero_rate,table_final_balance_p5,table_final_balance_p50,"
    "table_final_balance_p95,table_max_drawdown_p5,table_max_drawdown_p50,"
    "table_max_drawdown_p95,table_largest_stake_p5,table_largest_stake_p50,"
    "table_largest_stake_p95"
)


def test_the_csv_header_keeps_its_columns_and_a_new_measure_goes_last(tmp_path, double):
    assert run(tmp_path).read_text(encoding="utf-8").splitlines()[0] == HEADER
    added = sweep.csv_columns(MEASURES + (Measure("longest_run", "longest run"),
                                          Measure("no_percentiles", "none", percentiles=False)),
                              TABLE_PERCENTILE_MEASURES + ("longest_run",))
    assert ",".join(added) == (HEADER + ",longest_run_p5,longest_run_p50,longest_run_p95"
                               ",table_longest_run_p5,table_longest_run_p50,"
                               "table_longest_run_p95")


def test_png_writes_both_heat_maps(tmp_path, double):
    out = run(tmp_path, "--png")
    for metric in ("success", "profit"):
        picture = out.with_name(f"{out.stem}_{metric}.png")
        assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_currency_with_dollar_signs_is_drawn_as_written(tmp_path, double, drawn_texts):
    run(tmp_path, "--png", "--currency", "$x^$")
    labels = [t for t in drawn_texts if "$x^$" in t.get_text()]
    assert len(labels) >= 3  # the titles and the profit map's colour bar
    assert all(not t.get_parse_math() and not t.get_usetex() for t in labels)


def test_heat_map_puts_each_cell_at_its_base_unit_and_goal():
    units, goals, losses = [0.5, 1, 2], [5, 10], [25, 50, 100]
    rows = [{"base_unit": u, "goal": g, "max_loss": m, "success_rate": u / 10 + g / 100 + m / 1e4,
             "profit_mean": -u} for u, g, m in sweep.grid(units, goals, losses)]
    rows.pop()  # a missing cell stays empty instead of shifting the others
    fig = heatmaps.heatmap(rows, "success")
    panels = [ax for ax in fig.axes if ax.images][: len(losses)]
    for panel, m in zip(panels, losses, strict=True):
        shown = np.ma.filled(panel.images[0].get_array(), np.nan)
        expected = [[100 * (u / 10 + g / 100 + m / 1e4) for g in goals] for u in units]
        if m == losses[-1]:
            expected[-1][-1] = np.nan
        np.testing.assert_allclose(shown, expected, equal_nan=True)


def stand_in_host(monkeypatch):
    """The stand-in host's Spinwright as `import Spinwright` finds it, for this test only."""
    monkeypatch.setitem(sys.modules, "Spinwright", None)  # put back afterwards
    monkeypatch.delitem(sys.modules, "Spinwright")
    monkeypatch.syspath_prepend(str(ROOT / "host"))
    return importlib.import_module("Spinwright")


def test_default_base_units_are_the_hosts_list_for_the_table(monkeypatch, double, tmp_path):
    host = stand_in_host(monkeypatch)
    assert host_table.DEFAULT_BASE_UNITS == host.DEFAULT_BASE_UNITS
    host.configure_table(host.DEFAULT_CASINO, host.DEFAULT_TABLE, base_units=(0.1, 3))
    assert cli.main(["sweep", "--goals", "5", "--max-losses", "50", "--sessions", "1000",
                     "--quiet", "--out", str(tmp_path / "s.csv")]) == 0
    assert [r["base_unit"] for r in sweep.read_csv(tmp_path / "s.csv")] == [0.1, 3]
    # Without the host beside it, the Lab falls back to the host's default list.
    monkeypatch.setitem(sys.modules, "Spinwright", None)
    assert host_table.table_base_units() == list(host.DEFAULT_BASE_UNITS)


CLUSTER_SWEEP = """
import sys
from distributed import LocalCluster
from quorvex_lab import cli

with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                  dashboard_address=None) as cluster:
    status = cli.main(sys.argv[1:] + ["--scheduler", cluster.scheduler_address])
sys.exit(status)
"""


def test_cluster_sweep_gives_the_local_table(tmp_path, engine):
    pytest.importorskip("distributed", reason="no cluster extra (dask's distributed) installed")
    local = run(tmp_path, name="local.csv")
    # The cluster lives in a child interpreter, its workers in theirs: they
    # find the Lab as we do, and leave no threads or processes behind here.
    remote = tmp_path / "remote.csv"
    child = subprocess.run(
        [sys.executable, "-c", CLUSTER_SWEEP, "sweep", *GRID, "--sessions", "2000", "--seed",
         "3", "--quiet", "--out", str(remote)],
        capture_output=True, text=True, env=child_env(), cwd=tmp_path, timeout=300)
    assert child.returncode == 0, child.stderr
    assert remote.read_text() == local.read_text()
    assert len(sweep.read_csv(remote)) == 8


def test_repeated_values_give_their_cells_once():
    assert sweep.grid([1, 2, 1.0], [5, 5], [50, 25, 50]) == [
        (1, 5, 50), (1, 5, 25), (2, 5, 50), (2, 5, 25)]


def cell(base_unit, mean, half, spins=4, sessions=10_000, goal=10, max_loss=50):
    return {"base_unit": base_unit, "goal": goal, "max_loss": max_loss, "sessions": sessions,
            "profit_mean": mean, "profit_lo": mean - half, "profit_hi": mean + half,
            "spins_p50": spins, "success_rate": 0.5, "initial_balance": 100, "seed": 0}


def test_a_cell_whose_median_session_never_bets_is_not_recommended():
    # The demo table's trap: base unit 25 loses least because it hardly plays.
    rows = [cell(1, -1.37, 0.05), cell(5, -1.22, 0.05), cell(25, -0.05, 0.3, spins=0)]
    advice = sweep.recommend(rows)
    assert advice["best"]["base_unit"] == 5
    assert [r["base_unit"] for r in advice["not_playing"]] == [25]
    lines = sweep.advice_lines(advice, "USD")
    assert lines[0] == "left out, their median session places no bet: base unit 25, goal 10, max loss 50"
    assert "base unit 25" not in "".join(lines[1:])


def test_when_every_cell_loses_it_says_so_first():
    advice = sweep.recommend([cell(1, -1.37, 0.05), cell(5, -1.22, 0.05)])
    assert advice["all_lose"]
    assert sweep.advice_lines(advice, "USD")[0] == (
        "every parameter set loses money on average; the smallest expected loss is 1.2200 USD "
        "per session: base unit 5, goal 10, max loss 50 (95 % interval -1.2700 to -1.1700)")


def test_overlapping_cells_are_named_with_the_sessions_that_would_separate_them():
    rows = [cell(1, 0.30, 0.2), cell(2, 0.20, 0.2), cell(5, 0.15, 0.1), cell(10, -0.4, 0.1)]
    advice = sweep.recommend(rows)
    assert not advice["all_lose"]
    assert [r["base_unit"] for r in advice["indistinguishable"]] == [2, 5]
    assert advice["separate_with"] == 160_000  # (0.4 / 0.1)**2 times the 10,000
    lines = sweep.advice_lines(advice)
    assert lines[0].startswith("highest expected profit per session: base unit 1, goal 10, "
                               "max loss 50 (+0.3000")
    assert lines[1] == ("indistinguishable at this session count (2 cells whose interval "
                        "overlaps it): base unit 2, goal 10, max loss 50; base unit 5, goal 10, "
                        "max loss 50")
    assert lines[2] == "about 160,000 sessions per cell would separate the top two"


@pytest.mark.parametrize("gap, told", [
    # 100 blocks with a difference of spread 1: the gap's one-sided 90 %
    # bound is 0.128 below the gap shown, and a gap above 0.164 would show
    # the runner-up lower at 95 %.
    (0.15, "about 17,000,000 sessions per cell would separate the top two at 95 % with a chance "
          "of 80 %, from their paired difference"),
    (0.1, "the blocks don't show the top two's gap clearly enough to plan how many sessions "
          "per cell would separate them"),
])
def test_the_paired_figure_plans_on_the_gaps_bound_or_says_it_cannot(gap, told):
    rng = np.random.default_rng(3)
    common = rng.normal(0, 5, 100)
    d = rng.normal(0, 1, 100)
    d = (d - d.mean()) / d.std(ddof=1) + gap  # exactly the gap and spread stated
    rows = [cell(1, -1.0 + gap, 0.5), cell(2, -1.0, 0.5)]
    advice = sweep.recommend(rows, "profit", [common + d, common])
    assert advice["runner_up"] is rows[1]
    assert told in sweep.advice_lines(advice)


def test_a_clear_best_needs_no_more_sessions():
    advice = sweep.recommend([cell(1, -1.0, 0.05), cell(2, -1.5, 0.05)])
    assert advice["indistinguishable"] == [] and advice["separate_with"] is None
    assert len(sweep.advice_lines(advice)) == 1
    # the text wraps each sentence, its later lines indented
    advice = sweep.recommend([cell(u, -1.0 - u / 1000, 0.5) for u in range(1, 9)])
    sentences = sweep.advice_lines(advice)
    text = sweep.advice_text(advice, width=60).splitlines()
    assert max(map(len, text)) <= 60 and len(text) > len(sentences)
    assert sum(not line.startswith("  ") for line in text) == len(sentences)
    assert " ".join(line.strip() for line in text) == " ".join(sentences)


def test_profit_map_keeps_gains_and_losses_apart_and_success_has_a_fixed_scale():
    rows = [cell(u, m, 0.1) | {"success_rate": s} for u, m, s in
            [(1, -0.01, 0.2), (2, 0.01, 0.4), (5, -3.0, 0.6)]]
    best = sweep.recommend(rows)["best"]
    profit = heatmaps.heatmap(rows, "profit", "USD", best)
    image = [ax for ax in profit.axes if ax.images][0].images[0]
    loss, gain = (np.array(image.cmap(image.norm(v))[:3]) for v in (-0.01, 0.01))
    assert loss[0] > loss[1] and gain[1] > gain[0]  # reddish against greenish
    assert image.norm(0.0) == pytest.approx(0.5)
    title = profit._suptitle.get_text()
    for part in ("USD", "10,000 sessions per cell", "balance 100", "seed 0"):
        assert part in title
    panel = [ax for ax in profit.axes if ax.images][0]
    marks = [p for p in panel.patches if p.get_edgecolor()[:3] == (0, 0, 0)]
    assert [(m.get_x(), m.get_y()) for m in marks] == [(-0.5, 0.5)]  # base unit 2, goal 10
    success = heatmaps.heatmap(rows, "success", "USD", best)
    image = [ax for ax in success.axes if ax.images][0].images[0]
    assert image.get_clim() == (0.0, 100.0)


def money_row(books, table, spins=5):
    """A row whose books and table disagree on which cell loses least."""
    return {"base_unit": books, "goal": 10, "max_loss": 50, "sessions": 1000,
            "spins_p50": spins, "table_rules": "live",
            "profit_mean": -books, "profit_lo": -books - 0.1, "profit_hi": -books + 0.1,
            "table_profit_mean": -table, "table_profit_lo": -table - 0.1,
            "table_profit_hi": -table + 0.1}


def test_the_advice_ranks_by_the_money_it_is_told():
    rows = [money_row(1, 3), money_row(2, 1), money_row(3, 2)]
    assert sweep.recommend(rows)["best"] is rows[0]
    advice = sweep.recommend(rows, "table_profit")
    assert advice["best"] is rows[1] and advice["by"] == "table_profit"
    assert advice["indistinguishable"] == []
    lines = sweep.advice_lines(advice, "USD")
    assert lines[0].startswith("ranked by the money at the table of a live run")
    assert lines[1].startswith("every parameter set loses money on average at the table; the "
                               "smallest expected loss is 1.0000 USD per session: base unit 2")
    with pytest.raises(ValueError, match="money"):
        sweep.recommend(rows, "edge")


@pytest.mark.parametrize("rules, money, table_rules", [
    ("simulator", "profit", "simulator"), ("live", "table_profit", "live"),
    ("both", "table_profit", "live"),
])
def test_rules_fill_the_new_columns_and_pick_the_money(tmp_path, double, rules, money,
                                                       table_rules):
    rows = sweep.read_csv(run(tmp_path, "--rules", rules))
    assert sweep.money_for(rules) == money
    for row in rows:
        assert row["rules"] == rules and row["table_rules"] == table_rules
        live = [row[k] for k in sweep.COLUMNS if k.startswith("live_")]
        assert (None in live) is (rules == "simulator")
        assert row["table_edge_suspect"] is False
        if rules == "live":  # the books are the live run's
            assert row["live_success_rate"] == row["success_rate"]


def test_cells_of_too_few_sessions_leave_the_wheel_check_empty(tmp_path, double):
    """Neither passed nor failed: the check needs more sessions than these."""
    out = tmp_path / "few.csv"
    assert cli.main(["sweep", *GRID, "--sessions", "500", "--quiet", "--out", str(out)]) == 0
    assert [r["table_edge_suspect"] for r in sweep.read_csv(out)] == [None] * 8


def summaries_of(cell, rules, table_max, sessions=2000, seed=3):
    """{rules: summary} of one cell played as the sweep plays it, straight
    from the engine."""
    base_unit, goal, max_loss = cell
    return {name: quorvex_lab.summarize(quorvex_lab.simulate_sessions(
        base_unit, 100, goal, max_loss, sessions, seed, keep=False, table_max=table_max,
        rules=name)) for name in rules_played(rules)}


def view_headings(view):
    return [f"{view} success %", f"{view} +-", f"{view} profit", f"{view} 95 % interval"]


def headings_of(header, expected):
    """The headings of a text table's header line, read as `expected`
    names them: the first that do not match and what is left, if any."""
    found, rest = [], header
    for heading in expected:
        rest = rest.lstrip()
        if not rest.startswith(heading):
            break
        found.append(heading)
        rest = rest[len(heading):]
    return found, rest.strip()


def text_column(lines, heading):
    """The values of the text table's column `heading`, one word each: the
    columns are right aligned under their headings."""
    end = lines[2].index(heading) + len(heading)
    return [line[:end].split()[-1] for line in lines[3:]]


@pytest.mark.parametrize("table_max", [None, 12])
@pytest.mark.parametrize("rules", ["simulator", "live", "both"])
def test_the_text_table_leads_with_the_money_at_the_table(tmp_path, capsys, engine, rules,
                                                          table_max):
    extra = ["--rules", rules] + ([] if table_max is None else ["--table-max", str(table_max)])
    rows = sweep.read_csv(run(tmp_path, *extra))
    out = capsys.readouterr().out.splitlines()
    table = out[: 3 + len(rows)]
    expected = ["base unit", "goal", "max loss", *view_headings("table"),
                *([] if table_max is None else ["table stopped %"]), *view_headings("books"),
                *(["live books success %"] if rules == "both" else [])]
    assert headings_of(table[2], expected) == (expected, "")
    who = "the simulator's stakes" if rules == "simulator" else "a live run"
    assert table[1].startswith(f"table: the money at the table of {who} ")
    books = ("a live run by its own books" if rules == "live"
             else "the host's estimate (simulator rules), by the books")
    assert f"; books: {books}" in table[1]
    shown = {h: text_column(table, h) for h in expected[3:] if "interval" not in h}
    figures = {h: [] for h in shown}
    limited = []
    for row in rows:
        summaries = summaries_of((row["base_unit"], row["goal"], row["max_loss"]), rules,
                                 table_max)
        _, viewed = table_view(summaries)
        want = {"table stopped %": f"{100 * viewed['table_limited']['rate']:.2f}"}
        for view, figure in (("table", viewed["table"]), ("books", primary(summaries))):
            lo, hi = figure["success_ci"]
            want |= {f"{view} success %": f"{100 * figure['success_rate']:.2f}",
                     f"{view} +-": f"{50 * (hi - lo):.2f}",
                     f"{view} profit": f"{figure['profit_mean']:+.4f}"}
        if "live" in summaries:
            want["live books success %"] = f"{100 * summaries['live']['success_rate']:.2f}"
        for h in figures:
            figures[h].append(want[h])
        # the rule set ranked is the table view's (with simulator rules, the books' too)
        limited.append(viewed["table_limited"]["rate"])
    assert shown == figures
    # The advice ranks with the maximum applied and names the best's stopped share.
    advice = " ".join(line.strip() for line in out[3 + len(rows):])
    if table_max is None:
        assert "table limit" not in advice and "table maximum" not in advice
    else:
        best = sweep.recommend(rows, sweep.money_for(rules))["best"]
        rate = limited[rows.index(best)]
        assert max(limited) > 0  # the maximum stops some sessions
        assert f"ranked with the table maximum {table_max} USD applied" in advice
        assert f"stopped by the table limit in {100 * rate:.1f} % of sessions" in advice


@pytest.mark.parametrize("table_max", [None, 20])
@pytest.mark.parametrize("rules", ["simulator", "live", "both"])
def test_the_csv_holds_the_table_views_own_figures(tmp_path, double, rules, table_max):
    extra = ["--rules", rules] + ([] if table_max is None else ["--table-max", str(table_max)])
    rows = sweep.read_csv(run(tmp_path, *extra))
    for row in (rows[0], rows[-1]):
        summaries = summaries_of((row["base_unit"], row["goal"], row["max_loss"]), rules,
                                 table_max)
        table_rules, viewed = table_view(summaries)
        table = viewed["table"]
        limited = viewed["table_limited"]
        expected = {
            "table_rules": table_rules,
            "table_limited_rate": None if table_max is None else limited["rate"],
            "table_limited_lo": None if table_max is None else limited["ci"][0],
            "table_limited_hi": None if table_max is None else limited["ci"][1],
            "table_below_opening_rate": table["below_opening_rate"],
            "table_beyond_limit_rate": table["beyond_limit"]["rate"],
            "table_below_zero_rate": table["below_zero"]["rate"],
            # every rule set played met the maximum: the books' first too
            "above_table_max_rate": (None if table_max is None
                                     else primary(summaries)["above_table_max"]["rate"]),
        }
        for m in TABLE_PERCENTILE_MEASURES:
            for q in sweep.SWEEP_PERCENTS:
                expected[f"table_{m}_p{q}"] = table["percentiles"][m][q]
        assert {k: row[k] for k in expected} == expected
    if table_max is not None:
        assert any(r["table_limited_rate"] for r in rows)  # the maximum stops some


def test_the_json_rows_hold_every_column_and_the_advice_the_stopped_share(tmp_path, capsys,
                                                                          double):
    run(tmp_path, "--json", "--table-max", "20")
    printed = json.loads(capsys.readouterr().out)
    assert all(set(row) == set(sweep.COLUMNS) for row in printed["rows"])
    advice = printed["recommendation"]
    assert advice["table_max"] == 20
    assert advice["table_limited"] == advice["best"]["table_limited_rate"] > 0


@pytest.mark.parametrize("money, column, rate", [
    ("profit", "above_table_max_rate", 0.1), ("table_profit", "table_limited_rate", 0.3)])
def test_the_advice_names_the_stopped_share_of_the_rule_set_it_ranks(money, column, rate):
    rows = [money_row(1, 1) | {"table_max": 10, "above_table_max_rate": 0.1,
                               "table_limited_rate": 0.3}]
    advice = sweep.recommend(rows, money)
    assert advice["table_limited"] == rate == rows[0][column]
    lines = sweep.advice_lines(advice, "USD")
    assert ("ranked with the table maximum 10 USD applied: a session whose next spin needs "
            "more chips stops there, before laying them") in lines
    assert lines[-1].endswith(f"; stopped by the table limit in {100 * rate:.1f} % of sessions")
    # Without a maximum there is no share to name.
    plain = sweep.recommend([money_row(1, 1) | {"table_max": None}], money)
    assert plain["table_limited"] is None
    assert not any("table limit" in line for line in sweep.advice_lines(plain))


@pytest.mark.parametrize("money, column", [
    ("profit", "success_rate"), ("table_profit", "table_success_rate")])
def test_the_success_map_shows_the_success_of_the_money_ranked(money, column):
    rows = [cell(u, -1.0, 0.1) | {"success_rate": u / 10, "table_success_rate": u / 20}
            for u in (1, 2)]
    fig = heatmaps.heatmap(rows, "success", money=money)
    shown = [ax for ax in fig.axes if ax.images][0].images[0].get_array()
    np.testing.assert_allclose(np.ma.filled(shown, np.nan).ravel(),
                               [100 * r[column] for r in rows])
