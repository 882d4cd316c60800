"""The machine path against the Python-object path.

Plain int and float amounts with the stock generator and the module's own
geometry take the machine path; a subclassed amount or a wrapped
random.randint sends the same computation through Python objects. Both
must give the same answers, print the same lines and leave the generator
in the same state.
"""

import math
import random
import sys
import types

import pytest
import reference_model as R

try:
    from hypothesis import HealthCheck, given, settings
    from hypothesis import strategies as st
except ImportError:  # pragma: no cover
    st = None


class UnitFloat(float):
    pass


class UnitInt(int):
    pass


class WrappedRandom:
    """random.randint behind an object of our own: same draws, other path."""

    def randint(self, a, b):
        return random.randint(a, b)


def subclassed(base_unit):
    return (UnitInt if type(base_unit) is int else UnitFloat)(base_unit)


def outcome(call, seed):
    random.seed(seed)
    try:
        answer = call()
    except Exception as error:
        answer = (type(error), str(error))
    return answer, random.getstate()


def all_paths(Q, monkeypatch, fn, args, seed):
    """Outcomes of fn(*args) on the machine path and on both Python paths."""
    machine = outcome(lambda: getattr(Q, fn)(*args), seed)
    by_type = outcome(lambda: getattr(Q, fn)(subclassed(args[0]), *args[1:]), seed)
    with monkeypatch.context() as m:
        m.setattr(Q, "random", WrappedRandom())
        by_draw = outcome(lambda: getattr(Q, fn)(*args), seed)
    return machine, by_type, by_draw


def python_draws(call):
    """How many times Python-level randint ran during call()."""
    count = 0

    def profile(frame, event, arg):
        nonlocal count
        if event == "call" and frame.f_code.co_name == "randint":
            count += 1

    sys.setprofile(profile)
    try:
        call()
    finally:
        sys.setprofile(None)
    return count


BASE_UNITS = [0.1, 0.2, 0.5, 1, 2, 5, 2.5, 0.01]

LIMITS = [
    (100, 10, 50),
    (100.37, 10, 50),
    (100, 10.37, 49.99),
    (0, 5, 20),
    (0, 0, 0),
    (50, -3, 10),
    (50, 10, -3),
    (-40, 15, 30),
    (-40.5, 7.125, 0.015),
    (33.333333333, 6.666666667, 19.999999999),
    (100.123456789, 9.87654321, 45.000000001),
    (2**53 - 7, 25, 60),
    (2**53, 10, 50),
    (2**53 + 1, 10, 50),
    (-(2**53), 12, 40),
    (10**17, 20, 40),
    (100, 2**53, 60),
    (100, 20, 2**53 + 3),
    (2.0**53, 8, 30),
    (2.0**42 + 0.123, 10.5, 60.25),      # floats whose cents are still resolved
    (-(2.0**45) - 0.37, 7.77, 33.3),
]

# At 10**17 a float balance moves only in steps of 16: small float base
# units would make the runs long.
GRID = [(bu,) + limits for bu in BASE_UNITS for limits in LIMITS
        if not (limits[0] == 10**17 and type(bu) is float)]


def grid_id(args):
    return "-".join(repr(a) for a in args)


@pytest.mark.parametrize("args", GRID, ids=[grid_id(a) for a in GRID])
def test_simulator_paths_agree(Q, monkeypatch, capsys, args):
    for seed in range(12):
        machine, by_type, by_draw = all_paths(Q, monkeypatch, "Quorvex_Simulator", args, seed)
        assert machine == by_type == by_draw, seed
        assert machine[0] in ("yes", "no")
    assert capsys.readouterr() == ("", "")


@pytest.mark.parametrize("args", GRID[::5], ids=[grid_id(a) for a in GRID[::5]])
def test_simulator_paths_agree_with_the_model(Q, args):
    for seed in range(6):
        assert outcome(lambda: Q.Quorvex_Simulator(*args), seed) == outcome(
            lambda: R.reference_simulator(*args), seed)


ESTIMATES = [
    (1, 100, 10, 50),
    (0.5, 100.37, 10, 50),
    (0.1, 20, 3.5, 9.99),
    (2.5, 0, 30, 100),
    (0.01, 1.5, 0.25, 0.75),
    (5, 33.333333333, 6.666666667, 19.999999999),
    (2**44, 2**52, 2**41, 2**52),        # some runs leave the exact int range
    (1, 2**53, 10, 50),
    (3, 2**53 + 1, 10, 50),
    (1, -(2**53), 10, 50),
]


