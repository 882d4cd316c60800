"""Quorvex_Simulator: stopping rules, amounts, arguments, refusals, late
binding, repeatability and memory."""

import decimal
import fractions
import math
import numbers
import random
import textwrap

import numpy
import pytest
import reference_model as R


class Exhausted(Exception):
    pass


class ScriptedRandom:
    """Stands in for the random module: draws from a script, counts calls."""

    def __init__(self, draws=()):
        self.draws = list(draws)
        self.calls = 0

    def randint(self, a, b):
        assert (a, b) == (0, 36)
        self.calls += 1
        if not self.draws:
            raise Exhausted
        return self.draws.pop(0)


def scripted(Q, monkeypatch, script, *args, **kwargs):
    """(answer or "exhausted", draws made) on the Python-object path."""
    rnd = ScriptedRandom(script)
    with monkeypatch.context() as m:
        m.setattr(Q, "random", rnd)
        try:
            answer = Q.Quorvex_Simulator(*args, **kwargs)
        except Exhausted:
            answer = "exhausted"
    return answer, rnd.calls


def script_of(seed, n=600):
    rng = random.Random(seed)
    return [rng.randint(0, 36) for _ in range(n)]


def seeded(call, seed):
    """(answer or exception type, random state afterwards)."""
    random.seed(seed)
    try:
        answer = call()
    except Exception as error:
        answer = type(error)
    return answer, random.getstate()


def state_after_draws(seed, n):
    random.seed(seed)
    for _ in range(n):
        random.randint(0, 36)
    return random.getstate()


class Probe:
    """A goal or max_loss that behaves as its number but records every
    balance and stake the run's tests compare it with."""

    def __init__(self, value, seen):
        self.value, self.seen = value, seen

    def _new(self, value):
        return Probe(value, self.seen)

    def __round__(self, ndigits=None):
        return self._new(round(self.value, ndigits))

    def __ne__(self, other):
        return self is not other

    def __rsub__(self, other):          # initial_balance - max_loss
        return self._new(other - self.value)

    def __radd__(self, other):          # initial_balance + goal
        return self._new(other + self.value)

    def __add__(self, stake):           # floor + stake
        self.seen.append(("stake", stake))
        return self._new(self.value + stake)

    def __le__(self, balance):          # balance >= floor + stake
        self.seen.append(("balance", balance))
        return self.value <= balance

    def __gt__(self, balance):          # balance < target
        return self.value > balance


def probed_run(Q, monkeypatch, script, base_unit, initial_balance, goal, max_loss):
    """The module's (balance, stake) pairs before every spin test."""
    seen = []
    answer, _ = scripted(Q, monkeypatch, script, base_unit, initial_balance,
                         Probe(goal, seen), Probe(max_loss, seen))
    stakes = [v for k, v in seen if k == "stake"]
    balances = [v for k, v in seen if k == "balance"]
    # the last balance is the one of the final verdict, after the last test
    return answer, list(zip(balances[:-1], stakes, strict=True))


# -- stopping rules ---------------------------------------------------------

@pytest.mark.parametrize("goal", [0, -5, 0.0, -0.5, 0.004, -10**12])
def test_goal_at_or_below_zero_is_reached_after_the_first_draw(Q, monkeypatch, goal):
    # 0.004 rounds to 0.0 before it is used
    assert scripted(Q, monkeypatch, [17, 17], 1, 100, goal, 50) == ("yes", 1)
    assert seeded(lambda: Q.Quorvex_Simulator(1, 100, goal, 50), 3) == ("yes", state_after_draws(3, 1))


def test_a_goal_just_above_zero_plays(Q, monkeypatch):
    assert scripted(Q, monkeypatch, [17], 1, 100, 0.006, 50) == ("exhausted", 2)


