"""The live settlement: credits, full and partial wins, losses, the placement
flags they leave for the next pass, and the progress report.

The expected states follow the progression rules with the live run's five
differences (uncapped credits, the full-win flags and line, the partial-win
line and flags, the loss flags, and base units added for a zero loss at
levels 4 and 5). Every run opens on 5 (corners 1, 2, 4, 5, row 2) unless
told otherwise, with a base unit of 1 and an opening balance of 2000.
"""

import pytest
from recording_host import Host, placement, reports

# Losses on new rows after an opening on 5: levels 2, 3, 4, 5, 6.
L = [20, 34, 11, 27, 28]

OPENING_ON_5 = [("chips", 1.0), ("square", 1), ("square", 2), ("square", 4), ("square", 5),
                ("chips", 1.0), ("triple", 2)]

FULL, PARTIAL, LOSS = "full win", "partial win", "loss"

# (label, first draw, results, kind of the last settlement,
#  level, next stake and balance after it, the next pass's placement)
CASES = [
    ("loss on a new row at level 2", 5, L[:2], LOSS, 3, 12, 1985,
     ["repeat", ("chips", 1.0), ("square", 31), ("chips", 1.0), ("triple", 12)]),
    ("loss on a new row at level 3", 5, L[:3], LOSS, 4, 34, 1973,
     ["repeat", ("chips", 1), ("square", 7), ("square", 8), ("square", 10), ("square", 11),
      ("chips", 1), ("triple", 4), "double"]),
    ("zero loss at level 2 keeps the level", 5, L[:1] + [0], LOSS, 2, 11, 1985,
     ["repeat", ("chips", 1.0), ("square", 0)]),
    ("zero loss at level 4 adds 2 base units", 5, L[:3] + [0], LOSS, 4, 34 + 2, 1939,
     ["repeat", ("chips", 2), ("square", 0)]),
    ("zero loss at level 5 adds 4 base units", 5, L[:4] + [0], LOSS, 5, 80 + 4, 1859,
     ["repeat", ("chips", 4), ("square", 0)]),
    ("zero loss at level 6 goes to 7 and doubles", 5, L[:5] + [0], LOSS, 7, 2 * 184, 1675,
     ["repeat", "double"]),
    ("loss at level 7 doubles only", 5, L[:5] + [0, 33], LOSS, 8, 2 * 368, 1307,
     ["repeat", "double"]),
    ("partial win adding a row at level 2", 5, L[:1] + [1], PARTIAL, 3, 10 + 2, 1985 + 9,
     ["repeat", ("chips", 1.0), ("square", 0), ("chips", 1.0), ("triple", 1)]),
    ("partial win adding a row at level 3", 5, L[:2] + [1], PARTIAL, 4, 2 * 12 + 2 * 2, 1973 + 9,
     ["repeat", ("chips", 1), ("square", 0), ("chips", 1), ("triple", 1), "double"]),
    ("partial win on a held row at level 3", 5, L[:2] + [34], PARTIAL, 3, 12 + 2, 1973 + 21,
     ["repeat"]),
    ("partial win on a held row at level 5", 5, L[:4] + [21], PARTIAL, 5, 80, 1859 + 48 + 72,
     ["repeat"]),
    ("partial win on zero", 5, L[:1] + [0, 0], PARTIAL, 2, 11, 1974 + 9, ["repeat"]),
    ("row win at level 7: 192 base units", 5, L[:5] + [0, 36], PARTIAL, 7, 368,
     1675 - 368 + 192, ["repeat"]),
    ("row win at level 8: 384 base units", 5, L[:5] + [0, 33, 36], PARTIAL, 8, 736,
     1307 - 736 + 384, ["repeat"]),
    ("corner win at level 8: 288 base units", 5, L[:5] + [0, 33, 1], PARTIAL, 8, 736,
     1307 - 736 + 288, ["repeat"]),
    ("full win from level 4 clears the flags", 5, L[:3] + [5], FULL, 1, 5,
     1973 - 34 + 24 + 4 * 18, OPENING_ON_5),
    ("full win exactly back at the last full-win balance", 28, [13, 32], FULL, 1, 5, 2000,
     [("chips", 1.0), ("square", 28), ("square", 29), ("square", 31), ("square", 32),
      ("chips", 1.0), ("triple", 11)]),
]


@pytest.fixture
def host(monkeypatch, Q):
    return Host(monkeypatch, Q)


@pytest.mark.parametrize("first, results, kind, level, bet, balance, next_bets",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_settlement(host, first, results, kind, level, bet, balance, next_bets):
    host.script(first=first, results=results)
    host.play_out(initial_balance=2000, goal=10**6, max_loss=10**6)
    lines = host.prints()
    last = reports(lines)[-1]
    assert (last["result"], last["level"], last["bet"], last["balance"]) == (
        results[-1], level, bet, balance)
    assert placement(host.passes()[-1]) == next_bets

    before_report = lines[-11]
    if kind == FULL:
        assert before_report == f"The first bet amount is {bet}"
    elif kind == PARTIAL:
        assert before_report == "We are in partial win"
    else:
        assert before_report == "*" * 61
    assert lines.count("We are in partial win") == (kind == PARTIAL)


def test_a_full_win_reopens_the_cycle_from_the_winning_number(host):
    host.script(results=L[:3] + [5])
    host.play_out(initial_balance=2000, goal=10**6, max_loss=10**6)
    last = reports(host.prints())[-1]
    assert last["corners_history"] == [1, 2, 4, 5]
    assert last["splits_history"] == [2]
    assert last["winning_streets"] == [4, 5, 6]
    assert last["winning_corners"] == [5, 8, 4, 7, 2, 5, 1, 4, 6, 9, 5, 8, 3, 6, 2, 5]


def test_zero_loss_at_level_5_extends_the_coverage(host):
    host.script(results=L[:4] + [0])
    host.play_out(initial_balance=2000, goal=10**6, max_loss=10**6)
    *_, before, last = reports(host.prints())
    assert last["corners_history"] == before["corners_history"] + [0]
    assert last["winning_corners"] == before["winning_corners"] + [0, 1, 2, 3]
    assert last["splits_history"] == before["splits_history"] == [2, 7, 12, 4, 9]


def test_the_progress_report_byte_for_byte(host, capsys):
    host.script(results=[20]).play_out(base_unit=0.25, initial_balance=2000)
    assert capsys.readouterr().out == (
        "The first bet amount is 1.25\n"
        "The last result is 20\n"
        "The corners history is [1, 2, 4, 5, 16, 17, 19, 20]\n"
        "The Splts history is [2, 7]\n"
        "--------------------\n"
        "The winning corners until now are [1, 2, 4, 5, 2, 3, 5, 6, 4, 5, 7, 8, 5, 6, 8, 9, "
        "16, 17, 19, 20, 17, 18, 20, 21, 19, 20, 22, 23, 20, 21, 23, 24]\n"
        "The winning streets until now are [4, 5, 6, 19, 20, 21]\n"
        "Balance after result check is 1998.75\n"
        "The next bet amount is 2.5\n"
        "The next level is 2\n"
        "*************************************************************\n"
    )