@pytest.mark.parametrize("args", ESTIMATES, ids=[grid_id(a) for a in ESTIMATES])
def test_estimate_paths_agree(Q, monkeypatch, capsys, args):
    for seed in (1, 2, 3):
        results = all_paths(Q, monkeypatch, "Quorvex_Percentage", args + ("user", False), seed)
        assert results[0] == results[1] == results[2], seed
        assert capsys.readouterr().out == (R.PROBABILITY_LINE + "\n") * 3
    assert outcome(lambda: Q.Quorvex_Percentage(*args, "user", True), 4) == outcome(
        lambda: R.reference_percentage(*args, "user", True), 4)


def test_runs_leaving_the_int_range_are_replayed_in_python(Q):
    args = (2**44, 2**52, 2**41, 2**52, "user", True)
    random.seed(6)
    replayed = python_draws(lambda: Q.Quorvex_Percentage(*args))
    random.seed(6)
    everything = python_draws(lambda: Q.Quorvex_Percentage(subclassed(args[0]), *args[1:]))
    # only the few runs that overflow go through Python's randint
    assert 0 < replayed < everything / 4
    assert python_draws(lambda: Q.Quorvex_Percentage(1, 100, 10, 50, "user", True)) == 0
    assert python_draws(lambda: Q.Quorvex_Simulator(0.5, 100.37, 10, 50)) == 0


SEARCHES = [
    ([0.5, 1, 2, 5, 10, 25], 100, 10, 50),
    ([0.1, 0.2, 0.25, 1.5], 20.5, 3.75, 9.99),
    ([1, 2, 60], 100, 100, 50),
    ([2**40, 2**44, 2**60], 2**52, 2**41, 2**52),
]


@pytest.mark.parametrize("candidates, initial_balance, goal, max_loss", SEARCHES)
def test_search_paths_agree(Q, monkeypatch, capsys, candidates, initial_balance, goal, max_loss):
    host = types.ModuleType("Spinwright")
    args = ("casino", "table", "EUR", initial_balance, goal, max_loss, "user")

    def search(units):
        host.get_base_units = lambda casino, table, currency: units
        monkeypatch.setattr(Q, "Spinwright", host)
        return Q.Quorvex_Optimal_Base_Unit(*args)

    machine = outcome(lambda: search(candidates), 5)
    by_type = outcome(lambda: search([subclassed(c) for c in candidates]), 5)
    with monkeypatch.context() as m:
        m.setattr(Q, "random", WrappedRandom())
        by_draw = outcome(lambda: search(candidates), 5)
    assert machine == by_type == by_draw
    assert capsys.readouterr().out == (R.OPTIMAL_LINE + "\n") * 3
    host.get_base_units = lambda casino, table, currency: candidates
    assert machine == outcome(
        lambda: R.reference_optimal_base_unit(*args, spinwright=host), 5)


if st is not None:
    def amount(draw, low, high):
        """An int, a two-decimal float or any float in [low, high]; rarely NaN."""
        kind = draw(st.sampled_from(["int", "cents", "float"] * 8 + ["nan"]))
        if kind == "nan":
            return math.nan
        if kind == "int":
            return draw(st.integers(math.ceil(low), math.floor(high)))
        x = draw(st.floats(low, high, allow_nan=False, allow_infinity=False))
        return round(x, 2) if kind == "cents" else x

    @st.composite
    def run_parameters(draw):
        base_unit = draw(st.one_of(
            st.integers(1, 1000), st.floats(0.01, 1000), st.floats(0.01, 5),
            st.sampled_from([0.01, 0.1, 0.2, 0.5, 2.5, 1, 5] * 3 + [0, -1, 0.0, math.nan])))
        # goal and loss within a few hundred units keep every run short;
        # mostly positive, so that most runs play
        reach = 300 * base_unit if base_unit == base_unit and base_unit > 0 else 100
        reach = min(10**6, reach)
        initial_balance = amount(draw, -(10**6), 10**6)
        if draw(st.booleans()) and reach > 100:
            # limits that let the run play a while
            goal = amount(draw, reach / 300, reach)
            max_loss = amount(draw, reach / 50, reach)
        else:
            goal = amount(draw, -reach / 20, reach)
            max_loss = amount(draw, -reach / 20, reach)
        return base_unit, initial_balance, goal, max_loss

    @settings(max_examples=400, deadline=None,
              suppress_health_check=[HealthCheck.function_scoped_fixture])
    @given(args=run_parameters(), seed=st.integers(0, 2**32 - 1))
    def test_paths_agree_on_any_parameters(Q, monkeypatch, args, seed):
        machine, by_type, by_draw = all_paths(Q, monkeypatch, "Quorvex_Simulator", args, seed)
        assert machine == by_type == by_draw
        answer = machine[0]
        if answer not in ("yes", "no"):
            error, message = answer
            assert error is ValueError
            refused = [name for name, v in zip(
                ("base_unit", "initial_balance", "goal", "max_loss"), args, strict=True)
                if v != v or (name == "base_unit" and not v > 0)]
            assert refused and message.startswith(refused[0])