@pytest.mark.parametrize("opening, stake", [(5, 5), (0, 1), (34, 2), (10, 3)])
def test_stake_must_fit_above_the_floor(Q, monkeypatch, opening, stake):
    # the opening stake is one unit per corner plus one for the row; a
    # balance exactly at floor + stake still plays that spin
    assert scripted(Q, monkeypatch, [opening], 1, 100, 10, stake - 1) == ("no", 1)
    assert scripted(Q, monkeypatch, [opening], 1, 100, 10, stake) == ("exhausted", 2)
    assert scripted(Q, monkeypatch, [opening], 0.5, 100, 10, stake * 0.5 - 0.01) == ("no", 1)
    assert scripted(Q, monkeypatch, [opening], 0.5, 100, 10, stake * 0.5) == ("exhausted", 2)


def test_max_loss_below_the_smallest_stake_never_plays(Q):
    for seed in range(50):
        assert seeded(lambda: Q.Quorvex_Simulator(1, 100, 10, 0.99), seed) == (
            "no", state_after_draws(seed, 1))


def test_exact_target_is_a_success(Q, monkeypatch):
    # opening on 5 stakes 5; a 5 then credits 12 + 4 x 9: balance 143
    assert scripted(Q, monkeypatch, [5, 5], 1, 100, 43, 50) == ("yes", 2)
    assert scripted(Q, monkeypatch, [5, 5], 1, 100, 44, 50) == ("exhausted", 3)
    assert scripted(Q, monkeypatch, [5, 5], 0.25, 100, 10.75, 50) == ("yes", 2)
    assert scripted(Q, monkeypatch, [5, 5], 0.25, 100, 10.76, 50) == ("exhausted", 3)


@pytest.mark.parametrize("seed", range(30))
def test_example_run_stops_on_goal_or_floor(Q, monkeypatch, seed):
    # base unit 1, balance 100, goal 10, max loss 50: play until 110, or
    # until the next stake would take the balance below 50
    script = script_of(seed)
    answer, checks = probed_run(Q, monkeypatch, script, 1, 100, 10, 50)
    *played, (last_balance, last_stake) = checks
    assert all(b - s >= 50 and b < 110 for b, s in played)
    if answer == "yes":
        assert last_balance >= 110 and last_balance - last_stake >= 50
    else:
        assert last_balance < 110 and last_balance - last_stake < 50
    run = R.SimulatedRun(1, 100, 10, 50, randint=ScriptedRandom(script).randint)
    assert run.play() == answer
    assert [(b, s) for b, s, _, _ in run.checks] == checks


# -- amounts ----------------------------------------------------------------

@pytest.mark.parametrize("seed", range(8))
def test_int_arguments_keep_every_amount_an_int(Q, monkeypatch, seed):
    script = script_of(seed)
    answer, checks = probed_run(Q, monkeypatch, script, 2, 300, 200, 150)
    assert len(checks) > 3
    assert all(type(b) is int and type(s) is int for b, s in checks)


@pytest.mark.parametrize("base_unit", [0.1, 0.35, 1.0, 0.0075, 2.5])
@pytest.mark.parametrize("seed", range(4))
def test_float_base_unit_makes_rounded_floats(Q, monkeypatch, base_unit, seed):
    script = script_of(seed)
    answer, checks = probed_run(Q, monkeypatch, script, base_unit, 100, 25, 60)
    # the int opening balance stays an int until the first stake is paid
    assert checks[0][0] == 100 and type(checks[0][0]) is int
    assert all(type(b) is float for b, _ in checks[1:]) and len(checks) > 1
    assert all(type(s) is float for _, s in checks)
    assert all(b == round(b, 2) and s == round(s, 2) for b, s in checks)
    run = R.SimulatedRun(base_unit, 100, 25, 60, randint=ScriptedRandom(script).randint)
    assert run.play() == answer
    assert [(b, s) for b, s, _, _ in run.checks] == checks


def test_parameters_are_rounded_in_order_and_base_unit_is_not(Q):
    calls = []

    class Recorded(float):
        def __round__(self, ndigits=None):
            calls.append((self.name, ndigits))
            return round(float(self), ndigits)

    def amount(name, value):
        a = Recorded(value)
        a.name = name
        return a

    random.seed(4)
    Q.Quorvex_Simulator(amount("base_unit", 1), amount("initial_balance", 100.004),
                        amount("goal", 10.0), amount("max_loss", 50.0))
    assert calls == [("initial_balance", 2), ("max_loss", 2), ("goal", 2)]


