"""The balance chart, headless and as a window under Xvfb."""

import os
import select
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import Trendpane
from matplotlib.image import imsave

HOST_DIR = Path(Trendpane.__file__).resolve().parent
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(autouse=True)
def no_run_limits(monkeypatch):
    monkeypatch.setattr(Trendpane, "_run_limits", {"goal": None, "max_loss": None})


def chart(icon_path="missing-icon.png", **limits):
    return Trendpane.TrendpaneChart("Quorvex live", "Balance", icon_path, 1000, **limits)


def lines(c):
    return {line.get_label(): (list(line.get_xdata()), list(line.get_ydata()))
            for line in c.axes.get_lines() if line.get_gid() != Trendpane.REFERENCE}


def references(c):
    """The chart's own horizontal lines: {label: balance}."""
    return {line.get_label(): line.get_ydata()[0]
            for line in c.axes.get_lines() if line.get_gid() == Trendpane.REFERENCE}


def assert_png(path):
    data = path.read_bytes()
    assert data.startswith(PNG_SIGNATURE) and len(data) > 1000


class TestHeadless:
    def test_run_writes_the_balance_curve_to_the_configured_png(self, tmp_path, monkeypatch):
        target = tmp_path / "charts" / "balance.png"
        monkeypatch.setenv("TRENDPANE_PNG", str(target))
        c = chart()
        assert not c.has_window
        c.update_graph("Balance", [0, 1, 2], [1000, 998.6, 1012.2], 1.4)
        c.keep_alive()  # nothing to service, must just return
        assert c.run() == target == c.png_path
        assert_png(target)

    def test_default_png_is_in_the_working_folder(self, tmp_path):
        assert chart().run() == tmp_path / Trendpane.DEFAULT_PNG
        assert_png(tmp_path / Trendpane.DEFAULT_PNG)

    def test_update_replaces_the_series_and_shows_the_bet(self):
        c = chart()
        assert lines(c) == {"Balance": ([0], [1000])}
        xs, ys = [0, 1, 2], [1000, 990, 1030]
        c.update_graph("Balance", xs, ys, 2.5)
        xs.append(3)  # the chart keeps its own copy
        c.update_graph("Other", (0, 1), (1000, 1001), 0.2)
        assert c.series == {"Balance": ([0, 1, 2], [1000, 990, 1030]),
                            "Other": ([0, 1], [1000, 1001])}
        assert lines(c) == c.series
        assert c.bet_amount == 0.2 and "current bet 0.20" in c.axes.get_title()

    @pytest.mark.parametrize("xs", [[0, 1, 2], [0, 1], list(range(8)), list(range(400))])
    def test_spins_are_marked_in_whole_steps(self, xs):
        c = chart()
        c.update_graph("Balance", xs, [1000 + x for x in xs], 1)
        c.figure.canvas.draw()
        ticks = [t for t in c.axes.get_xticks() if xs[0] <= t <= xs[-1]]
        assert len(ticks) >= 2 and all(t == int(t) for t in ticks)

    def test_the_title_follows_the_run_to_its_final_balance(self, tmp_path, monkeypatch):
        monkeypatch.setenv("TRENDPANE_PNG", str(tmp_path / "b.png"))
        c = chart()
        assert c.axes.get_title() == "Balance  |  opening balance 1,000.00"
        c.update_graph("Balance", [0, 1], [1000, 995], 5)
        assert c.axes.get_title() == "Balance  |  current bet 5.00"
        # The close: the last point with no bet, then the window takes over.
        c.update_graph("Balance", [0, 1, 2], [1000, 995, 1018], 0)
        assert c.axes.get_title() == "Balance  |  balance 1,018.00 (+18.00) after 2 spins"
        c.run()
        assert c.axes.get_title() == "Balance  |  final balance 1,018.00 (+18.00) after 2 spins"

    def test_a_run_of_one_spin_that_lost(self):
        c = chart()
        c.update_graph("Balance", [0, 1], [1000, 992.5], 0)
        c.run()
        assert c.axes.get_title() == "Balance  |  final balance 992.50 (-7.50) after 1 spin"

    @pytest.mark.parametrize("set_limits, limits", [
        (True, {"goal": 100, "max_loss": 500}),
        (False, {"goal": 100, "max_loss": 500}),
        (False, {"goal": 0.5, "max_loss": None}),
        (False, {"goal": None, "max_loss": 1000}),
        (True, {}),
    ])
    def test_goal_and_loss_floor_lines(self, set_limits, limits):
        if set_limits:
            Trendpane.set_run_limits(**limits)
            c = chart()
        else:
            c = chart(**limits)
        c.update_graph("Balance", [0, 1, 2], [1000, 1010, 990], 2)
        c.figure.canvas.draw()
        expected = {"initial balance": 1000}
        if limits.get("goal") is not None:
            expected[f"goal {1000 + limits['goal']:,.2f}"] = 1000 + limits["goal"]
        if limits.get("max_loss") is not None:
            expected[f"loss floor {1000 - limits['max_loss']:,.2f}"] = 1000 - limits["max_loss"]
        assert references(c) == expected
        low, high = c.axes.get_ylim()
        assert all(low < y < high for y in expected.values())
        legend = [t.get_text() for t in c.axes.get_legend().get_texts()]
        assert set(expected) | {"Balance"} == set(legend)

    @pytest.mark.parametrize("limits", [{"goal": -1}, {"max_loss": float("nan")},
                                        {"goal": "10"}, {"max_loss": True},
                                        {"goal": float("inf")}])
    def test_unusable_limits_are_refused(self, limits):
        with pytest.raises(ValueError, match=next(iter(limits))):
            Trendpane.set_run_limits(**limits)
        with pytest.raises(ValueError, match=next(iter(limits))):
            chart(**limits)

    def test_unequal_lengths_are_refused_and_old_data_kept(self):
        c = chart()
        c.update_graph("Balance", [0, 1], [1000, 1001], 1)
        with pytest.raises(ValueError, match="length"):
            c.update_graph("Balance", [0, 1, 2], [1000, 1001], 1)
        assert c.series["Balance"] == ([0, 1], [1000, 1001]) and c.bet_amount == 1

    def test_save_png_explicitly(self, tmp_path):
        c = chart()
        c.update_graph("Balance", [0, 1], [1000, 1005], 5)
        path = c.save_png(tmp_path / "nested" / "dir" / "x.png")
        assert path == c.png_path
        assert_png(path)

    @pytest.mark.parametrize("setup", [
        pytest.param({"DISPLAY": ":0", "TRENDPANE_HEADLESS": "1"}, id="forced-headless"),
        pytest.param({"DISPLAY": ":987"}, id="display-without-server"),
        pytest.param({"DISPLAY": ":0", "tkinter": None}, id="no-tkinter"),
    ])
    def test_falls_back_to_headless(self, monkeypatch, setup):
        for name, value in setup.items():
            if name == "tkinter":
                monkeypatch.setitem(sys.modules, "tkinter", value)
            else:
                monkeypatch.setenv(name, value)
        c = chart()
        assert not c.has_window
        assert_png(c.run())

    def test_import_and_run_without_tkinter_or_display(self, tmp_path):
        code = ("import sys; sys.modules['tkinter'] = None; import Trendpane; "
                "print(Trendpane.TrendpaneChart('t', 'n', None, 10).run())")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["PYTHONPATH"] = str(HOST_DIR)
        out = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path,
                             capture_output=True, text=True, check=True).stdout
        assert_png(tmp_path / out.strip())


