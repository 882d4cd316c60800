"""The sweep: its grid, its CSV and heat maps, and the same table on a cluster."""

import importlib
import subprocess
import sys

import numpy as np
import pytest
from frontend_env import ROOT, child_env

from quorvex_lab import cli, heatmaps, host_table, sweep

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
        assert row == pytest.approx(sweep.run_cell(cell, 100, 2000, 3), rel=1e-12)
    assert "wrote " + str(out) in capsys.readouterr().out


def test_png_writes_both_heat_maps(tmp_path, double):
    out = run(tmp_path, "--png")
    for metric in ("success", "profit"):
        picture = out.with_name(f"{out.stem}_{metric}.png")
        assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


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