@pytest.mark.parametrize("args, effective", [
    ((1, 100.004, 10, 50), (1, 100, 10, 50)),
    ((1, 100, 10.005, 50.499), (1, 100, 10.01, 50.5)),
    ((0.5, 99.995, 0.015, 7.125), (0.5, 100.0, 0.01, 7.12)),
])
def test_rounded_parameters_decide(Q, args, effective):
    for seed in range(20):
        assert seeded(lambda: Q.Quorvex_Simulator(*args), seed) == seeded(
            lambda: R.reference_simulator(*effective), seed)


# -- arguments --------------------------------------------------------------

@pytest.mark.parametrize("args", [
    (1, "100", 10, 50), (1, 100, "10", 50), (1, 100, 10, "50"),
    (1, None, 10, 50), (1, 100, None, 50), (1, 100, 10, [50]),
])
def test_unusable_amounts_raise_type_error_before_any_draw(Q, args):
    random.seed(9)
    before = random.getstate()
    with pytest.raises(TypeError):
        Q.Quorvex_Simulator(*args)
    assert random.getstate() == before


@pytest.mark.parametrize("kwargs, positional", [
    (dict(base_unit=1, initial_balance=100, goal=20, max_loss=50), ()),
    (dict(max_loss=50, goal=20, initial_balance=100, base_unit=1), ()),
    (dict(goal=20, max_loss=50), (1, 100)),
])
def test_keyword_calls(Q, kwargs, positional):
    assert seeded(lambda: Q.Quorvex_Simulator(*positional, **kwargs), 11) == seeded(
        lambda: Q.Quorvex_Simulator(1, 100, 20, 50), 11)


@pytest.mark.parametrize("positional, kwargs", [
    ((1, 100, 20), {}),
    ((1, 100, 20, 50, 0), {}),
    ((1, 100, 20), {"maxloss": 50}),
    ((1, 100, 20, 50), {"base_unit": 1}),
    ((), {}),
])
def test_argument_errors(Q, positional, kwargs):
    with pytest.raises(TypeError):
        Q.Quorvex_Simulator(*positional, **kwargs)


# -- refusals ---------------------------------------------------------------

class NanFloat(float):
    pass


NAN = float("nan")


@pytest.mark.parametrize("args, name", [
    ((0, 100, 10, 50), "base_unit"),
    ((0.0, 100, 10, 50), "base_unit"),
    ((-1, 100, 10, 50), "base_unit"),
    ((-0.01, 100, 10, 50), "base_unit"),
    ((-math.inf, 100, 10, 50), "base_unit"),
    ((NAN, 100, 10, 50), "base_unit"),
    ((NanFloat("nan"), 100, 10, 50), "base_unit"),
    ((decimal.Decimal("NaN"), 100, 10, 50), "base_unit"),
    ((False, 100, 10, 50), "base_unit"),
    # a stake of these rounds to 0.00, so the balance could never move
    ((1e-6, 100, 10, 50), "base_unit"),
    ((1e-4, 100, 10**9, 0), "base_unit"),
    ((5e-05, 100, 100, 50), "base_unit"),
    ((0.0049999, 100, 10, 50), "base_unit"),
    ((decimal.Decimal("0.001"), 100, 10, 50), "base_unit"),
    ((fractions.Fraction(1, 300), 100, 10, 50), "base_unit"),
    ((numpy.float64(0.001), 100, 10, 50), "base_unit"),
    ((numpy.int64(0), 100, 10, 50), "base_unit"),
    ((numpy.float32("nan"), 100, 10, 50), "base_unit"),
    ((1, 100, numpy.float64("nan"), 50), "goal"),
    ((1, NAN, 10, 50), "initial_balance"),
    ((1, 100, NAN, 50), "goal"),
    ((1, 100, 10, NAN), "max_loss"),
    ((1, 100, 10, decimal.Decimal("NaN")), "max_loss"),
    ((1, 100, decimal.Decimal("sNaN"), 50), "goal"),
    ((1, 100, NanFloat("nan"), 50), "goal"),
    # the refusal comes first: before other arguments fail and in order
    ((0, "x", None, []), "base_unit"),
    ((1, "x", NAN, 50), "goal"),
    ((NAN, NAN, NAN, NAN), "base_unit"),
    ((1, NAN, NAN, NAN), "initial_balance"),
    ((1, 100, 10, NAN), "max_loss"),
])
def test_refused_amounts(Q, monkeypatch, args, name):
    rnd = ScriptedRandom([5] * 10)
    with monkeypatch.context() as m:
        m.setattr(Q, "random", rnd)
        with pytest.raises(ValueError, match=name):
            Q.Quorvex_Simulator(*args)
    assert rnd.calls == 0
    random.seed(2)
    before = random.getstate()
    with pytest.raises(ValueError, match=name):
        Q.Quorvex_Simulator(*args)
    assert random.getstate() == before
    with pytest.raises(ValueError, match=name):
        R.reference_simulator(*args)


