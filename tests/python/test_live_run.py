"""Quorvex_Strategy against a recording fake host: set-up, the main loop,
bet placement and result intake, call by call."""

import decimal
import math
import re
from unittest import mock

import pytest
from recording_host import (
    CT,
    PARAMS,
    Duration,
    Host,
    ev,
    placement,
    report,
    reports,
)

C, T = CT
CUR, VER = PARAMS["currency"], PARAMS["version"]

# Corner numbers of the held corners, as the geometry lists them.
WC_OF_5 = [5, 8, 4, 7, 2, 5, 1, 4, 6, 9, 5, 8, 3, 6, 2, 5]
WC_AFTER_5_20 = [1, 2, 4, 5, 2, 3, 5, 6, 4, 5, 7, 8, 5, 6, 8, 9,
                 16, 17, 19, 20, 17, 18, 20, 21, 19, 20, 22, 23, 20, 21, 23, 24]

# Results that, after an opening on 5 with a base unit of 1, are losses on new
# rows: each one takes the level one up (2, 3, 4, 5, 6).
LOSSES = [20, 34, 11, 27, 28]

SAVES = ("save_balance", "save_data", "send_email")


@pytest.fixture
def host(monkeypatch, Q):
    return Host(monkeypatch, Q)


def printed(lines):
    return [ev("print", line) for line in lines]


def lay(corners, row, chip, balance, initial=100):
    """An addition placement with the default one-chip-per-spot breakdown."""
    events = [ev("find_best_combination", C, T, CUR, chip, VER)]
    for corner in corners:
        events += [ev("click_at_base_unit", C, T, CUR, chip, balance, initial, VER),
                   ev("click_on_square", C, T, corner), ev("sleep", 0.1)]
    events += [ev("find_best_combination", C, T, CUR, chip, VER),
               ev("click_at_base_unit", C, T, CUR, chip, balance, initial, VER),
               ev("click_on_triple", C, T, row), ev("sleep", 0.1)]
    return events


def intake():
    return [ev("sleep", 1), ev("bet_time_closed", C, T), ev("can_I_bet", C, T),
            ev("result_check", C, T, 1)]


# ---- a whole run ----

@pytest.mark.parametrize("live", [False, True])
def test_a_won_run_call_by_call(host, live):
    # Opening on 5; a loss on 20; then 5 again: a full win that lands exactly
    # on the target 100 + 33.
    host.script(results=[20, 5])
    assert host.play(goal=33, liveStats=live) is None

    def chart(*events):
        return list(events) if live else []

    first_pass = [
        ev("can_I_bet", C, T),
        ev("find_best_combination", C, T, CUR, 1.0, VER),
        ev("click_at_base_unit", C, T, CUR, 1.0, 100, 100, VER), ev("click_on_square", C, T, 1),
        ev("sleep", 0.1),
        ev("click_at_base_unit", C, T, CUR, 1.0, 100, 100, VER), ev("click_on_square", C, T, 2),
        ev("sleep", 0.1),
        ev("click_at_base_unit", C, T, CUR, 1.0, 100, 100, VER), ev("click_on_square", C, T, 4),
        ev("sleep", 0.1),
        ev("click_at_base_unit", C, T, CUR, 1.0, 100, 100, VER), ev("click_on_square", C, T, 5),
        ev("sleep", 0.1),
        ev("find_best_combination", C, T, CUR, 1.0, VER),
        ev("click_at_base_unit", C, T, CUR, 1.0, 100, 100, VER), ev("click_on_triple", C, T, 2),
        ev("sleep", 0.1),
        *intake(),
        *printed(report(20, [1, 2, 4, 5, 16, 17, 19, 20], [2, 7], WC_AFTER_5_20,
                        [4, 5, 6, 19, 20, 21], 95, 10, 2)),
    ]
    second_pass = [
        ev("can_I_bet", C, T),
        *chart(ev("update_graph", "Quorvex", [0, 1], [100, 95], 10), ev("keep_alive")),
        ev("click_at_repeat", C, T, 100, VER), ev("sleep", 0.2),
        *lay([16, 17, 19, 20], 7, 1.0, 95),
        *intake(),
        ev("print", "The first bet amount is 5"),
        *printed(report(5, [1, 2, 4, 5], [2], WC_OF_5, [4, 5, 6], 133, 5, 1)),
    ]
    close = [
        *chart(ev("update_graph", "Quorvex", [0, 1, 2], [100, 95, 133], 0), ev("keep_alive")),
        ev("time"), ev("format_time", 3), ev("now"),
        ev("save_balance", [0, 1, 2]), ev("save_balance", [100, 95, 133]),
        ev("save_data", ["05/03/2025", C, "Quorvex", 1, 100, 33, 133, "Won", Duration(3)]),
        ev("send_email", C, T, "player@example.org", "Won", CUR, 1, 100, 133, 33, Duration(3),
           "Quorvex", from_addr=mock.ANY),
        *chart(ev("run")),
    ]
    assert host.log == [
        ev("time"), ev("is_light", C, T),
        *chart(ev("TrendpaneChart", "Live Stats", "Quorvex", "assets/Spinwright_logo.ico", 100),
               ev("update_graph", "Quorvex", [0], [100], 0), ev("keep_alive")),
        ev("randint", 1, 36),
        ev("print", "The first bet amount is 5"),
        *first_pass, *second_pass, *close,
    ]


