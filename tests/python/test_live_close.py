"""The close of a live run: last chart point, outcome, duration, date, the
stored series and record, the report e-mail, and the chart's run()."""

import datetime
import os
import pathlib
import textwrap

import pytest
from recording_host import CT, DEFAULT_FROM_ADDR, Host, ScriptEnd, ev

C, T = CT
HERE = pathlib.Path(__file__).resolve().parent


@pytest.fixture
def host(monkeypatch, Q):
    return Host(monkeypatch, Q)


def record(host):
    (call,) = host.log.named("save_data")
    return call[1][0]


@pytest.mark.parametrize("params, results, outcome, balance", [
    (dict(goal=33), [20, 5], "Won", 133),      # exactly at the target 100 + 33
    (dict(goal=0), [], "Won", 100),            # at the target before any pass
    (dict(max_loss=10), [20], "Lost", 95),     # 95 < floor 90 + next stake 10
    (dict(max_loss=4), [], "Tied", 100),       # the first stake 5 is over the limit
], ids=["won at the target", "won at once", "lost", "tied"])
def test_outcome(host, params, results, outcome, balance):
    host.script(results=results).play(**params)
    assert record(host)[6:8] == [balance, outcome]
    (mail,) = host.log.named("send_email")
    assert mail[1][3] == outcome and mail[1][7] == balance


def test_one_short_of_the_target_plays_on(host):
    with pytest.raises(ScriptEnd):
        host.script(results=[20, 5]).play(goal=34)
    assert not host.log.named("save_data")


def test_a_tied_run_with_the_chart_call_by_call(host):
    assert host.play(max_loss=4, liveStats=True) is None
    duration = host.spinwright.durations[0]
    assert host.log == [
        ev("time"), ev("is_light", C, T),
        ev("TrendpaneChart", "Live Stats", "Quorvex", "assets/Spinwright_logo.ico", 100),
        ev("update_graph", "Quorvex", [0], [100], 0), ev("keep_alive"),
        ev("randint", 1, 36), ev("print", "The first bet amount is 5"),
        # no pass: straight to the close, with one point in each series
        ev("update_graph", "Quorvex", [0], [100], 0), ev("keep_alive"),
        ev("time"), ev("format_time", 0), ev("now"),
        ev("save_balance", [0]), ev("save_balance", [100]),
        ev("save_data", ["05/03/2025", C, "Quorvex", 1, 100, 1000, 100, "Tied", duration]),
        ev("send_email", C, T, "player@example.org", "Tied", "EUR", 1, 100, 100, 1000, duration,
           "Quorvex", from_addr=host.log.named("send_email")[0][2]["from_addr"]),
        ev("run"),
    ]
    (chart,) = host.charts
    _, close = chart.series
    assert close[0] is host.spinwright.saved_lists[0]
    assert close[1] is host.spinwright.saved_lists[1]


@pytest.mark.parametrize("start, end, seconds", [
    (1000.0, 1059.9, 59), (1000.0, 4600.999, 3600), (1000.0, 999.9, 0),
])
def test_duration_in_whole_seconds(host, start, end, seconds):
    host.clock.times = [start, end]
    host.play(max_loss=4)
    assert host.log.named("format_time") == [ev("format_time", seconds)]
    assert type(host.log.named("format_time")[0][1][0]) is int
    # Passed on unread: the very object format_time returned.
    duration = host.spinwright.durations[0]
    assert record(host)[8] is duration
    assert host.log.named("send_email")[0][1][9] is duration


@pytest.mark.parametrize("moment, text", [
    (datetime.datetime(2025, 3, 5, 18, 30), "05/03/2025"),
    (datetime.datetime(2024, 12, 31, 23, 59, 59), "31/12/2024"),
])
def test_date_is_day_first(host, moment, text):
    host.datetime.moment = moment
    host.play(max_loss=4)
    assert record(host)[0] == text


def test_record_and_mail_carry_the_rounded_amounts(host):
    # base_unit as passed; the opening balance, goal and loss limit rounded
    # (2.675 is just below 2.675 in binary, so it rounds down).
    host.play(base_unit=1.004, initial_balance=100.456, goal=2.675, max_loss=3.999,
              casino="Stake_us", table=9, currency="BTC", to_addr="boss@example.org")
    duration = host.spinwright.durations[0]
    assert record(host) == ["05/03/2025", "Stake_us", "Quorvex", 1.004, 100.46, 2.67, 100.46,
                            "Tied", duration]
    assert host.log.named("send_email") == [ev(
        "send_email", "Stake_us", 9, "boss@example.org", "Tied", "BTC", 1.004, 100.46, 100.46,
        2.67, duration, "Quorvex", from_addr=host.log.named("send_email")[0][2]["from_addr"])]


@pytest.mark.skipif(bool(os.environ.get("QUORVEX_FROM_ADDR")),
                    reason="the sender address is set in this environment")
def test_default_sender_address(host):
    host.play(max_loss=4)
    assert host.log.named("send_email")[0][2] == {"from_addr": DEFAULT_FROM_ADDR}


SEND_ONE_REPORT = textwrap.dedent("""
    import sys
    import pytest
    import Quorvex
    from recording_host import Host

    host = Host(pytest.MonkeyPatch(), Quorvex)
    host.play(max_loss=4)
    sys.stdout.write(ascii(host.log.named("send_email")[0][2]))
""")


@pytest.mark.parametrize("address", [
    "desk@casino.example",
    "José Núñez <jose@casino.example>",
    "Desk <desk@xn--csino-9ua.example>",
    "Ünïcode Dësk <dësk@casino.example>",
])
def test_sender_address_from_the_environment(fresh_python, address):
    # Read as os.environ gives it, so a name outside ASCII arrives whole on
    # every platform.
    done = fresh_python(SEND_ONE_REPORT, extra_path=[HERE], env={"QUORVEX_FROM_ADDR": address})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == ascii({"from_addr": address})


@pytest.mark.parametrize("address", [
    "no-at-sign",
    "two@at@signs.example",
    "desk@casino.example\r\nBcc: everyone@example.org",
    "desk@casino.example\nX-Injected: 1",
    "first@example.org, second@example.org",
    "Desk <desk@casino.example> trailing",
    "@casino.example",
    "desk@",
    "desk @casino.example",
])
def test_a_sender_address_that_is_not_one_address_fails_the_import(fresh_python, address):
    done = fresh_python("import Quorvex", env={"QUORVEX_FROM_ADDR": address})
    assert done.returncode != 0
    last = done.stderr.rstrip().splitlines()[-1]
    assert last.startswith("ImportError: QUORVEX_FROM_ADDR"), done.stderr


CLOSE_STEPS = ["format_time", "save_balance", "save_balance", "save_data", "send_email", "run"]


@pytest.mark.parametrize("failing", ["format_time", "save_balance", "save_data", "send_email"])
def test_a_failure_in_the_close_stops_it_there(host, failing):
    def broken(*args, **kwargs):
        raise OSError("storage down")

    host.log.hooks[failing] = broken
    with pytest.raises(OSError, match="storage down"):
        host.play(max_loss=4, liveStats=True)
    assert host.log[-1][0] == failing
    done = [e[0] for e in host.log if e[0] in CLOSE_STEPS]
    assert done == CLOSE_STEPS[:CLOSE_STEPS.index(failing) + 1]