@pytest.fixture(scope="session")
def xvfb_display():
    """A private X server; Xvfb picks a free display and reports it on a pipe."""
    exe = shutil.which("Xvfb")
    if exe is None:
        pytest.skip("Xvfb is not installed")
    pytest.importorskip("tkinter")
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen([exe, "-displayfd", str(write_fd), "-screen", "0", "800x600x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        # A guard against a hung server, not a timing assumption.
        ready, _, _ = select.select([pipe], [], [], 60)
        number = pipe.readline().strip() if ready else ""
    if not number:
        proc.kill()
        proc.wait()
        pytest.fail("Xvfb did not report a display")
    yield f":{number}"
    proc.terminate()
    proc.wait()


@pytest.fixture
def display(xvfb_display, monkeypatch):
    monkeypatch.setenv("DISPLAY", xvfb_display)
    return xvfb_display


def make_icon(tmp_path, kind):
    path = tmp_path / "icon.png"
    if kind == "image":
        imsave(path, [[0.0, 1.0], [1.0, 0.0]])
    elif kind == "garbage":
        path.write_text("not an image")
    return str(path)


class TestWindow:
    @pytest.mark.parametrize("icon, has_icon", [("image", True), ("garbage", False),
                                                ("missing", False)])
    def test_window_opens_updates_and_closes_on_autoclose(
            self, display, tmp_path, monkeypatch, icon, has_icon):
        c = chart(make_icon(tmp_path, icon))
        assert c.has_window
        root = c._root
        assert root.title() == "Quorvex live"
        assert (c.icon is not None) == has_icon
        c.update_graph("Balance", [0, 1, 2], [1000, 1009, 1018], 1)
        c.keep_alive()
        assert root.winfo_exists() and root.winfo_children()
        assert lines(c)["Balance"] == ([0, 1, 2], [1000, 1009, 1018])
        monkeypatch.setenv("TRENDPANE_AUTOCLOSE_MS", "50")
        assert c.run() is None
        assert not c.has_window
        # The figure outlives its window.
        c.update_graph("Balance", [0, 1], [1000, 990], 2)
        assert_png(c.save_png(tmp_path / "after.png"))

    def test_window_manager_close_is_honoured_by_keep_alive(self, display):
        c = chart()
        root = c._root
        c.keep_alive()
        root.tk.call(root.protocol("WM_DELETE_WINDOW"))  # what the close button runs
        c.keep_alive()
        assert not c.has_window
        c.keep_alive()  # later services are harmless
        c.close()