D, F = decimal.Decimal, fractions.Fraction


@pytest.mark.parametrize("base_unit, refused", [
    # each type compared with its own exact 0.005
    (D("0.005"), False), (D("0.0050"), False), (D("5E-3"), False),
    (D("0.004999999999999999999999999"), True), (D("-0.005"), True), (D("-0"), True),
    (D("sNaN"), True), (D("-NaN"), True), (D("-Infinity"), True),
    (F(1, 200), False), (F(2, 400), False), (F(1, 201), True), (F(-1, 200), True),
    (F(0), True),
    # the double nearest 0.005 lies above it; the one below it is below
    (0.005, False), (math.nextafter(0.005, 0), True), (numpy.float64(0.005), False),
    (1, False), (True, False), (False, True), (numpy.int64(1), False), (numpy.int64(-3), True),
    (complex("nan"), True),
], ids=repr)
def test_the_smallest_base_unit_is_compared_exactly(Q, monkeypatch, base_unit, refused):
    rnd = ScriptedRandom([])
    monkeypatch.setattr(Q, "random", rnd)
    if refused:
        with pytest.raises(ValueError) as caught:
            Q.Quorvex_Simulator(base_unit, 1, 0, 1)
        with pytest.raises(ValueError) as expected:
            R.check_amounts(base_unit, 1, 0, 1)
        assert str(caught.value) == str(expected.value)
        assert str(caught.value).endswith(f"and {base_unit!r} is not")
        assert rnd.calls == 0
    else:
        # the run starts: its first draw finds the script empty
        with pytest.raises(Exhausted):
            Q.Quorvex_Simulator(base_unit, 1, 0, 1)
        assert not R.refused_base_unit(base_unit)


class Hostile:
    """Methods a subclass may redefine; the refusal runs none of them."""

    def _hostile(self, *args):
        raise AssertionError("the refusal ran a method of the value")

    __lt__ = __le__ = __gt__ = __ge__ = __eq__ = __ne__ = __repr__ = __bool__ = _hostile
    __float__ = __int__ = __index__ = __hash__ = is_nan = is_infinite = _hostile
    numerator = denominator = property(_hostile)


class HostileInt(Hostile, int):
    pass


class HostileFloat(Hostile, float):
    pass


class HostileDecimal(Hostile, decimal.Decimal):
    pass


class HostileFraction(Hostile, fractions.Fraction):
    # the slots Fraction keeps its value in, behind properties that refuse
    # to be read
    _numerator = property(Hostile._hostile, fractions.Fraction._numerator.__set__)
    _denominator = property(Hostile._hostile, fractions.Fraction._denominator.__set__)


@pytest.mark.parametrize("base_unit, shown", [
    (HostileInt(0), "0"), (HostileInt(-7), "-7"),
    (HostileFloat(0.004), "0.004"), (HostileFloat("nan"), "nan"),
    (HostileDecimal("0.001"), "Decimal('0.001')"), (HostileDecimal("NaN"), "Decimal('NaN')"),
    (HostileFraction(1, 300), "Fraction(1, 300)"),
], ids=lambda v: type(v).__name__ if isinstance(v, Hostile) else v)
def test_the_refusal_judges_a_subclass_by_its_value_without_its_methods(Q, base_unit, shown):
    with pytest.raises(ValueError) as caught:
        Q.Quorvex_Simulator(base_unit, 100, 10, 50)
    assert str(caught.value) == f"base_unit must be a number of at least 0.005, and {shown} is not"