def test_the_chart_is_fed_the_runs_own_two_lists(host):
    # 20 and 34 lose, 5 wins back past the target: three passes, then the close.
    host.script(results=[20, 34, 5])
    host.play(goal=21, liveStats=True)
    (chart,) = host.charts
    start, *loop_and_close = chart.series
    assert [call[1][1:] for call in host.log.named("update_graph")] == [
        ([0], [100], 0), ([0, 1], [100, 95], 10), ([0, 1, 2], [100, 95, 85], 12),
        ([0, 1, 2, 3], [100, 95, 85, 121], 0)]
    xs, ys = loop_and_close[0]
    assert all(s[0] is xs and s[1] is ys for s in loop_and_close)
    assert start[0] is not xs and start[1] is not ys
    assert host.spinwright.saved_lists == [xs, ys]
    assert host.spinwright.saved_lists[0] is xs and host.spinwright.saved_lists[1] is ys


# ---- set-up ----

@pytest.mark.parametrize("light, expected", [
    ([], ["is_light"]),
    ([True], ["is_light", "mute", "speak_message", ("sleep", 7), "speak_message", "is_light"]),
    ([1, "busy", [0], True],
     ["is_light", "mute", "speak_message", ("sleep", 7), "speak_message",
      "is_light", "is_light", "is_light", "is_light"]),
])
def test_waiting_while_is_light(host, light, expected):
    host.script(light=light).play_out()
    setup = host.log[1:host.log.index(ev("randint", 1, 36))]
    shown = [(n, *a) if n == "sleep" else n for n, a, _ in setup]
    assert shown == expected
    assert all(args == CT for n, args, _ in setup if n in ("is_light", "mute"))
    assert all(args == () for n, args, _ in setup if n == "speak_message")


@pytest.mark.parametrize("first, base_unit, line", [
    (5, 1, "The first bet amount is 5"),        # four corner ids and a row
    (34, 1, "The first bet amount is 2"),       # one corner id and a row
    (5, 0.25, "The first bet amount is 1.25"),
    (2, 0.1, "The first bet amount is 0.4"),    # 0.1 * 3 + 0.1, rounded
])
def test_first_draw_and_first_bet_line(host, first, base_unit, line):
    host.script(first=first).play_out(base_unit=base_unit)
    assert host.log.named("randint") == [ev("randint", 1, 36)]
    assert host.prints() == [line]


def test_opening_amounts_are_rounded(host):
    host.script().play_out(initial_balance=100.456, liveStats=True)
    assert host.log.named("TrendpaneChart")[0][1][3] == 100.46
    assert host.log.named("update_graph")[0][1][2] == [100.46]
    assert host.log.named("click_at_base_unit")[0][1][4:6] == (100.46, 100.46)


# ---- the main loop ----

def test_no_betting_window_skips_the_bets_but_takes_the_stake(host):
    host.script(results=[20], can_bet=[False]).play_out(liveStats=True)
    first, second = host.passes()
    assert [e for e in first if e[0] != "print"] == [ev("can_I_bet", C, T), *intake()]
    assert reports(host.prints())[0]["balance"] == 95
    # The first-pass marker is gone after pass 1 all the same.
    assert second[1] == ev("update_graph", "Quorvex", [1], [95], 10)


def test_betting_not_closed_ends_the_pass_and_the_stake_is_taken_again(host):
    # Loss floor 85: after pass 2 the balance 90 can no longer pay 10.
    host.script(results=[20], closed=[False])
    host.play(max_loss=15)
    first, second = host.passes()
    assert first == [ev("can_I_bet", C, T), *lay([1, 2, 4, 5], 2, 1.0, 100), ev("sleep", 1),
                     ev("bet_time_closed", C, T)]
    assert placement(second) == placement(first)
    assert reports(host.prints())[0]["balance"] == 90
    assert host.log.named("save_balance") == [ev("save_balance", [0, 0, 1]),
                                              ev("save_balance", [100, 95, 90])]
    assert host.log.named("save_data")[0][1][0][7] == "Lost"


