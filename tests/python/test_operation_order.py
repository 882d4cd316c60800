"""Amounts that see their own arithmetic see it as plain Python makes it:
every operation of a run on the Python-object path, in the order of the
reference model, and none that the rules do not use."""

import decimal
import random
import warnings

import numpy
import pytest
import reference_model as R

LOG = []

# What an amount can be asked to do in a run: the operators, round() and
# the comparisons.
OPERATIONS = ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__round__",
              "__ge__", "__gt__", "__le__", "__lt__", "__eq__", "__ne__")


def logging_type(base):
    """A subclass of `base` that logs each operation with its operands' values
    and keeps its results of its own type, so a whole run is logged."""

    class Logged(base):
        __hash__ = base.__hash__

    def plain(x):
        return base(x) if isinstance(x, Logged) else x

    def wrap(name):
        operation = getattr(base, name)

        def method(self, *args):
            LOG.append((name, plain(self), *map(plain, args)))
            result = operation(self, *args)
            return Logged(result) if type(result) is base else result

        return method

    for name in OPERATIONS:
        setattr(Logged, name, wrap(name))
    Logged.__name__ = Logged.__qualname__ = f"Logged{base.__name__.title()}"
    return Logged


LoggedFloat = logging_type(float)
LoggedInt = logging_type(int)
LoggedDecimal = logging_type(decimal.Decimal)
D = decimal.Decimal


def logs(run, seed, runs):
    """The operation log of each of `runs` runs from `seed`, their answers
    and the random state at the end."""
    random.seed(seed)
    each = []
    for _ in range(runs):
        LOG.clear()
        answer = run()
        each.append((answer, list(LOG)))
    return each, random.getstate()


# Runs that take every stake rule: the deep levels of a large max_loss
# (doubling, doubling only at level 7 and above, zeros at 4 and 5), partial
# wins that keep the stake, full wins; ints, floats and Decimals, the base
# unit alone or every amount logged.
CASES = [
    (LoggedFloat(1.0), 100, 10, 50),
    (LoggedFloat(0.1), 100.0, 10.5, 50.25),
    (LoggedFloat(0.5), LoggedFloat(1000.75), LoggedFloat(25), LoggedFloat(1000)),
    (LoggedInt(1), 100, 10, 50),
    (LoggedInt(1), LoggedInt(5000), LoggedInt(20), LoggedInt(5000)),
    (LoggedDecimal("0.25"), D("2000"), D("30"), D("2000")),
]


@pytest.mark.parametrize("args", CASES, ids=lambda a: f"{type(a[0]).__name__}{a}")
def test_a_run_makes_the_operations_of_the_reference_in_its_order(Q, args):
    ours, our_state = logs(lambda: Q.Quorvex_Simulator(*args), 17, 40)
    model, model_state = logs(lambda: R.reference_simulator(*args), 17, 40)
    for run, (got, expected) in enumerate(zip(ours, model, strict=True)):
        assert got[0] == expected[0], run
        for step, (op, want) in enumerate(zip(got[1], expected[1], strict=False)):
            assert op == want, (run, step)
        assert len(got[1]) == len(expected[1]), run
    assert our_state == model_state


def test_the_runs_take_every_stake_rule(Q):
    # Without this the comparison above could pass on runs that never reach
    # the rules whose operations were out of order.
    rules = set()
    for args in CASES:
        random.seed(17)
        for _ in range(40):
            run = R.SimulatedRun(*args)
            run.play()
            rules |= {(s["kind"], s.get("rule")) for s in run.progression.trace}
    assert rules >= {("loss", "grow"), ("loss", "double"), ("loss", "double-next"),
                     ("loss", "double-only"), ("partial", "grow"), ("partial", "double"),
                     ("partial", "keep"), ("full", None)}


def test_the_estimate_makes_the_operations_of_the_reference(Q):
    args = (LoggedFloat(0.5), 100, 10, 50, "u", True)
    random.seed(5)
    LOG.clear()
    ours = Q.Quorvex_Percentage(*args)
    our_log = list(LOG)
    random.seed(5)
    LOG.clear()
    assert ours == R.reference_percentage(*args)
    assert our_log == LOG


def test_numpy_amounts_warn_where_python_warns(Q):
    # int64 amounts near 2**62: each operation that overflows warns, so the
    # warnings count and order those operations.
    balance = numpy.int64(2**62 + 2**61)
    args = (numpy.int64(2**61), balance, numpy.int64(2**60), balance)

    def caught(run):
        random.seed(3)
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            with numpy.errstate(over="warn"):
                answers = [run() for _ in range(20)]
        return answers, [str(w.message) for w in seen], random.getstate()

    ours = caught(lambda: Q.Quorvex_Simulator(*args))
    assert ours == caught(lambda: R.reference_simulator(*args))
    assert len(ours[1]) > 100