@pytest.mark.parametrize("base_unit", [
    HostileInt(1), HostileFloat(0.005), HostileDecimal("0.005"), HostileFraction(1, 200)],
    ids=lambda v: type(v).__name__)
def test_a_subclass_at_the_smallest_is_accepted_without_its_methods(Q, monkeypatch, base_unit):
    monkeypatch.setattr(Q, "random", ScriptedRandom([]))
    with pytest.raises(Exhausted):
        Q.Quorvex_Simulator(base_unit, 100, 10, 50)


class PythonNumber(numbers.Real):
    """A number whose order is Python code that fails when asked."""

    def __init__(self, value):
        self.value = value

    def _unsupported(self, *args):
        raise NotImplementedError("asked")

    __lt__ = __le__ = __eq__ = __ne__ = __round__ = __add__ = __radd__ = _unsupported
    __abs__ = __ceil__ = __float__ = __floor__ = __floordiv__ = __mod__ = __mul__ = _unsupported
    __neg__ = __pos__ = __pow__ = __rfloordiv__ = __rmod__ = __rmul__ = __rpow__ = _unsupported
    __rtruediv__ = __truediv__ = __trunc__ = _unsupported
    __hash__ = object.__hash__


class OrderedPythonNumber(PythonNumber):
    """A number whose order is Python code that answers."""

    def __lt__(self, other):
        return self.value < other

    def __le__(self, other):
        return self.value <= other

    def __eq__(self, other):
        return self.value == other

    def __ne__(self, other):
        return self.value != other

    __hash__ = object.__hash__


def test_a_number_whose_order_is_python_code_is_judged_by_it(Q, monkeypatch):
    # Its own comparisons decide, as any number's do: a base unit of 0 is
    # refused before it could play to the spin limit, and one that fails
    # when asked fails with its own error before the first draw.
    rnd = ScriptedRandom([5])
    monkeypatch.setattr(Q, "random", rnd)
    with pytest.raises(ValueError, match="base_unit must be a number of at least 0.005"):
        Q.Quorvex_Simulator(OrderedPythonNumber(0), 100, 10, 50)
    with pytest.raises(NotImplementedError):
        Q.Quorvex_Simulator(PythonNumber(0), 100, 10, 50)
    assert rnd.calls == 0


@pytest.mark.parametrize("args", [
    (1, math.inf, 10, 50), (1, 100, -math.inf, 50), (1, 100, 10, math.inf), (math.inf, 100, 10, 50),
])
def test_infinite_amounts_are_not_refused(Q, args):
    for seed in range(5):
        assert seeded(lambda: Q.Quorvex_Simulator(*args), seed) == seeded(
            lambda: R.reference_simulator(*args), seed)


SPIN_LIMIT_MESSAGE = ("simulated run passed the limit of 10000000 spins without reaching the goal"
                      " or the loss floor")


def test_the_spin_limit_says_the_run_passed_it_without_an_end(Q):
    # The 267th run from this seed moves all along: it sits at level 6 with
    # a stake of 192 and drifts down about 5.2 a spin from 10**9, so it
    # would reach the floor after some 1.9e8 spins.
    random.seed(123456789 * 2**32)
    for _ in range(266):
        Q.Quorvex_Simulator(1, 10**9, 10, 10**9)
    with pytest.raises(RuntimeError) as caught:
        Q.Quorvex_Simulator(1, 10**9, 10, 10**9)
    assert str(caught.value) == SPIN_LIMIT_MESSAGE
    with pytest.raises(RuntimeError) as modelled:
        R.reference_simulator(1, 100, 10, 50, randint=lambda a, b: 5, spin_limit=0)
    assert str(modelled.value) == SPIN_LIMIT_MESSAGE.replace("10000000", "0")