def test_betting_not_open_again_reports_without_settling(host):
    host.script(results=[20], can_bet=[True, False]).play_out(liveStats=True)
    first, second, _ = host.passes()
    assert [e[0] for e in first if e[0] != "print"][-3:] == ["sleep", "bet_time_closed",
                                                             "can_I_bet"]
    assert host.log.named("result_check") == [ev("result_check", C, T, 1)] * 2
    assert host.prints()[1:11] == report(5, [1, 2, 4, 5], [2], WC_OF_5, [4, 5, 6], 95, 5, 1)
    # Nothing moved on: spin, flags and selection are as before.
    assert second[1] == ev("update_graph", "Quorvex", [0, 0], [100, 95], 5)
    assert placement(second) == placement(first)


@pytest.mark.parametrize("max_loss, pass_count", [
    (15, 2),      # 95 == floor 85 + stake 10: the pass runs
    (14, 1),      # 95 < 86 + 10
    (14.996, 2),  # the rounded loss limit counts: 15.0
])
def test_a_pass_runs_while_the_stake_fits_above_the_loss_floor(host, max_loss, pass_count):
    host.script(results=[20, 34]).play(max_loss=max_loss)
    assert len(host.log.named("bet_time_closed")) == pass_count


def test_a_goal_of_zero_plays_no_pass(host):
    host.play(goal=0)
    assert not host.log.named("can_I_bet")
    assert host.log.named("save_data")[0][1][0][7] == "Won"


# ---- bet placement ----

class Chips(dict):
    """A breakdown that counts how often its items are asked for."""

    def __init__(self, *args):
        super().__init__(*args)
        self.asked = 0

    def items(self):
        self.asked += 1
        return super().items()


def test_two_chip_values_are_selected_before_their_clicks_on_every_spot(host):
    made = []

    def two_chips(amount):
        made.append(Chips({0.5: 1, 0.25: 2}))
        return made[-1]

    host.spinwright.breakdown = two_chips
    host.script().play_out()

    def chips(spot):
        return [ev("click_at_base_unit", C, T, CUR, 0.5, 100, 100, VER), spot, ev("sleep", 0.1),
                ev("click_at_base_unit", C, T, CUR, 0.25, 100, 100, VER), spot, ev("sleep", 0.1),
                spot, ev("sleep", 0.1)]

    (first,) = host.passes()
    placed = first[1:first.index(ev("sleep", 1))]
    corners = [e for c in (1, 2, 4, 5) for e in chips(ev("click_on_square", C, T, c))]
    assert placed == [ev("find_best_combination", C, T, CUR, 1.0, VER), *corners,
                      ev("find_best_combination", C, T, CUR, 1.0, VER),
                      *chips(ev("click_on_triple", C, T, 2))]
    assert len(host.log.named("click_at_base_unit")) == 8 + 2
    # One breakdown for the four corners, its items asked afresh per corner.
    assert [b.asked for b in made] == [4, 1]


@pytest.mark.parametrize("breakdown, per_spot", [
    ({5: 0, 1.0: 1}, [("select", 5), ("select", 1.0), "click"]),
    ({1.0: -2}, [("select", 1.0)]),
    ({1.0: -(2**70)}, [("select", 1.0)]),  # range() of any negative int is empty
    ({}, []),
])
def test_chip_counts_that_lay_nothing(host, breakdown, per_spot):
    host.spinwright.breakdown = lambda amount: dict(breakdown)
    host.script().play_out()
    (first,) = host.passes()
    shown = []
    for name, args, _ in first:
        if name == "click_at_base_unit":
            shown.append(("select", args[3]))
        elif name in ("click_on_square", "click_on_triple"):
            shown.append("click")
    assert shown == per_spot * 5  # four corners and the row
    assert len(host.log.named("find_best_combination")) == 2


class Pairs:
    def __init__(self, *pairs):
        self.pairs = pairs

    def items(self):
        return list(self.pairs)


@pytest.mark.parametrize("breakdown, error", [
    ({1.0: 1.0}, TypeError),
    ({1.0: "1"}, TypeError),
    (Pairs((1.0,)), ValueError),
    (Pairs((1.0, 1, 2)), ValueError),
])
def test_a_bad_breakdown_ends_the_run(host, breakdown, error):
    host.spinwright.breakdown = lambda amount: breakdown
    with pytest.raises(error):
        host.script().play()
    assert not host.log.named("click_on_square", "sleep", *SAVES)


