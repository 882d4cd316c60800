"""The command line: arguments, output forms, errors and the progress bar."""

import csv
import io
import json
import os
import pathlib
import re
import signal
import stat
import subprocess
import sys
import time

import ctrl_c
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
    ("1", 1), ("100", 100), ("0.5", 0.5), ("2.0", 2.0), ("1e3", 1000.0), ("0.005", 0.005),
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


@pytest.mark.parametrize("error, status, told", [
    (ValueError("goal must be greater than 0"), 2, "goal must be greater than 0"),
    (TypeError("seed must be an int"), 2, "seed must be an int"),
    (MemoryError("keeping 10 sessions needs 9 GB, more than this machine's 8 GB"), 1,
     "keeping 10 sessions needs 9 GB"),
    (MemoryError(), 1, "out of memory"),
], ids=["value", "type", "engine's memory check", "bare MemoryError"])
def test_engine_refusals_end_with_their_status_and_the_message(error, status, told, capsys,
                                                               monkeypatch, double):
    def refuse(*args, **kwargs):
        raise error

    monkeypatch.setattr(quorvex_lab, "simulate_sessions", refuse)
    assert cli.main(ESTIMATE + ["--sessions", "1000"]) == status
    captured = capsys.readouterr()
    assert told in captured.err and captured.out == ""
    assert len(captured.err.splitlines()) == 1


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


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals: Ctrl-C as SIGINT to a child")
def test_ctrl_c_stops_a_long_estimate_promptly(engine, tmp_path):
    # numpy's own thread pool kept to the main thread, so that a second
    # thread means the engine's workers are playing: then Ctrl-C reaches the
    # long call itself, not the start-up.
    env = child_env() | {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
    child = subprocess.Popen(
        [sys.executable, "-m", "quorvex_lab"] + ESTIMATE + ["--sessions", str(10**10),
                                                            "--threads", "2"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
        cwd=tmp_path, preexec_fn=ctrl_c.default_in_child)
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


@pytest.mark.parametrize("text, value", [
    ("1000", 1000), ("1e12", 10**12), ("2.5e3", 2500), ("1_000", 1000), ("3.0", 3),
])
def test_whole_numbers_may_be_written_with_an_exponent(text, value):
    parsed = cli.count(text)
    assert parsed == value and type(parsed) is int


@pytest.mark.parametrize("text", ["1.5", "1e-3", "nan", "inf", "1e", "x"])
def test_what_is_not_a_whole_number_is_refused(text):
    with pytest.raises(Exception, match="not a whole number"):
        cli.count(text)


@pytest.mark.parametrize("argv, option, hidden", [
    (["estimate", "--balance", "1e20"], "--balance", "initial_balance"),
    (["estimate", "--base-unit", "0.001"], "--base-unit", "base_unit"),
    (["sweep", "--base-units", "1,0.001"], "--base-units", "base_unit"),
    (["report", "--max-loss", "2e9"], "--max-loss", "max_loss"),
])
def test_out_of_range_amounts_are_refused_naming_the_option(argv, option, hidden, capsys,
                                                            double):
    with pytest.raises(SystemExit) as stop:
        cli.main(argv)
    assert stop.value.code == 2
    err = capsys.readouterr().err
    assert option in err and hidden not in err


def test_the_engines_own_refusals_name_the_option(capsys, engine):
    assert cli.main(ESTIMATE + ["--sessions", "2e12", "--quiet"]) == 2
    err = capsys.readouterr().err
    assert err == ("quorvex-lab estimate: error: --sessions must be at most 1000000000000, "
                   "not 2000000000000\n")


@pytest.mark.parametrize("message, command, told", [
    ("initial_balance must be at most 1000000000, not 1e+20", "estimate",
     "--balance must be at most 1000000000, not 1e+20"),
    ("base_unit must be a number of at least 0.005, not 0.001", "sweep",
     "--base-units must be a number of at least 0.005, not 0.001"),
    ("max_loss must be greater than 0", "report", "--max-loss must be greater than 0"),
    ("seed must be an int", "sweep", "--seed must be an int"),
    ("goalkeeper left", "estimate", "goalkeeper left"),
])
def test_engine_parameter_names_become_option_names(message, command, told):
    assert cli._in_option_terms(message, command) == told


def test_version_is_the_packages(capsys):
    with pytest.raises(SystemExit) as stop:
        cli.main(["--version"])
    assert stop.value.code == 0
    assert capsys.readouterr().out == f"quorvex-lab {quorvex_lab.__version__}\n"
    pyproject = (pathlib.Path(__file__).resolve().parents[3] / "pyproject.toml").read_text()
    assert f'version = "{quorvex_lab.__version__}"' in pyproject


def test_a_set_in_which_no_session_can_bet_says_why(capsys, engine):
    assert cli.main(["estimate", "--base-unit", "60", "--max-loss", "50", "--sessions", "2000",
                     "--quiet"]) == 0
    out = capsys.readouterr().out
    assert ("no session can bet: the smallest opening stake, 60 (one base unit, on a 0), is "
            "above the loss limit, 50") in out
    assert "nan" not in out.lower()


@pytest.mark.parametrize("argv", [
    ESTIMATE[:-2] + ["--max-loss", "150", "--sessions", "1000"],
    ["sweep", "--base-units", "1", "--goals", "5", "--max-losses", "50,150", "--sessions",
     "1000"],
])
def test_a_loss_limit_above_the_balance_is_warned_about(argv, capsys, double, tmp_path,
                                                        monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert cli.main(argv + ["--quiet"]) == 0
    captured = capsys.readouterr()
    assert captured.err.count("warning: the loss limit 150 is above the opening balance 100: "
                              "balances may fall to -50, below zero") == 1
    assert "is above the opening balance" not in captured.out


def written(folder):
    return sorted(p.name for p in folder.iterdir())


OUTPUTS = {
    "sweep": ["sweep", "--base-units", "1", "--goals", "5", "--max-losses", "50"],
    "sweep --png": ["sweep", "--base-units", "1", "--goals", "5", "--max-losses", "50", "--png"],
    "report": ["report", "--goals", "5,10"],
}


@pytest.mark.parametrize("command", OUTPUTS)
@pytest.mark.parametrize("where, problem", [
    ("{tmp}/missing/out.file", "there is no folder"),
    ("{tmp}/a_folder", "it is a folder"),
    # open() takes these for folders; a file named "results" was once written
    ("{tmp}/results/", "it names a folder, not a file"),
    ("{tmp}/results/.", "it names a folder, not a file"),
    ("", "the path is empty"),
])
def test_output_paths_are_checked_before_any_session(command, where, problem, tmp_path,
                                                     capsys, double):
    (tmp_path / "a_folder").mkdir()
    target = where.format(tmp=tmp_path)
    calls = len(double.CALLS)
    assert cli.main(OUTPUTS[command] + ["--sessions", "1000", "--quiet",
                                        "--out", target]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and problem in err and target in err
    assert err.startswith(f"quorvex-lab {command.split()[0]}: error: --out: ")
    assert len(double.CALLS) == calls  # no session played
    assert written(tmp_path) == ["a_folder"]


@pytest.mark.parametrize("command", ["sweep --png", "report"])
def test_without_matplotlib_the_plots_are_refused_in_one_line_before_any_work(
        command, tmp_path, capsys, monkeypatch, double):
    out = tmp_path / "out.file"
    out.write_text("the previous one")
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # as if not installed
    calls = len(double.CALLS)
    assert cli.main(OUTPUTS[command] + ["--sessions", "1000", "--quiet", "--out",
                                        str(out)]) == 2
    assert capsys.readouterr().err == (
        f"quorvex-lab {command.split()[0]}: error: the plots need matplotlib, from the lab "
        'extra: pip install "quorvex[lab]"\n')
    assert len(double.CALLS) == calls
    assert written(tmp_path) == ["out.file"] and out.read_text() == "the previous one"


def test_a_cluster_sweep_without_the_cluster_extra_is_refused_in_one_line_first(
        tmp_path, capsys, monkeypatch, double):
    monkeypatch.setitem(sys.modules, "distributed", None)  # as if not installed
    calls = len(double.CALLS)
    assert cli.main(OUTPUTS["sweep"] + ["--sessions", "1000", "--quiet", "--scheduler",
                                        "tcp://127.0.0.1:8786", "--out",
                                        str(tmp_path / "s.csv")]) == 2
    assert capsys.readouterr().err == (
        "quorvex-lab sweep: error: --scheduler needs dask's distributed, from the cluster "
        'extra: pip install "quorvex[cluster]"\n')
    assert len(double.CALLS) == calls and written(tmp_path) == []


@pytest.mark.parametrize("command", OUTPUTS)
@pytest.mark.parametrize("failure, status", [
    (KeyboardInterrupt, 130),
    (OSError(28, "No space left on device"), 1),
])
def test_an_interrupted_or_failed_write_leaves_the_previous_file(command, failure, status,
                                                                 tmp_path, monkeypatch,
                                                                 capsys, double):
    from quorvex_lab import files

    out = tmp_path / "out.file"
    previous = {name: f"previous {name}" for name in
                ["out.file", "out_success.png", "out_profit.png"]}
    for name, text in previous.items():
        (tmp_path / name).write_text(text)

    def fail(fd):  # the whole file is written, not yet moved into place
        raise failure

    monkeypatch.setattr(files.os, "fsync", fail)
    assert cli.main(OUTPUTS[command] + ["--sessions", "1000", "--quiet",
                                        "--out", str(out)]) == status
    assert written(tmp_path) == sorted(previous)  # no temporary left
    for name, text in previous.items():
        assert (tmp_path / name).read_text() == text
    assert capsys.readouterr().err.count("\n") == 1


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file modes")
def test_files_keep_their_permissions_when_replaced(tmp_path):
    from quorvex_lab import files

    path = tmp_path / "t.csv"
    path.write_text("old")
    path.chmod(0o640)
    files.write_text(path, "new")
    assert path.read_text() == "new" and path.stat().st_mode & 0o777 == 0o640


# ---------------------------------------------------------------------------
# What an output path names is written as open(path, "w") writes it

POSIX = pytest.mark.skipif(os.name != "posix", reason="POSIX file types, links and owners")
LINUX = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="Linux's /proc")
AS_ROOT = getattr(os, "geteuid", lambda: -1)() == 0
NOBODY = 65534
CSV_HEAD = b"base_unit,initial_balance,goal,"


def sweep_into(out, *extra, stream=None):
    return cli.main(OUTPUTS["sweep"] + ["--sessions", "1000", "--quiet", "--out", str(out),
                                        *extra], out=stream)


def kinds(folder):
    """Each name in `folder` with its file type, links not followed."""
    return {p.name: stat.S_IFMT(p.lstat().st_mode) for p in folder.iterdir()}


@POSIX
@pytest.mark.parametrize("kind", ["named pipe", "link to a named pipe", "character device"])
def test_what_is_not_a_regular_file_is_written_into_not_replaced(kind, tmp_path, capsys,
                                                                 double):
    reader = None
    if kind == "character device":
        out = tmp_path / "null"
        try:
            os.mknod(out, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # what /dev/null is
            open(out, "w").close()  # a folder mounted nodev refuses to open it
        except OSError as error:
            pytest.skip(f"no usable device node here: {error}")
    else:
        out = tmp_path / "pipe"
        os.mkfifo(out)
        # A reader already there: the writer neither waits nor fills the pipe.
        reader = os.open(out, os.O_RDONLY | os.O_NONBLOCK)
        if kind == "link to a named pipe":
            (tmp_path / "link").symlink_to(out)
            out = tmp_path / "link"
    before = kinds(tmp_path)
    try:
        assert sweep_into(out) == 0
        if reader is not None:
            assert os.read(reader, 1 << 16).startswith(CSV_HEAD)
    finally:
        if reader is not None:
            os.close(reader)
    assert kinds(tmp_path) == before
    assert capsys.readouterr().err == ""


@LINUX
@pytest.mark.parametrize("stdout", ["pipe", "file opened for appending"])
def test_a_link_to_standard_output_writes_there(stdout, engine, tmp_path):
    link = tmp_path / "stdout"
    link.symlink_to("/proc/self/fd/1")  # what /dev/stdout is, in a folder of our own
    argv = [sys.executable, "-m", "quorvex_lab", *OUTPUTS["sweep"], "--sessions", "1000",
            "--quiet", "--out", str(link)]
    if stdout == "pipe":
        run = subprocess.run(argv, capture_output=True, env=child_env(), cwd=tmp_path,
                             timeout=300)
        shown = run.stdout
    else:
        log = tmp_path / "log"
        with open(log, "ab") as appended:
            run = subprocess.run(argv, stdout=appended, stderr=subprocess.PIPE,
                                 env=child_env(), cwd=tmp_path, timeout=300)
        shown = log.read_bytes()
    assert run.returncode == 0, run.stderr
    assert shown.startswith(CSV_HEAD)  # the CSV, then the table and where it went
    assert b"wrote " + bytes(link) + b"\n" in shown
    assert link.is_symlink()


@POSIX
@pytest.mark.parametrize("link, target_exists", [
    ("symbolic", True),
    ("symbolic", False),  # open() makes the file the link names
    ("hard", True),
])
def test_a_linked_output_keeps_its_links(link, target_exists, tmp_path):
    from quorvex_lab import files

    real = tmp_path / "elsewhere" / "t.csv"
    real.parent.mkdir()
    out = tmp_path / "t.csv"
    if target_exists:
        real.write_text("old")
    if link == "symbolic":
        out.symlink_to(real)
    else:
        os.link(real, out)
    files.write_text(out, "new")
    assert out.read_text() == real.read_text() == "new"
    assert out.is_symlink() == (link == "symbolic")
    assert os.path.samefile(out, real)
    assert written(real.parent) == ["t.csv"] and written(tmp_path) == ["elsewhere", "t.csv"]


# Runs check_writable and write_text on a path as the user nobody, with the
# modules loaded before the interpreter's own files may be out of reach.
AS_NOBODY = """
import json, os, sys
from quorvex_lab import files
os.setgid({uid}); os.setuid({uid})
outcome = []
for step in (files.check_writable, lambda path: files.write_text(path, "new")):
    try:
        step(sys.argv[1])
        outcome.append("written")
    except OSError as error:
        outcome.append(type(error).__name__)
print(json.dumps(outcome))
"""


def attempt(path, as_user):
    """What check_writable, then write_text, do with `path`: "written" or the error's type."""
    from quorvex_lab import files

    if as_user and AS_ROOT:
        run = subprocess.run([sys.executable, "-c", AS_NOBODY.format(uid=NOBODY), str(path)],
                             capture_output=True, text=True, env=child_env(), cwd=path.parent,
                             timeout=120)
        assert run.returncode == 0, run.stderr
        return json.loads(run.stdout)
    outcome = []
    for step in (files.check_writable, lambda p: files.write_text(p, "new")):
        try:
            step(path)
            outcome.append("written")
        except OSError as error:
            outcome.append(type(error).__name__)
    return outcome


@pytest.fixture
def shared_folder():
    """A folder any user may reach (tmp_path's parents are their owner's only)."""
    import shutil
    import tempfile

    folder = pathlib.Path(tempfile.mkdtemp(prefix="quorvex-lab-files-"))
    folder.chmod(0o755)
    yield folder
    for path in (folder, *folder.rglob("*")):
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o755)  # so that an ordinary user may remove what it holds
    shutil.rmtree(folder)


# Each: who writes ("user": nobody when the tests run as root, else we
# ourselves), the file there before (its owner and mode, or none), whether
# the user may add files to the folder, and what open(path, "w") does.
OWNERS = {
    "read-only file of the user": ("user", ("user", 0o444), True, "PermissionError"),
    "new file in a folder the user may not write": ("user", None, False, "PermissionError"),
    "user's file in a folder the user may not write": ("user", ("user", 0o640), False,
                                                        "written"),
    "root's file the user may write": ("user", ("root", 0o666), True, "written"),
    "the user's file written by root": ("root", ("user", 0o640), True, "written"),
}


@POSIX
@pytest.mark.parametrize("case", OWNERS)
def test_owner_and_mode_are_kept_and_what_open_refuses_is_refused(case, shared_folder):
    writer, before, folder_writable, outcome = OWNERS[case]
    needs_root = writer == "root" or (before and before[0] != "user")
    if needs_root and not AS_ROOT:
        pytest.skip("needs root, to act as two users")
    user = NOBODY if AS_ROOT else os.getuid()
    folder = shared_folder / "outputs"
    folder.mkdir()
    path = folder / "t.csv"
    if before:
        path.write_text("old")
        if AS_ROOT:
            os.chown(path, user if before[0] == "user" else 0, -1)
        path.chmod(before[1])
    # The user may add files to the folder, or may not.
    folder.chmod(0o777 if folder_writable else 0o755 if AS_ROOT else 0o555)
    owner = path.stat().st_uid if before else None
    assert attempt(path, writer == "user") == [outcome, outcome]
    folder.chmod(0o755)
    assert written(folder) == (["t.csv"] if before or outcome == "written" else [])
    if before:
        assert path.read_text() == ("new" if outcome == "written" else "old")
        assert path.stat().st_uid == owner
        assert stat.S_IMODE(path.stat().st_mode) == before[1]


@pytest.mark.skipif(os.name != "posix" or sys.platform == "darwin",
                    reason="file names of any bytes")
@pytest.mark.parametrize("command", ["sweep", "report"])
def test_a_name_standard_output_cant_encode_is_written_and_shown_escaped(command, tmp_path,
                                                                         double):
    name = os.fsdecode(b"caf\xe9.out")  # Latin-1, not UTF-8
    try:
        (tmp_path / name).touch()
        (tmp_path / name).unlink()
    except (OSError, UnicodeEncodeError):
        pytest.skip("the file system takes no such name")
    stream = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", errors="strict")
    assert cli.main(OUTPUTS[command] + ["--sessions", "1000", "--quiet", "--out",
                                        str(tmp_path / name)], out=stream) == 0
    stream.flush()
    assert written(tmp_path) == [name]
    assert b"wrote " + bytes(tmp_path) + b"/caf\\xe9.out\n" in stream.buffer.getvalue()


@POSIX
@pytest.mark.parametrize("command", ["sweep", "report"])
@pytest.mark.parametrize("length", [243, 255, 256])
def test_any_name_the_folder_takes_is_written_and_a_longer_one_refused_first(
        command, length, tmp_path, capsys, double):
    if os.pathconf(tmp_path, "PC_NAME_MAX") != 255:
        pytest.skip("a file system whose names are not up to 255 bytes")
    out = tmp_path / ("n" * (length - 4) + ".out")
    calls = len(double.CALLS)
    status = cli.main(OUTPUTS[command] + ["--sessions", "1000", "--quiet", "--out", str(out)])
    err = capsys.readouterr().err
    if length <= 255:
        assert (status, err) == (0, "")
        assert written(tmp_path) == [out.name]
    else:
        assert status == 2 and len(double.CALLS) == calls  # no session played
        assert err == (f"quorvex-lab {command}: error: --out: can't write {out}: File name too "
                       "long\n")
        assert written(tmp_path) == []


@pytest.mark.parametrize("failing", [1, 2])
def test_a_sweep_whose_later_file_fails_leaves_every_previous_file(failing, tmp_path,
                                                                   monkeypatch, capsys,
                                                                   double):
    from quorvex_lab import files

    previous = {name: f"previous {name}" for name in
                ["out.file", "out_success.png", "out_profit.png"]}
    for name, text in previous.items():
        (tmp_path / name).write_text(text)
    synced = []
    sync = files.os.fsync

    def fail_one(fd):  # the CSV first, then the heat maps
        synced.append(fd)
        if len(synced) == failing + 1:
            raise OSError(28, "No space left on device")
        sync(fd)

    monkeypatch.setattr(files.os, "fsync", fail_one)
    assert cli.main(OUTPUTS["sweep --png"] + ["--sessions", "1000", "--quiet", "--out",
                                              str(tmp_path / "out.file")]) == 1
    assert written(tmp_path) == sorted(previous)
    for name, text in previous.items():
        assert (tmp_path / name).read_text() == text
    assert capsys.readouterr().err.count("\n") == 1


# The whole CSV is written beside its place: there the child waits, for a
# signal, with the first of three files half done.
STALLED_WRITE = """
import os, runpy, sys
_sync = os.fsync
def stalled(fd):
    _sync(fd)
    print("writing", file=sys.stderr, flush=True)
    sys.stdin.readline()
os.fsync = stalled
sys.argv = ["quorvex-lab"] + sys.argv[1:]
runpy.run_module("quorvex_lab", run_name="__main__")
"""

ENDING_SIGNALS = [s for s in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, s)]


def default_dispositions():
    for name in ENDING_SIGNALS:
        signal.signal(getattr(signal, name), signal.SIG_DFL)


@POSIX
@pytest.mark.parametrize("name", ENDING_SIGNALS)
def test_a_signal_during_a_write_leaves_the_previous_files_and_no_temporary(name, engine,
                                                                           tmp_path):
    signum = getattr(signal, name)
    previous = {n: f"previous {n}" for n in ["out.csv", "out_success.png", "out_profit.png"]}
    for n, text in previous.items():
        (tmp_path / n).write_text(text)
    child = subprocess.Popen(
        [sys.executable, "-c", STALLED_WRITE, *OUTPUTS["sweep --png"], "--sessions", "1000",
         "--quiet", "--out", "out.csv"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=child_env(), cwd=tmp_path, preexec_fn=default_dispositions)
    try:
        assert child.stderr.readline() == "writing\n"
        child.send_signal(signum)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    # As a shell reports a command ended by the signal.
    assert child.returncode == 128 + signum
    assert out == "" and err == ("quorvex-lab sweep: interrupted\n" if name == "SIGINT" else "")
    assert written(tmp_path) == sorted(previous)
    for n, text in previous.items():
        assert (tmp_path / n).read_text() == text


# A daemon thread writes while the main thread ends: the interpreter exits
# during the write.
EXIT_DURING_WRITE = """
import os, sys, threading
from quorvex_lab import files
writing = threading.Event()
def stalled(fd):
    writing.set()
    threading.Event().wait()
os.fsync = stalled
threading.Thread(target=files.write_text, args=(sys.argv[1], "new"), daemon=True).start()
writing.wait()
"""


def test_an_interpreter_exit_during_a_write_leaves_the_previous_file_and_no_temporary(
        engine, tmp_path):
    out = tmp_path / "out.csv"
    out.write_text("old")
    run = subprocess.run([sys.executable, "-c", EXIT_DURING_WRITE, str(out)],
                         capture_output=True, text=True, env=child_env(), cwd=tmp_path,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert out.read_text() == "old"
    left = [f for f in written(tmp_path) if f != "out.csv"]
    if os.name == "nt":
        # Windows removes no file that a thread still holds open
        assert len(left) <= 1 and all(f.endswith(".tmp") for f in left), left
    else:
        assert left == []


# The child sends itself Ctrl-C the moment numpy starts to load: the
# earliest the Lab's own work begins.
CTRL_C_AT_NUMPY = """
import os, signal, sys, runpy

class CtrlCAtNumpy:
    def find_spec(self, name, path=None, target=None):
        if name == "numpy":
            sys.meta_path.remove(self)
            os.kill(os.getpid(), signal.SIGINT)
        return None

sys.meta_path.insert(0, CtrlCAtNumpy())
sys.argv = ["quorvex-lab"] + sys.argv[1:]
runpy.run_module("quorvex_lab", run_name="__main__")
"""


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals: Ctrl-C as SIGINT to itself")
@pytest.mark.parametrize("command", ["estimate", "sweep", "report"])
def test_ctrl_c_while_numpy_loads_prints_the_one_line(command, engine, tmp_path):
    run = subprocess.run([sys.executable, "-c", CTRL_C_AT_NUMPY, command, "--quiet"],
                         capture_output=True, text=True, env=child_env(), cwd=tmp_path,
                         timeout=120, preexec_fn=ctrl_c.default_in_child)
    assert (run.returncode, run.stdout, run.stderr) == (
        130, "", f"quorvex-lab {command}: interrupted\n")
    assert written(tmp_path) == []


@pytest.mark.skipif(sys.platform == "win32", reason="a closed pipe ends a POSIX process (SIGPIPE, 141)")
def test_json_into_a_closed_pipe_says_nothing(engine, tmp_path):
    child = subprocess.Popen(
        [sys.executable, "-m", "quorvex_lab", "sweep", "--base-units", "1,2", "--goals", "5",
         "--max-losses", "50", "--sessions", "1000", "--json", "--quiet"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=child_env(), cwd=tmp_path)
    child.stdout.close()  # the reader is gone before a line is written, as with | head
    err = child.stderr.read().decode()
    assert child.wait(timeout=120) == 141
    assert err == ""


def test_one_cell_is_one_cell(tmp_path, capsys, double):
    assert cli.main(["sweep", "--base-units", "1,1.0", "--goals", "5,5", "--max-losses", "50",
                     "--sessions", "1000", "--quiet", "--out", str(tmp_path / "s.csv")]) == 0
    assert capsys.readouterr().out.startswith("1 cell x 1,000 sessions")


RULES_PLAYED = {"simulator": ["simulator"], "live": ["live"], "both": ["simulator", "live"],
                "all": ["simulator", "live"], "live,simulator": ["simulator", "live"]}
# The money at the table leads, then the host's estimate.
VIEW_KEYS = {"simulator": ["simulator_table", "simulator_books"],
             "live": ["live_table", "live_books"],
             "both": ["live_table", "simulator_books", "live_books", "simulator_table"]}
VIEW_KEYS["all"] = VIEW_KEYS["live,simulator"] = VIEW_KEYS["both"]


@pytest.mark.parametrize("rules", [None, "simulator", "live", "both", "all", "live,simulator"])
def test_rules_choose_the_views_of_the_json_output(rules, capsys, double):
    argv = ESTIMATE + ["--sessions", "3000", "--seed", "2", "--json"]
    assert cli.main(argv + (["--rules", rules] if rules else [])) == 0
    printed = json.loads(capsys.readouterr().out)
    rules = rules or "both"  # the default
    assert printed["rules"] == rules
    assert list(printed["summaries"]) == RULES_PLAYED[rules]
    assert [v["key"] for v in printed["views"]] == VIEW_KEYS[rules]
    assert list(dict.fromkeys(r["view"] for r in printed["rows"])) == VIEW_KEYS[rules]
    for name in RULES_PLAYED[rules]:
        expected = double.summarize(double.simulate_sessions(1, 100, 10, 50, 3000, 2,
                                                             rules=name))
        got = printed["summaries"][name]
        assert got["rules"] == name
        assert got["table"]["profit_mean"] == pytest.approx(expected["table"]["profit_mean"])
        assert got["success_rate"] == expected["success_rate"]
        rows = {(r["view"], r["key"]): r for r in printed["rows"]}
        assert rows[f"{name}_table", "profit"]["value"] == pytest.approx(
            expected["table"]["profit_mean"])
        assert rows[f"{name}_books", "success"]["value"] == expected["success_rate"]
    # "summary" keeps its meaning: the host's estimate whenever it is played.
    assert printed["summary"] == printed["summaries"][RULES_PLAYED[rules][0]]
    table = next(v for v in printed["views"] if v["ledger"] == "table")
    assert table["edge_suspect"] is False and table["wheel_edge"] == pytest.approx(-1 / 37)
    # every term a row names is explained
    assert {r["term"] for r in printed["rows"]} - {""} == set(printed["terms"])


# Words that speak of money: a row worded so names its ledger.
MONEY_WORDS = ("profit", "ends", "loses", "ahead", "balance", "drawdown", "stake")


def test_the_text_leads_with_the_money_at_the_table(capsys, double):
    assert cli.main(ESTIMATE + ["--sessions", "3000", "--seed", "2", "--currency", "EUR"]) == 0
    lines = capsys.readouterr().out.splitlines()
    both = {name: double.summarize(double.simulate_sessions(1, 100, 10, 50, 3000, 2,
                                                            rules=name))
            for name in ("simulator", "live")}
    sim, live = both["simulator"], both["live"]
    headings = [line.split(":")[0] for line in lines if line and not line.startswith(" ")
                and not line.startswith(("base unit", "warning", "note", "terms"))]
    assert headings == ["a live run, at the table", "the host's estimate, by the books",
                        "a live run, by the books", "the simulator's stakes, at the table"]
    first = lines.index(next(x for x in lines if x.startswith("a live run, at the table:")))
    assert f"{100 * live['table']['success_rate']:6.2f} %" in lines[first + 1]
    assert f"{live['table']['profit_mean']:+.4f} EUR" in lines[first + 2]
    host = lines.index(next(x for x in lines if x.startswith("the host's estimate")))
    assert f"{100 * sim['success_rate']:.2f} %" in lines[host + 1]
    assert any(x.strip().startswith("Why the host's estimate differs") for x in lines[host:])
    assert any(x.strip().startswith("the table's edge ") and "beside the wheel's -2.703 %" in x
               for x in lines[first:host])


def test_money_worded_rows_name_their_ledger(capsys, double):
    assert cli.main(ESTIMATE + ["--sessions", "3000", "--table-max", "20", "--format",
                                "csv"]) == 0
    rows = list(csv.DictReader(io.StringIO(capsys.readouterr().out)))
    assert {r["view"] for r in rows} == set(VIEW_KEYS["both"])
    for r in rows:
        if any(word in r["label"] for word in MONEY_WORDS):
            said = ("at the table",) if r["ledger"] == "table" else ("by the books", "booked")
            assert any(w in r["label"] for w in said) or r["key"] == "table_limited", r
    # the table limit is counted in every view
    assert sum(r["key"] == "table_limited" for r in rows) == 4


@pytest.mark.parametrize("rules", ["simulator", "both"])
def test_every_format_renders_the_same_rows(rules, capsys, double):
    argv = ESTIMATE + ["--sessions", "3000", "--rules", rules, "--currency", "EUR"]
    outputs = {}
    for fmt in ("text", "json", "csv"):
        assert cli.main(argv + ["--format", fmt]) == 0
        outputs[fmt] = capsys.readouterr().out
    rows = json.loads(outputs["json"])["rows"]
    table = list(csv.DictReader(io.StringIO(outputs["csv"])))
    assert [(r["view"], r["key"], r["label"], r["shown"], r["interval"]) for r in table] == [
        (r["view"], r["key"], r["label"], r["shown"], r["interval"]) for r in rows]
    for r in rows:
        if r["kind"] != "amount" and not r["key"].startswith("ahead"):
            assert any(r["label"] in line and r["shown"] in line for line
                       in outputs["text"].splitlines()), r
    # --json is --format json
    assert cli.main(argv + ["--json"]) == 0
    assert json.loads(capsys.readouterr().out)["rows"] == rows


def test_a_table_edge_far_from_the_wheels_is_flagged(capsys, monkeypatch, double):
    real = double.summarize

    def faulty(result):
        s = real(result)
        s["table"] = {**s["table"], "edge": -0.05, "edge_ci": (-0.052, -0.048),
                      "edge_suspect": True}
        return s

    monkeypatch.setattr(quorvex_lab, "summarize", faulty)
    assert cli.main(ESTIMATE + ["--sessions", "1000", "--rules", "live"]) == 0
    out = capsys.readouterr().out
    assert "warning: the table's edge -5.000 % (95 % interval -5.200 to -4.800 %) beside the " \
           "wheel's -2.703 % is far outside what chance allows" in out
    assert "as it must be" not in out


@pytest.mark.parametrize("command", ["estimate", "sweep", "report"])
@pytest.mark.parametrize("rules", ["Live", "table", ""])
def test_rules_outside_the_choices_are_refused(command, rules, capsys, double):
    with pytest.raises(SystemExit) as stop:
        cli.main([command, "--rules", rules])
    assert stop.value.code == 2
    err = capsys.readouterr().err
    assert "--rules" in err and "must be one of" in err
    assert all(name in err for name in ("simulator", "live", "both", "all"))


def test_both_rules_play_twice_the_sessions_under_one_bar(monkeypatch, double):
    calls = []
    real = quorvex_lab.simulate_sessions

    def counted(*args, **kwargs):
        calls.append(kwargs["rules"])
        return real(*args, **kwargs)  # which reports all its sessions played

    shown = []
    monkeypatch.setattr(quorvex_lab, "simulate_sessions", counted)
    monkeypatch.setattr(progress, "enabled", lambda quiet, stream=None: True)

    class Bar:
        def __init__(self, total, **kwargs):
            shown.append(total)

        def update(self, n):
            shown.append(n)

        def close(self):
            pass

    monkeypatch.setattr(progress, "_tqdm", lambda: Bar)
    assert cli.main(ESTIMATE + ["--sessions", "1000"], out=io.StringIO()) == 0
    assert calls == ["simulator", "live"]
    assert shown == [2000, 1000, 1000]


# Plays on the stand-in engine in a child interpreter, so that a parse that
# never ends is caught by the timeout, and prints how many sessions calls
# were made.
ON_THE_DOUBLE = """
import sys
import conftest
import lab_double
import quorvex_lab
from quorvex_lab import cli

for name in conftest.ENGINE_CALLS:
    setattr(quorvex_lab, name, getattr(lab_double, name))
status = cli.main(sys.argv[1:])
print(len(lab_double.CALLS))
sys.exit(status)
"""


def on_the_double(argv, tmp_path):
    env = child_env()
    # the double builds its totals with tests/lab/totals_by_rows.py
    here = pathlib.Path(__file__).parent
    env["PYTHONPATH"] = os.pathsep.join([str(here), str(here.parent), env["PYTHONPATH"]])
    return subprocess.run([sys.executable, "-c", ON_THE_DOUBLE, *argv], capture_output=True,
                          text=True, env=env, cwd=tmp_path, timeout=300)


# Numbers past an option's limit, however written: none of them is made into
# an int (1e10000000 would never be), and none reaches the engine.
@pytest.mark.parametrize("option, text, shown", [
    ("--sessions", "2e12", "must be at most 1000000000000, not 2000000000000"),
    ("--sessions", "1e1000000", "must be at most 1000000000000, not 1e1000000"),
    ("--sessions", "1e10000000", "must be at most 1000000000000, not 1e10000000"),
    ("--sessions", "1e99999999999999999999999",  # past any Decimal's exponent
     "must be at most 1000000000000, not 1e99999999999999999999999"),
    ("--sessions", "9" * 5000, "must be at most 1000000000000, not " + "9" * 5000),
    ("--threads", "1e5000", "must be at most 1024, not 1e5000"),
    ("--seed", "1e4400", f"must have at most {cli.SEED_DIGITS} digits, not 1e4400"),
    ("--seed", "1e10000000", f"must have at most {cli.SEED_DIGITS} digits, not 1e10000000"),
    ("--seed", "1" * (cli.SEED_DIGITS + 1),
     f"must have at most {cli.SEED_DIGITS} digits, not {'1' * (cli.SEED_DIGITS + 1)}"),
])
def test_whole_numbers_past_their_limit_are_refused_before_any_session(option, text, shown,
                                                                       tmp_path):
    run = on_the_double(ESTIMATE + [option, text, "--quiet"], tmp_path)
    assert run.returncode == 2
    assert run.stderr == f"quorvex-lab estimate: error: {option} {shown}\n"
    assert run.stdout == "0\n"  # no session played


def test_the_stand_in_child_counts_what_it_plays(tmp_path):
    run = on_the_double(ESTIMATE + ["--sessions", "1000", "--quiet"], tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == "2"  # both rules


@pytest.mark.parametrize("json_output", [False, True])
def test_the_largest_seed_taken_is_played_and_printed(json_output, capsys, double):
    seed = "9" * cli.SEED_DIGITS
    assert cli.main(ESTIMATE + ["--sessions", "1000", "--seed", seed, "--quiet"]
                    + ["--json"] * json_output) == 0
    out = capsys.readouterr().out
    if json_output:
        assert json.loads(out)["parameters"]["seed"] == int(seed)
    else:
        assert f", seed {seed}\n" in out


# An amount that rounds to 0.00 is refused for that reason: the sessions
# round every amount to the cent (a goal of 0.001 played as 0, and was said to
# be a loss limit below every stake).
@pytest.mark.parametrize("argv, option", [
    (["estimate", "--goal", "0.001"], "--goal"),
    (["estimate", "--balance", "0.004"], "--balance"),
    (["report", "--max-loss", "0.0049"], "--max-loss"),
    (["estimate", "--base-unit", "0.001"], "--base-unit"),
    (["sweep", "--base-units", "1", "--goals", "5,0.001"], "--goals"),
    (["sweep", "--base-units", "1", "--max-losses", "0.003,50"], "--max-losses"),
    (["sweep", "--base-units", "1,0.004"], "--base-units"),
])
def test_amounts_that_round_to_nothing_are_refused_for_that(argv, option, capsys, double,
                                                            tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # where a command played by mistake would write
    calls = len(double.CALLS)
    with pytest.raises(SystemExit) as stop:
        cli.main(argv + ["--sessions", "1000", "--quiet"])
    assert stop.value.code == 2
    err = capsys.readouterr().err.splitlines()[-1]
    assert err.startswith(f"quorvex-lab {argv[0]}: error: argument {option}: ")
    assert "rounds to 0.00, as the sessions round every amount to 2 decimals" in err
    assert err.endswith("it must be at least 0.005")
    assert len(double.CALLS) == calls


def test_a_table_maximum_is_not_rounded(double):
    """The engine compares the stakes with it as given."""
    assert cli.parser().parse_args(["estimate", "--table-max", "0.001"]).table_max == 0.001


@pytest.mark.parametrize("sessions, seed", [(1, 0), (10, 0), (2, 2)])
def test_too_few_sessions_for_the_wheel_check_claim_no_check(sessions, seed, capsys, engine):
    """With one session there is no interval; with a few, one that the
    normal law does not give: neither passes the check nor fails it (10
    sessions of seed 0 and 2 of seed 2 were flagged as a faulty table)."""
    assert cli.main(ESTIMATE + ["--sessions", str(sessions), "--seed", str(seed),
                                "--quiet"]) == 0
    out = capsys.readouterr().out
    assert "as it must be" not in out and "warning" not in out and "report it" not in out
    count = "1 session" if sessions == 1 else f"{sessions} sessions"
    assert sum(f"not checked against it with {count}, the check needs at least 1,000" in line
               for line in out.splitlines()) == 2  # the two table views
    assert cli.main(ESTIMATE + ["--sessions", str(sessions), "--seed", str(seed), "--quiet",
                                "--json"]) == 0
    table = next(v for v in json.loads(capsys.readouterr().out)["views"]
                 if v["ledger"] == "table")
    assert table["wheel_checked"] is False and table["edge_suspect"] is False


def percentile_cells(text):
    """The cells of each line of the first percentile grid of a summary's
    text, after the line's label (a label holds no two spaces running)."""
    lines = text.splitlines()
    start = lines.index(next(line for line in lines if line.startswith("  percentiles ")))
    return [re.split(r"\s{2,}", line.strip(), maxsplit=1)[1] for line in lines[start + 1:start + 9]]


def test_percentile_intervals_of_cent_amounts_stay_in_their_columns(capsys, double):
    # drawdowns of a few hundred, to the cent: intervals of 14 characters
    assert cli.main(["estimate", "--balance", "1000", "--max-loss", "500", "--sessions", "200",
                     "--rules", "simulator", "--quiet"]) == 0
    rows = percentile_cells(capsys.readouterr().out)
    assert any(len(cell) >= 14 for row in rows for cell in row.split())
    for row in rows:
        assert len(row.split()) == 5 and len(row.split("  ")) >= 5, row


def test_percentiles_too_few_sessions_can_hold_are_withheld_and_said_so(capsys, double):
    assert cli.main(["estimate", "--sessions", "20", "--rules", "simulator", "--quiet"]) == 0
    out = capsys.readouterr().out
    assert ("note: no 95 % interval for the 5 % and 95 % percentiles from 20 sessions: no two "
            "of the sessions' values hold them that surely (from 59 sessions on, each has "
            "one)") in out
    for row in percentile_cells(out)[1::2]:
        cells = row.split()
        assert cells[0] == cells[4] == "none" and "none" not in cells[1:4], row
    assert cli.main(["estimate", "--sessions", "20", "--rules", "simulator", "--quiet",
                     "--json"]) == 0
    bounds = json.loads(capsys.readouterr().out)["summary"]["percentile_ci"]
    for measure in bounds.values():
        assert measure["5"] is None and measure["95"] is None
        assert all(len(measure[p]) == 2 for p in ("25", "50", "75"))


@pytest.mark.parametrize("rules", ["simulator", "both"])
def test_one_session_shows_no_interval_that_needs_a_spread(rules, capsys, double):
    assert cli.main(["estimate", "--sessions", "1", "--rules", rules, "--quiet"]) == 0
    out = capsys.readouterr().out
    assert "nan" not in out.lower()
    # per view, its profit and its edge
    views = {"simulator": 2, "both": 4}[rules]
    assert out.count("95 % interval none from a single session") == 2 * views


@pytest.mark.parametrize("skewed, text", [
    ({"edge": {"skewness": 39.84, "sessions": 634_914}},
     "the booked return on stakes (skewness +39.8) is strongly skewed: its normal interval can "
     "be optimistic below about 634,914 sessions"),
    ({"profit": {"skewness": -2.93, "sessions": 859},
      "table_profit": {"skewness": -2.01, "sessions": 405},
      "table_edge": {"skewness": 4.6, "sessions": 8464}},
     "the profit per session (skewness -2.9), the profit per session at the table (skewness "
     "-2.0) and the table's edge (skewness +4.6) are strongly skewed: their normal intervals "
     "can be optimistic below about 8,464 sessions"),
])
def test_the_skew_note_names_every_skewed_interval(skewed, text):
    from quorvex_lab import formatting

    assert formatting.skew_text({"skewed_intervals": skewed}) == text
    assert formatting.skew_text({"skewed_intervals": {}}) is None


@pytest.fixture
def host_without_default_table(monkeypatch):
    """A host module that lists a table's base units but names no default
    table, as the do-nothing stand-in in tests/fakes does."""
    import types

    host = types.ModuleType("Spinwright")
    host.get_base_units = lambda casino, table, currency: [1, 2]
    monkeypatch.setitem(sys.modules, "Spinwright", host)


@pytest.mark.parametrize("argv, option", [
    (["sweep", "--goals", "5", "--max-losses", "50", "--out", "{tmp}/out.csv"], "--base-units"),
    (["search", "--goal", "5", "--max-loss", "50", "--balance", "100"], "--candidates"),
])
def test_a_list_left_to_a_host_without_a_default_table_is_refused_in_one_line(
        argv, option, host_without_default_table, tmp_path, capsys, double):
    calls = len(double.CALLS)
    assert cli.main([a.format(tmp=tmp_path) for a in argv] + ["--quiet"]) == 2
    err = capsys.readouterr().err
    assert err.startswith(f"quorvex-lab {argv[0]}: error: {option}: the host module "
                          "Spinwright (not from a file) names no default table")
    assert err.count("\n") == 1
    assert len(double.CALLS) == calls
    assert written(tmp_path) == []
