"""The command line: arguments, output forms, errors and the progress bar."""

import io
import json
import pathlib
import signal
import subprocess
import sys
import time

import pytest
from frontend_env import child_env

import quorvex_lab
from quorvex_lab import cli, progress

ESTIMATE = ["estimate", "--base-unit", "1", "--balance", "100", "--goal", "10",
            "--max-loss", "50"]


@pytest.mark.parametrize("argv, option", [
    (["estimate", "--base-unit", "0"], "--base-unit"),
    (["estimate", "--balance", "nan"], "--balance"),
    (["estimate", "--goal", "inf"], "--goal"),
    (["estimate", "--max-loss", "-5"], "--max-loss"),
    (["estimate", "--base-unit", "one"], "--base-unit"),
    (["estimate", "--sessions", "0"], "--sessions"),
    (["estimate", "--sessions", "1.5"], "--sessions"),
    (["estimate", "--seed", "-1"], "--seed"),
    (["sweep", "--goals", "5,x"], "--goals"),
    (["sweep", "--max-losses", ","], "--max-losses"),
    (["sweep", "--base-units", "1,0"], "--base-units"),
    (["report", "--threads", "0"], "--threads"),
])
def test_bad_arguments_are_refused_naming_the_option(argv, option, capsys, double):
    with pytest.raises(SystemExit) as stop:
        cli.main(argv)
    assert stop.value.code == 2
    assert option in capsys.readouterr().err


@pytest.mark.parametrize("text, value", [
    ("1", 1), ("100", 100), ("0.5", 0.5), ("2.0", 2.0), ("1e3", 1000.0),
])
def test_amounts_reach_the_engine_as_plain_ints_or_floats(text, value):
    parsed = cli.amount(text)
    assert parsed == value and type(parsed) is type(value)


def test_json_output_is_the_engines_summary(capsys, double):
    assert cli.main(ESTIMATE + ["--sessions", "5000", "--seed", "7", "--json"]) == 0
    printed = json.loads(capsys.readouterr().out)
    expected = double.summarize(double.simulate_sessions(1, 100, 10, 50, 5000, 7))
    assert printed["parameters"] == {"base_unit": 1, "initial_balance": 100, "goal": 10,
                                     "max_loss": 50, "sessions": 5000, "seed": 7}
    summary = printed["summary"]
    assert summary["success_rate"] == expected["success_rate"]
    assert summary["success_ci"] == list(expected["success_ci"])
    assert summary["percentiles"]["spins"]["50"] == expected["percentiles"]["spins"][50]


@pytest.mark.parametrize("error", [ValueError("goal must be greater than 0"),
                                   TypeError("seed must be an int")])
def test_engine_refusals_end_with_status_2_and_the_message(error, capsys, monkeypatch,
                                                           double):
    def refuse(*args, **kwargs):
        raise error

    monkeypatch.setattr(quorvex_lab, "simulate_sessions", refuse)
    assert cli.main(ESTIMATE + ["--sessions", "1000"]) == 2
    captured = capsys.readouterr()
    assert str(error) in captured.err and captured.out == ""


def test_ctrl_c_ends_with_status_130(capsys, monkeypatch, double):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(quorvex_lab, "simulate_sessions", interrupted)
    assert cli.main(["sweep", "--base-units", "1", "--goals", "5", "--max-losses", "50"]) == 130
    assert "interrupted" in capsys.readouterr().err


class Terminal(io.StringIO):
    def isatty(self):
        return True


LONG_WORK = {
    "estimate": (ESTIMATE + ["--sessions", "1000"], "estimate:"),
    "sweep": (["sweep", "--base-units", "1,2", "--goals", "5", "--max-losses", "50",
               "--sessions", "1000"], "sweep:"),
    "report": (["report", "--sessions", "1000", "--goals", "5,10"], "report:"),
}


@pytest.mark.parametrize("command", LONG_WORK)
@pytest.mark.parametrize("stream, quiet, shown", [
    (Terminal, False, True),
    (Terminal, True, False),
    (io.StringIO, False, False),
])
def test_progress_bar_only_on_a_terminal_without_quiet(command, stream, quiet, shown,
                                                       monkeypatch, tmp_path, double):
    monkeypatch.chdir(tmp_path)
    err = stream()
    monkeypatch.setattr(sys, "stderr", err)
    argv, label = LONG_WORK[command]
    assert cli.main(argv + ["--quiet"] * quiet, out=io.StringIO()) == 0
    assert (label in err.getvalue()) is shown
    assert progress.enabled(quiet, stream()) is shown


def test_estimate_from_a_fresh_interpreter(engine, tmp_path):
    """The promised precision: 10**6 sessions pin the rate within +-0.2 points."""
    run = subprocess.run(
        [sys.executable, "-m", "quorvex_lab"] + ESTIMATE + ["--sessions", "1000000", "--json"],
        capture_output=True, text=True, env=child_env(), cwd=tmp_path, timeout=600)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""  # no bar: standard error is a pipe here
    summary = json.loads(run.stdout)["summary"]
    lo, hi = summary["success_ci"]
    assert lo < summary["success_rate"] < hi
    assert (hi - lo) / 2 < 0.002
    assert summary["sessions"] == 1_000_000


def test_ctrl_c_stops_a_long_estimate_promptly(engine, tmp_path):
    # numpy's own thread pool kept to the main thread, so that a second
    # thread means the engine's workers are playing: then Ctrl-C reaches the
    # long call itself, not the start-up.
    env = child_env() | {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
    child = subprocess.Popen(
        [sys.executable, "-m", "quorvex_lab"] + ESTIMATE + ["--sessions", str(10**10),
                                                            "--threads", "2"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
        cwd=tmp_path, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        tasks = pathlib.Path(f"/proc/{child.pid}/task")
        deadline = time.monotonic() + 120
        while len(list(tasks.iterdir())) < 2:
            assert child.poll() is None and time.monotonic() < deadline
            time.sleep(0.02)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 130
    assert (out, err) == ("", "quorvex-lab estimate: interrupted\n")