# A base unit of 2**63 at a table whose chips are of 0.1: the host's
# breakdown of the first stake counts its chips in the tens of quintillions.
HUGE_STAKE = dict(base_unit=2**63, initial_balance=2**70, goal=2**70, max_loss=2**70)


@pytest.mark.parametrize("breakdown", [
    lambda amount: {0.1: round(amount * 10)},
    lambda amount: {1.0: 1, 0.1: round(amount * 10)},
    lambda amount: Pairs((1.0, 1), (0.1, round(amount * 10))),
], ids=["one chip", "the second of two", "pairs"])
def test_a_stake_with_more_chips_than_can_be_clicked_ends_the_run_before_a_click(host,
                                                                                 breakdown):
    host.spinwright.breakdown = breakdown
    with pytest.raises(OverflowError,
                       match=r"stake of 9\.223372036854776e\+18 .*92233720368547758080 chips "
                             r"of 0\.1"):
        host.script().play(**HUGE_STAKE)
    assert host.log.named("find_best_combination")
    assert not host.log.named("click_at_base_unit", "click_on_square", "click_on_triple",
                              "sleep", *SAVES)


@pytest.mark.parametrize("casino, pause", [
    ("Stake_us", 0.5), ("stake_us", 0.2), ("Stake_us ", 0.2), ("Lucky", 0.2),
])
def test_pause_after_the_repeat_control(host, casino, pause):
    host.script(results=[20]).play_out(casino=casino)
    (repeat,) = [i for i, e in enumerate(host.log) if e[0] == "click_at_repeat"]
    assert host.log[repeat] == ev("click_at_repeat", casino, T, 100, VER)
    assert host.log[repeat + 1] == ev("sleep", pause)
    assert host.log[repeat + 2][0] == "find_best_combination"


def test_the_double_control_comes_last(host):
    # Three losses reach level 4, where a loss doubles the table.
    host.script(results=LOSSES[:3]).play_out()
    last = host.passes()[-1]
    assert placement(last) == ["repeat", ("chips", 1), *[("square", c) for c in (7, 8, 10, 11)],
                               ("chips", 1), ("triple", 4), "double"]
    end = last.index(ev("sleep", 1))
    assert last[end - 2:end] == [ev("click_at_double", C, T, 100, VER), ev("sleep", 0.1)]


@pytest.mark.parametrize("results, chip, kind, row_laid", [
    ([], 2.0, float, True),                       # level 1
    (LOSSES[:1], 2.0, float, True),               # level 2
    (LOSSES[:2], 2.0, float, True),               # level 3
    (LOSSES[:3], 2, int, True),                   # level 4: 1 base unit, its own type
    (LOSSES[:4], 4, int, True),                   # level 5
    (LOSSES[:5], 8, int, True),                   # level 6
    (LOSSES[:1] + [0], 2.0, float, False),        # zero at level 2
    (LOSSES[:2] + [0], 2.0, float, False),        # zero at level 3
    (LOSSES[:3] + [0], 4, int, False),            # zero at level 4: one doubling more
    (LOSSES[:4] + [0], 8, int, False),            # zero at level 5
])
def test_stake_per_spot_by_level(host, results, chip, kind, row_laid):
    host.script(results=results).play_out(base_unit=2, initial_balance=5000)
    last = host.passes()[-1]
    asked = [e[1][3] for e in last if e[0] == "find_best_combination"]
    assert asked == [chip] * (2 if row_laid else 1)
    assert all(type(a) is kind for a in asked)
    assert any(e[0] == "click_on_triple" for e in last) == row_laid


def test_stake_per_spot_is_rounded(host):
    host.script().play_out(base_unit=0.125)
    assert {e[1][3] for e in host.log.named("find_best_combination")} == {0.12}


# ---- result intake ----

@pytest.mark.parametrize("value", [37, -1, "5", 5.0, True, None, 2**64])
def test_a_result_that_is_no_spin_result_ends_the_run(host, value):
    host.script(results=[20, value])
    with pytest.raises(ValueError, match=re.escape(repr(value))):
        host.play()
    assert len(reports(host.prints())) == 1
    assert host.log[-1] == ev("result_check", C, T, 1)
    assert not host.log.named(*SAVES)


@pytest.fixture
def test_mode(host, monkeypatch, Q):
    monkeypatch.setattr(Q, "test", 1)
    return host


ASK = ev("askstring", "Input", "Enter\u00a0the\u00a0result:")