class Recorder:
    """An object that is no number: it records every operation on it and
    supports none, so each fails as Python makes it fail."""

    def __init__(self):
        self.calls = []

    def __getattribute__(self, name):
        if name != "calls" and not name.startswith("__"):
            object.__getattribute__(self, "calls").append(name)
        return object.__getattribute__(self, name)


def _record(name):
    def method(self, *args):
        self.calls.append(name)
        return NotImplemented
    return method


for _name in ("__lt__", "__le__", "__gt__", "__ge__", "__ne__", "__add__", "__radd__",
              "__mul__", "__rmul__", "__sub__", "__rsub__"):
    setattr(Recorder, _name, _record(_name))


def outcome(run):
    """(exception type, message) of a failing call, and the draws it made."""
    random.seed(12)
    before = random.getstate()
    with pytest.raises(Exception) as caught:
        run()
    return type(caught.value), str(caught.value), random.getstate() != before


@pytest.mark.parametrize("base_unit", ["1", None, [1], (), object()], ids=repr)
def test_a_base_unit_that_is_no_number_fails_as_python_does(Q, base_unit):
    # The refusal judges numbers only: here the run fails where the plain
    # run fails, after its first draw, with the same exception.
    args = (base_unit, 100, 10, 50)
    assert outcome(lambda: Q.Quorvex_Simulator(*args)) == outcome(
        lambda: R.reference_simulator(*args))
    assert outcome(lambda: Q.Quorvex_Percentage(*args, "u", True)) == outcome(
        lambda: R.reference_percentage(*args, "u", True))


def test_the_refusal_calls_no_method_of_an_object_that_is_no_number(Q):
    ours, theirs = Recorder(), Recorder()
    assert outcome(lambda: Q.Quorvex_Simulator(ours, 100, 10, 50)) == outcome(
        lambda: R.reference_simulator(theirs, 100, 10, 50))
    assert ours.calls == theirs.calls != []
    ours, theirs = Recorder(), Recorder()
    assert outcome(lambda: Q.Quorvex_Simulator(1, 100, ours, 50)) == outcome(
        lambda: R.reference_simulator(1, 100, theirs, 50))
    assert ours.calls == theirs.calls


# -- late binding -----------------------------------------------------------

@pytest.mark.parametrize("name", R.GEOMETRY_NAMES)
def test_geometry_is_looked_up_at_every_use(Q, monkeypatch, name):
    original = getattr(Q, name)
    calls = []

    def counting(arg):
        calls.append(arg)
        return original(arg)

    monkeypatch.setattr(Q, name, counting)
    for seed in range(10):
        assert seeded(lambda: Q.Quorvex_Simulator(1, 100, 10, 50), seed) == seeded(
            lambda: R.reference_simulator(1, 100, 10, 50), seed)
    assert calls


@pytest.mark.parametrize("name, replacement", [
    ("get_winning_numbers", lambda r: []),                 # the first spin always loses
    ("get_corners_bet", lambda r: [5]),                    # one corner whatever the number
    ("get_splits_bet", lambda r: 1 if r else 0),           # every number on the first row
    ("get_winning_streets", lambda r: list(range(1, 37)) if r else []),
    ("get_winning_corners_from_list", lambda ids: [0] * len(ids)),
])
def test_rebound_geometry_changes_the_run(Q, monkeypatch, name, replacement):
    changed = False
    for seed in range(20):
        plain = seeded(lambda: R.reference_simulator(1, 100, 10, 50), seed)
        with monkeypatch.context() as m:
            m.setattr(Q, name, replacement)
            got = seeded(lambda: Q.Quorvex_Simulator(1, 100, 10, 50), seed)
            assert got == seeded(lambda: R.reference_simulator(1, 100, 10, 50), seed)
        changed |= got != plain
    assert changed


