"""The HTML report: self-contained, complete, and drawn by a real browser."""

import base64
import os
import re
import shutil
import subprocess

import pytest

from quorvex_lab import cli, report

PNG = b"\x89PNG\r\n\x1a\n"


def make_report(tmp_path, sessions=3000):
    out = tmp_path / "report.html"
    assert cli.main(["report", "--base-unit", "1", "--balance", "100", "--goal", "10",
                     "--max-loss", "50", "--sessions", str(sessions), "--quiet",
                     "--out", str(out)]) == 0
    return out


def test_page_is_self_contained_with_its_three_plots(tmp_path, double, capsys):
    page = make_report(tmp_path).read_text()
    assert "wrote" in capsys.readouterr().out
    # Nothing is fetched: no scripts, no linked style, no address outside the page.
    sources = re.findall(r"<img[^>]*src='([^']*)'", page)
    rest = page.replace("<!DOCTYPE html>", "")
    for source in sources:
        rest = rest.replace(source, "")
    assert not re.search(r"<script|<link|<iframe|url\(|https?:|//|src=.data:(?!image)", rest)
    assert len(sources) == 3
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


def test_report_renders_in_headless_chromium(tmp_path, engine):
    browser = shutil.which("chromium")
    if browser is None:
        pytest.skip("Debian's chromium is not installed (tools/setup.sh installs it)")
    from matplotlib import image

    page = make_report(tmp_path, sessions=20_000)
    shot = tmp_path / "shot.png"
    # The browser isn't ours to instrument: no sanitizer runtime preloaded into it.
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    subprocess.run(
        [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         f"--user-data-dir={tmp_path / 'profile'}", f"--screenshot={shot}",
         "--window-size=1200,2400", page.as_uri()],
        capture_output=True, timeout=180, check=True, env=env)
    pixels = image.imread(shot)[..., :3]
    assert pixels.shape[:2] == (2400, 1200)
    not_white = (pixels < 0.95).any(axis=-1).mean()
    # Text and tables are grey or pale; only the plots bring strong colour.
    coloured = (pixels.max(axis=-1) - pixels.min(axis=-1) > 0.3).mean()
    assert not_white > 0.01, "the page rendered (nearly) blank"
    assert coloured > 0.002, "the page rendered without its plots"