@pytest.mark.parametrize("answer, result", [(" 17 ", 17), ("0", 0), ("36", 36), ("+5", 5)])
def test_test_mode_takes_the_typed_result(test_mode, answer, result):
    test_mode.script(answers=[answer]).play_out()
    first = test_mode.passes()[0]
    end = first.index(ev("can_I_bet", C, T), 1)
    assert first[end + 1:end + 5] == [ev("Tk", 0), ev("withdraw", 0), ASK, ev("destroy", 0)]
    assert not test_mode.log.named("result_check")
    assert reports(test_mode.prints())[0]["result"] == result


def test_test_mode_asks_again_until_the_answer_is_a_spin_result(test_mode):
    bad = ["abc", "17.5", "40", "", "-1", "3 4"]
    test_mode.script(answers=bad + [" 17 "]).play_out()
    first = test_mode.passes()[0]
    asks = [e for e in first if e[0] in ("Tk", "withdraw", "askstring", "destroy")]
    assert asks == [e for n in range(len(bad) + 1)
                    for e in (ev("Tk", n), ev("withdraw", n), ASK, ev("destroy", n))]
    (first,) = reports(test_mode.prints())
    assert first["result"] == 17


def test_cancelling_the_dialog_ends_the_run(test_mode):
    test_mode.script(answers=[None])
    with pytest.raises(TypeError):
        test_mode.play()
    assert test_mode.log[-2:] == [ASK, ev("destroy", 0)]
    assert not test_mode.log.named(*SAVES)


def test_an_error_in_the_dialog_propagates_as_it_is(test_mode):
    def broken(*args):
        raise RuntimeError("dialog broke")

    test_mode.simpledialog.askstring = broken
    with pytest.raises(RuntimeError, match="dialog broke"):
        test_mode.script().play()
    assert not test_mode.log.named(*SAVES)


def test_test_mode_is_read_at_each_spin(host, monkeypatch, Q):
    # On after the first result from the table, off again once asked.
    host.log.hooks["result_check"] = lambda *a: (
        monkeypatch.setattr(Q, "test", 1) if len(host.log.named("result_check")) == 1 else None)
    host.log.hooks["askstring"] = lambda *a: monkeypatch.setattr(Q, "test", 0)
    host.script(results=[20, 11], answers=["34"]).play_out()
    sources = [e[0] for e in host.log if e[0] in ("result_check", "askstring")]
    assert sources == ["result_check", "askstring", "result_check", "result_check"]
    assert [r["result"] for r in reports(host.prints())] == [20, 34, 11]


# ---- failures and arguments ----

def test_a_host_error_mid_run_propagates_and_nothing_is_saved(host):
    def jammed(*args):
        raise ConnectionError("table lost")

    host.log.hooks["click_on_square"] = lambda *a: (
        jammed() if len(host.log.named("click_on_square")) == 6 else None)
    with pytest.raises(ConnectionError, match="table lost"):
        host.script(results=[20]).play()
    assert host.log[-1] == ev("click_on_square", C, T, 17)
    assert not host.log.named(*SAVES)


def test_argument_errors_come_before_anything_else(host, Q):
    args = list(PARAMS.values())
    with pytest.raises(TypeError):
        Q.Quorvex_Strategy(*args[:10])
    with pytest.raises(TypeError):
        Q.Quorvex_Strategy(*args, extra=1)
    with pytest.raises(TypeError):
        Q.Quorvex_Strategy(*args, casino="again")
    with pytest.raises(TypeError):
        Q.Quorvex_Strategy(**{**PARAMS, "live_stats": False})
    assert host.log == []


@pytest.mark.parametrize("amounts, name", [
    (dict(base_unit=0), "base_unit"), (dict(base_unit=-1), "base_unit"),
    (dict(base_unit=math.nan), "base_unit"), (dict(base_unit=0.004), "base_unit"),
    (dict(initial_balance=math.nan), "initial_balance"), (dict(goal=math.nan), "goal"),
    (dict(max_loss=math.nan), "max_loss"),
    # a limit that can't be reached plays until the table has no money left
    (dict(goal=math.inf, max_loss=math.inf), "goal"), (dict(goal=math.inf), "goal"),
    (dict(max_loss=math.inf), "max_loss"), (dict(max_loss=-math.inf), "max_loss"),
    (dict(goal=decimal.Decimal("Infinity")), "goal"),
])
def test_unusable_amounts_are_refused_before_anything_else(host, amounts, name):
    with pytest.raises(ValueError, match=name):
        host.play(**amounts)
    assert host.log == []


@pytest.mark.parametrize("number", [None, "x", object(), math.nan, [1, 2]])
def test_number_may_be_anything(host, number):
    assert host.play(max_loss=4, number=number) is None
    assert host.log.named("send_email")