def test_rebound_random_is_used(Q, monkeypatch):
    # a generator of its own: the shared state is left alone
    mine, twin = random.Random(42), random.Random(42)
    monkeypatch.setattr(Q, "random", mine)
    random.seed(1)
    before = random.getstate()
    answers = [Q.Quorvex_Simulator(1, 100, 10, 50) for _ in range(30)]
    assert random.getstate() == before
    expected = [R.reference_simulator(1, 100, 10, 50, randint=twin.randint) for _ in range(30)]
    assert (answers, mine.getstate()) == (expected, twin.getstate())


class FixedRandint(random.Random):
    def randint(self, a, b):
        return (super().randint(a, b) * 7) % 37


class BiasedBits(random.Random):
    # randint goes through getrandbits: a change there must be seen
    def getrandbits(self, k):
        return super().getrandbits(k) & ~1


class BelowOverride(random.Random):
    def _randbelow(self, n):
        return n - 1 - super()._randbelow(n)


def shadowed(seed):
    generator = random.Random(seed)
    generator.randint = lambda a, b: 36
    return generator


@pytest.mark.parametrize("make", [FixedRandint, BiasedBits, BelowOverride, shadowed],
                         ids=["randint", "getrandbits", "_randbelow", "instance-attribute"])
def test_altered_generators_are_honoured(Q, monkeypatch, make):
    mine, twin = make(5), make(5)
    monkeypatch.setattr(Q, "random", mine)
    for _ in range(20):
        assert Q.Quorvex_Simulator(1, 100, 10, 50) == R.reference_simulator(
            1, 100, 10, 50, randint=twin.randint)
    assert Q.Quorvex_Percentage(0.5, 100, 10, 50, "u", True) == R.reference_percentage(
        0.5, 100, 10, 50, "u", True,
        simulator=lambda *a: R.reference_simulator(*a, randint=twin.randint))
    assert mine.getstate() == twin.getstate()


def test_errors_from_the_draw_propagate(Q, monkeypatch):
    class Broken:
        def randint(self, a, b):
            raise ZeroDivisionError("no draw")

    monkeypatch.setattr(Q, "random", Broken())
    with pytest.raises(ZeroDivisionError, match="no draw"):
        Q.Quorvex_Simulator(1, 100, 10, 50)
    monkeypatch.setattr(Q, "random", object())
    with pytest.raises(AttributeError):
        Q.Quorvex_Simulator(1, 100, 10, 50)


# -- repeatability and memory -------------------------------------------------

class Unit(float):
    """A float the machine path does not take, to force the Python path."""


@pytest.mark.parametrize("base_unit", [1, 0.5, Unit(0.5)])
def test_same_seed_same_runs(Q, base_unit):
    def many():
        return [Q.Quorvex_Simulator(base_unit, 100, 10, 50) for _ in range(50)]

    first = seeded(many, 77)
    assert seeded(many, 77) == first
    assert seeded(many, 78) != first
    assert len(set(first[0])) == 2


def test_a_million_calls_keep_memory_flat(fresh_python):
    code = textwrap.dedent("""
        import random, sys
        import Quorvex
        sim = Quorvex.Quorvex_Simulator

        class Unit(float):
            pass

        def loop(n, *args):
            for _ in range(n):
                sim(*args)

        def growth(n, *args):
            loop(1000, *args)
            before = sys.getallocatedblocks()
            loop(n, *args)
            return sys.getallocatedblocks() - before

        random.seed(5)
        print(growth(1_000_000, 1, 100, 0, 50))              # one draw each, machine
        print(growth(1_000_000, Unit(1), 100, 0, 50))        # one draw each, Python objects
        print(growth(100_000, 1, 100, 10, 50))               # whole runs
        print(growth(20_000, Unit(0.5), 100.0, 10, 50))
        print(growth(2_000, 2**44, 2**52, 2**41, 2**52))     # runs handed to Python midway
        def refused(n):
            for _ in range(n):
                try:
                    sim(0, 100, 10, 50)
                except ValueError:
                    pass
        refused(1000)
        before = sys.getallocatedblocks()
        refused(100_000)
        print(sys.getallocatedblocks() - before)
    """)
    done = fresh_python(code)
    assert done.returncode == 0, done.stderr
    growths = [int(x) for x in done.stdout.split()]
    assert len(growths) == 6
    assert all(g < 50 for g in growths), growths
