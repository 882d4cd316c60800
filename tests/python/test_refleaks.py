"""Reference and memory leaks: every public function, called over and over
with mixed arguments (failing calls included), must leave the reference
counts of its arguments and the interpreter's allocated blocks unchanged."""

import decimal
import fractions
import gc
import sys
import types

import numpy as np
import pytest

ODD_VALUES = [
    0, 5, 36, 37, -1, 10**30, True, 5.0, 2.5, float("nan"), float("inf"),
    "5", " 7 ", "0", "abc", None, decimal.Decimal("5"), fractions.Fraction(7, 2),
    np.int64(5), np.float64(5.0), [1, 2], object(),
]


class RaisingEq:
    def __eq__(self, other):
        raise ArithmeticError("no comparison")

    __hash__ = object.__hash__

    def __int__(self):
        raise ArithmeticError("no int")


ODD_VALUES.append(RaisingEq())


def call_quietly(f, *args, **kwargs):
    try:
        return f(*args, **kwargs)
    except Exception:  # the failing calls are part of the workload
        return None


def geometry_round(Q):
    for value in ODD_VALUES:
        for f in (Q.get_corners_bet, Q.get_winning_corners, Q.get_splits_bet,
                  Q.get_winning_streets, Q.get_winning_numbers):
            call_quietly(f, value)
        call_quietly(Q.get_winning_corners_from_list, [value, 1, value])
        call_quietly(Q.get_winning_corners_from_list, value)
    call_quietly(Q.get_corners_bet)
    call_quietly(Q.get_corners_bet, 1, 2)
    call_quietly(Q.get_corners_bet, result=1)


def simulator_round(Q):
    class Amount(int):
        pass

    for args in [(1, 100, 10, 50), (0.5, 100.25, 10, 50), (Amount(1), 100, 10, 50),
                 (decimal.Decimal(1), 100, 10, 50), (1, 100, 0, 50), (0, 100, 10, 50),
                 (1, float("nan"), 10, 50), ("x", 100, 10, 50), (1, "100", 10, 50),
                 (2**60, 2**62, 2**61, 2**62)]:
        call_quietly(Q.Quorvex_Simulator, *args)
    call_quietly(Q.Quorvex_Simulator, 1, 2, 3)
    call_quietly(Q.Quorvex_Simulator, base_unit=1, initial_balance=100, goal=1, max_loss=1, x=1)
    call_quietly(Q.Quorvex_Percentage, 1, 100, 0, 50, "u", True)
    call_quietly(Q.Quorvex_Percentage, 1, 100, 0, 50, "u")


class FailingHost(types.ModuleType):
    """A host whose every table operation raises, after the table is light."""

    def __init__(self):
        super().__init__("Spinwright")
        self.base_units = [0.5, 1, "x"]

    def get_base_units(self, casino, table, currency):
        return self.base_units

    def is_light(self, casino, table):
        return False

    def can_I_bet(self, casino, table):
        raise ConnectionError("table gone")


def host_round(Q, host):
    call_quietly(Q.Quorvex_Optimal_Base_Unit, "c", "t", "USD", 100, 0, 50, "u")
    candidates, host.base_units = host.base_units, []
    call_quietly(Q.Quorvex_Optimal_Base_Unit, "c", "t", "USD", 100, 0, 50, "u")
    host.base_units = candidates
    call_quietly(Q.Quorvex_Strategy, "c", "t", "USD", 1, 100, 10, 50, None, "a@b.c", 1, False)
    call_quietly(Q.Quorvex_Strategy, "c", "t", "USD", 0, 100, 10, 50, None, "a@b.c", 1, False)
    call_quietly(Q.Quorvex_Strategy, "c", "t")


class Discard:
    """A stdout that keeps nothing, so printing doesn't look like growth."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


@pytest.fixture
def quiet_host(Q, monkeypatch):
    host = FailingHost()
    monkeypatch.setattr(Q, "Spinwright", host)
    monkeypatch.setattr(Q, "time", types.SimpleNamespace(time=lambda: 0.0, sleep=lambda s: None))
    monkeypatch.setattr(sys, "stdout", Discard())
    return host


def allocated_blocks_after(workload, rounds):
    # Caches, free lists and lazily created objects settle during a warm-up
    # of the same length; a leak keeps growing with every round after it.
    for _ in range(rounds):
        workload()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(rounds):
        workload()
    gc.collect()
    return sys.getallocatedblocks() - before


@pytest.mark.parametrize("name", ["geometry", "simulator", "host"])
def test_allocated_blocks_stay_flat(Q, quiet_host, name):
    workload = {
        "geometry": lambda: geometry_round(Q),
        "simulator": lambda: simulator_round(Q),
        "host": lambda: host_round(Q, quiet_host),
    }[name]
    rounds = 300
    grown = allocated_blocks_after(workload, rounds)
    # Every round makes dozens of calls: one leaked object per call would
    # add several thousand blocks.
    assert grown < rounds, f"{grown} blocks more after {rounds} rounds of {name} calls"


def test_argument_reference_counts_stay_flat(Q, quiet_host):
    # Small ints, interned strings and None are shared with the whole interpreter.
    arguments = [v for v in ODD_VALUES if not isinstance(v, (int, str, type(None)))]
    arguments += [quiet_host, quiet_host.base_units]
    before = [sys.getrefcount(v) for v in arguments]
    for _ in range(100):
        geometry_round(Q)
        simulator_round(Q)
        host_round(Q, quiet_host)
    gc.collect()
    after = [sys.getrefcount(v) for v in arguments]
    changed = [(repr(v), b, a) for v, b, a in zip(arguments, before, after, strict=True) if a != b]
    assert changed == []


def test_results_are_owned_by_the_caller_alone(Q):
    # A new list held by one name, plus getrefcount's own argument.
    calls = [(Q.get_winning_corners, 5), (Q.get_corners_bet, 5), (Q.get_winning_numbers, 5),
             (Q.get_winning_streets, 5), (Q.get_winning_corners_from_list, [1, 2])]
    for f, argument in calls:
        result = f(argument)
        assert sys.getrefcount(result) == 2, f.__name__
        del result
    answer = Q.Quorvex_Simulator(1, 100, 0, 50)
    assert answer == "yes"
