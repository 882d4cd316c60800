"""Quorvex_Percentage and Quorvex_Optimal_Base_Unit."""

import decimal
import fractions
import math
import random
import re
import types

import pytest
import reference_model as R

LINE = R.PROBABILITY_LINE + "\n"
SEARCH_LINE = R.OPTIMAL_LINE + "\n"


class Unit(float):
    """A float the machine path does not take, to force the Python path."""


def seeded(call, seed):
    random.seed(seed)
    return call(), random.getstate()


class CountingSimulator:
    """Stands in for Quorvex_Simulator or Quorvex_Percentage: answers from a
    function of the call number and records the arguments."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.answer(len(self.calls))


# -- the estimate -------------------------------------------------------------

@pytest.mark.parametrize("flag", [False, 0, None, "", [], 0.0])
def test_progress_line_when_not_yet_checked(Q, capsys, flag):
    Q.Quorvex_Percentage(1, 100, 10, 50, "user", flag)
    assert capsys.readouterr().out == LINE


@pytest.mark.parametrize("flag", [True, 1, "no", [0], object()])
def test_silent_when_already_checked(Q, capsys, flag):
    Q.Quorvex_Percentage(1, 100, 10, 50, "user", flag)
    Q.Quorvex_Percentage(Unit(1), 100, 10, 50, "user", flag)
    assert capsys.readouterr().out == ""


def test_truth_of_the_flag_is_tested_once(Q, capsys):
    tested = []

    class Flag:
        def __bool__(self):
            tested.append(1)
            return False

    Q.Quorvex_Percentage(1, 100, 10, 50, "user", Flag())
    assert tested == [1] and capsys.readouterr().out == LINE


@pytest.mark.parametrize("args, expected", [
    ((1, 100, 0, 50), 100.0),
    ((0.5, 100, -3, 50), 100.0),
    ((Unit(1), 100, 0.0, 50), 100.0),
    ((1, 100, 10, 0.99), 0.0),          # below the smallest opening stake
    ((0.5, 100, 10, 0.49), 0.0),
    ((Unit(2), 100, 10, 1), 0.0),
    ((1, 100, 10, -5), 0.0),
])
def test_certain_outcomes(Q, args, expected):
    result = Q.Quorvex_Percentage(*args, "user", True)
    assert type(result) is float and result == expected


@pytest.mark.parametrize("args", [
    (1, 100, 10, 50), (0.5, 100, 10, 50), (2, 100, 30, 80), (0.1, 20.5, 3.33, 9.99),
    (Unit(1), 100, 10, 50), (Unit(0.25), 40, 5, 20),
])
def test_estimate_matches_the_model(Q, args):
    for seed in (1, 2):
        got = seeded(lambda: Q.Quorvex_Percentage(*args, "user", True), seed)
        assert got == seeded(lambda: R.reference_percentage(*args, "user", True), seed)
        result = got[0]
        # a whole number of successes out of 1000, divided by 10
        assert type(result) is float and 0.0 < result < 100.0
        assert result == round(result, 1) and len(repr(result).split(".")[1]) == 1


def test_calls_the_bound_simulator(Q, monkeypatch, capsys):
    fake = CountingSimulator(lambda n: "yes" if n % 3 == 0 else "no")
    monkeypatch.setattr(Q, "Quorvex_Simulator", fake)
    amounts = (Unit(1), Unit(100), Unit(10), Unit(50))
    assert Q.Quorvex_Percentage(*amounts, "user", False) == 33.3
    assert len(fake.calls) == 1000
    assert all(len(a) == 4 and all(x is y for x, y in zip(a, amounts, strict=True)) and not k
               for a, k in fake.calls)
    assert capsys.readouterr().out == LINE


class YesLike:
    def __eq__(self, other):
        return other == "yes"


@pytest.mark.parametrize("answer, expected", [
    (True, 0.0), (1, 0.0), (b"yes", 0.0), ("Yes", 0.0), ("yes ", 0.0), (None, 0.0),
    (type("S", (str,), {})("yes"), 100.0), (YesLike(), 100.0),
])
def test_only_answers_equal_to_yes_count(Q, monkeypatch, answer, expected):
    monkeypatch.setattr(Q, "Quorvex_Simulator", CountingSimulator(lambda n: answer))
    assert Q.Quorvex_Percentage(1, 100, 10, 50, "user", True) == expected


def test_error_from_a_run_ends_the_estimate(Q, monkeypatch, capsys):
    def answer(n):
        if n == 500:
            raise KeyError("run 500")
        return "yes"

    fake = CountingSimulator(answer)
    monkeypatch.setattr(Q, "Quorvex_Simulator", fake)
    with pytest.raises(KeyError, match="run 500"):
        Q.Quorvex_Percentage(1, 100, 10, 50, "user", False)
    assert len(fake.calls) == 500 and capsys.readouterr().out == LINE


def test_username_is_not_used_and_keywords_work(Q):
    expected = seeded(lambda: Q.Quorvex_Percentage(1, 100, 10, 50, "user", True), 8)
    assert seeded(lambda: Q.Quorvex_Percentage(1, 100, 10, 50, [None], True), 8) == expected
    assert seeded(lambda: Q.Quorvex_Percentage(
        already_checked=True, username=None, max_loss=50, goal=10, initial_balance=100,
        base_unit=1), 8) == expected
    with pytest.raises(TypeError):
        Q.Quorvex_Percentage(1, 100, 10, 50, "user")


@pytest.mark.parametrize("args, name", [
    ((0, 100, 10, 50), "base_unit"),
    ((-0.5, 100, 10, 50), "base_unit"),
    ((math.nan, 100, 10, 50), "base_unit"),
    ((1, math.nan, 10, 50), "initial_balance"),
    ((1, 100, math.nan, 50), "goal"),
    ((1, 100, 10, math.nan), "max_loss"),
])
@pytest.mark.parametrize("bound", ["own", "fake"])
def test_refused_amounts_before_anything_else(Q, monkeypatch, capsys, args, name, bound):
    fake = CountingSimulator(lambda n: "yes")
    if bound == "fake":
        monkeypatch.setattr(Q, "Quorvex_Simulator", fake)
    random.seed(3)
    before = random.getstate()
    with pytest.raises(ValueError, match=name):
        Q.Quorvex_Percentage(*args, "user", False)
    assert capsys.readouterr().out == ""
    assert fake.calls == [] and random.getstate() == before


# -- the search ---------------------------------------------------------------

class FakeSpinwright(types.ModuleType):
    def __init__(self, candidates):
        super().__init__("Spinwright")
        self.candidates = candidates
        self.calls = []

    def get_base_units(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.candidates


@pytest.fixture
def host(Q, monkeypatch):
    def install(candidates):
        fake = FakeSpinwright(candidates)
        monkeypatch.setattr(Q, "Spinwright", fake)
        return fake
    return install


@pytest.fixture
def estimates(Q, monkeypatch):
    """Rebinds Quorvex_Percentage to a table of answers by base unit."""
    def install(table):
        fake = CountingSimulator(None)
        fake.answer = lambda n: table[fake.calls[-1][0][0]]
        monkeypatch.setattr(Q, "Quorvex_Percentage", fake)
        return fake
    return install


def test_search_asks_the_bound_host_and_prints_one_line(Q, host, capsys):
    casino, table, currency, user = object(), object(), object(), object()
    fake = host([1, 2])
    result = seeded(lambda: Q.Quorvex_Optimal_Base_Unit(casino, table, currency, 100, 10, 50, user), 4)
    assert len(fake.calls) == 1
    (args, kwargs), = fake.calls
    assert kwargs == {} and len(args) == 3
    assert all(a is b for a, b in zip(args, (casino, table, currency), strict=True))
    assert capsys.readouterr().out == SEARCH_LINE
    expected = seeded(lambda: R.reference_optimal_base_unit(
        casino, table, currency, 100, 10, 50, user, spinwright=fake), 4)
    capsys.readouterr()
    assert result == expected and type(result[0]) is tuple


@pytest.mark.parametrize("limits, candidates, table, expected, estimated", [
    # above the goal, the initial balance or the max loss: no estimate
    ((100, 10, 50), [11, 1, 2], {1: 40.0, 2: 45.5}, (2, 45.5), [1, 2]),
    ((100, 1000, 50), [101, 51, 1], {1: 40.0}, (1, 40.0), [1]),
    # ties go to the first
    ((100, 10, 50), [1, 2, 5], {1: 50.0, 2: 50.0, 5: 50.0}, (1, 50.0), [1, 2, 5]),
    ((100, 10, 50), [5, 2, 1], {1: 10.0, 2: 60.0, 5: 60.0}, (5, 60.0), [5, 2, 1]),
    # nothing eligible: the first with 0.0
    ((100, 10, 50), [60, 200, 11], {}, (60, 0.0), []),
    # a single eligible one, even at 0.0
    ((100, 10, 50), [200, 3], {3: 0.0}, (200, 0.0), [3]),
    ((100, 10, 50), [3], {3: 0.0}, (3, 0.0), [3]),
    # equal to all three limits
    ((25, 25, 25), [25, 30], {25: 12.5}, (25, 12.5), [25]),
    ((2.5, 2.5, 2.5), [2.5], {2.5: 1.5}, (2.5, 1.5), [2.5]),
    # refused base units are left out of the choice
    ((100, 10, 50), [0, -1, math.nan, 0.0, 2], {2: 7.0}, (2, 7.0), [2]),
    ((100, 10, 50), [math.nan, 60], {}, (60, 0.0), []),
    ((100, 10, 50), [0.001, 0.004, 200], {}, (200, 0.0), []),
    # a NaN limit fits nothing
    ((100, math.nan, 50), [1, 2], {}, (1, 0.0), []),
])
def test_eligibility_and_choice(Q, host, estimates, capsys, limits, candidates, table, expected,
                                estimated):
    initial_balance, goal, max_loss = limits
    host(candidates)
    fake = estimates(table)
    result = Q.Quorvex_Optimal_Base_Unit("c", "t", "u", initial_balance, goal, max_loss, "user")
    assert result == expected
    assert [a[0] for a, _ in fake.calls] == estimated
    assert all(a[1:] == (initial_balance, goal, max_loss, "user", True) and not k
               for a, k in fake.calls)
    assert capsys.readouterr().out == SEARCH_LINE


def test_the_returned_objects_are_the_hosts_and_the_estimates(Q, host, estimates):
    candidates = [0.5, 2.0, 1.0]
    best = 61.0 + 0.5                    # a float object of its own
    host(candidates)
    estimates({0.5: 10.0, 2.0: best, 1.0: 20.0})
    chosen, percentage = Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user")
    assert chosen is candidates[1] and percentage is best
    host(tuple(candidates))
    assert Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user")[0] is candidates[1]


def test_eligibility_tests_goal_then_balance_then_loss(Q, host, estimates):
    compared = []

    class Candidate:
        def __init__(self, fits):
            self.fits = fits

        def __le__(self, limit):
            compared.append(limit)
            return limit in self.fits

    host([Candidate({"goal"}), Candidate({"goal", "balance"}), Candidate(set())])
    estimates({})
    Q.Quorvex_Optimal_Base_Unit("c", "t", "u", "balance", "goal", "loss", "user")
    assert compared == ["goal", "balance", "goal", "balance", "loss", "goal"]


@pytest.mark.parametrize("candidates, error, match", [
    ([], ValueError, "empty"),
    ((), ValueError, "empty"),
    ([1, "2"], TypeError, "'<=' not supported"),
    ([None], TypeError, "'<=' not supported"),
    # only refused candidates: none may be recommended
    ([0, -1], ValueError, re.escape("[0, -1]")),
    ([math.nan, 0.001], ValueError, re.escape("[nan, 0.001]")),
])
def test_search_failures(Q, host, estimates, candidates, error, match):
    host(candidates)
    fake = estimates({1: 50.0})
    with pytest.raises(error, match=match):
        Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user")
    assert len(fake.calls) == (1 if candidates and candidates[0] == 1 else 0)


class OnlyAtMost:
    """A candidate that knows nothing but `<=`: the search needs no more."""

    def __le__(self, other):
        return True

    def __hash__(self):
        return 1


def test_a_candidate_with_nothing_but_at_most_is_estimated(Q, host, estimates):
    candidate = OnlyAtMost()
    host([candidate])
    fake = estimates({candidate: 42.5})
    assert Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user") == (candidate, 42.5)
    assert fake.calls[0][0][0] is candidate


@pytest.mark.parametrize("candidates, expected", [
    ([math.nan, 1000], (1000, 0.0)),
    ([0, -1, 1000], (1000, 0.0)),
])
def test_the_search_never_recommends_a_refused_candidate(Q, host, estimates, candidates, expected):
    host(candidates)
    estimates({})
    assert Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user") == expected


D, F = decimal.Decimal, fractions.Fraction


@pytest.mark.parametrize("smallest, limits", [
    (D("0.005"), (D("1.00"), D("0.10"), D("0.50"))),
    (F(1, 200), (F(1), F(1, 10), F(1, 2))),
])
def test_an_exact_smallest_base_unit_is_estimated_and_can_be_chosen(Q, host, capsys, smallest,
                                                                     limits):
    args = (smallest, *limits, "u", True)
    expected = seeded(lambda: R.reference_percentage(*args), 21)
    assert seeded(lambda: Q.Quorvex_Percentage(*args), 21) == expected
    assert expected[0] > 0
    fake = host([smallest, limits[0]])
    search = ("c", "t", "u", *limits, "u")
    chosen = seeded(lambda: Q.Quorvex_Optimal_Base_Unit(*search), 22)
    assert chosen == seeded(lambda: R.reference_optimal_base_unit(*search, spinwright=fake), 22)
    assert chosen[0][0] is smallest and chosen[0][1] > 0
    capsys.readouterr()


def test_errors_from_the_host_and_the_estimate_propagate(Q, monkeypatch, host, estimates):
    class Down(types.ModuleType):
        def get_base_units(self, *args):
            raise ConnectionError("table gone")

    monkeypatch.setattr(Q, "Spinwright", Down("Spinwright"))
    with pytest.raises(ConnectionError):
        Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user")
    host([1, 2])
    monkeypatch.setattr(Q, "Quorvex_Percentage", lambda *a: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user")


def test_search_runs_the_real_estimates(Q, host, capsys):
    host([0.5, 1, 2, 5, 10, 25])
    for seed in (1, 2):
        got = seeded(lambda: Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user"), seed)
        out = capsys.readouterr().out
        expected = seeded(lambda: R.reference_optimal_base_unit("c", "t", "u", 100, 10, 50, "user"),
                          seed)
        assert got == expected and out == capsys.readouterr().out == SEARCH_LINE
    chosen, percentage = got[0]
    assert chosen in (0.5, 1, 2, 5, 10) and 0.0 < percentage < 100.0


@pytest.mark.parametrize("where", ["builtins", "module"])
def test_progress_line_goes_through_print_as_bound_now(Q, monkeypatch, where):
    lines = []

    def recording_print(*parts):
        lines.append(parts)

    if where == "builtins":
        import builtins

        monkeypatch.setattr(builtins, "print", recording_print)
    else:
        monkeypatch.setattr(Q, "print", recording_print, raising=False)
    Q.Quorvex_Percentage(1, 100, 0, 50, "user", False)
    assert lines == [("Please wait while calculating the probability ...",)]
