"""Table geometry: corners, streets and covered numbers of a spin result.

Expected values come from the table grid itself (row i, column j holds
3j + 3 - i), derived here afresh, and from hand-checked examples.
"""

import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from conftest import run_python

GRID = [[3 * j + 3 - i for j in range(12)] for i in range(3)]
CORNER_ZERO = [0, 1, 2, 3]
LIST_FUNCTIONS = ("get_corners_bet", "get_winning_corners", "get_winning_streets",
                  "get_winning_numbers")


def cell_of(n):
    return next((i, j) for i in range(3) for j in range(12) if GRID[i][j] == n)


def square(i, j):
    """The square whose top-left cell is (i, j): TL, TR, BL, BR."""
    return [GRID[i][j], GRID[i][j + 1], GRID[i + 1][j], GRID[i + 1][j + 1]]


def all_corners():
    """Corner id -> its numbers, the special corner and the 22 squares."""
    corners = {0: set(CORNER_ZERO)}
    for i in range(2):
        for j in range(11):
            s = square(i, j)
            corners[min(s)] = set(s)
    return corners


def derived_corners_bet(n):
    return sorted(k for k, numbers in all_corners().items() if n in numbers)


def derived_winning_corners(n):
    if n == 0:
        return CORNER_ZERO
    i, j = cell_of(n)
    out = []
    for top, left in ((i, j), (i, j - 1), (i - 1, j), (i - 1, j - 1)):
        if 0 <= top <= 1 and 0 <= left <= 10:
            out += square(top, left)
    return out


def derived_street(n):
    if not 1 <= n <= 36:
        return []
    column = cell_of(n)[1]
    return sorted(GRID[i][column] for i in range(3))


def element_types(value):
    return [type(x) for x in value]


# ---------------------------------------------------------------- examples

CORNERS_BET_TABLE = {
    0: [0], 1: [0, 1], 2: [0, 1, 2], 3: [0, 2],
    4: [1, 4], 5: [1, 2, 4, 5], 6: [2, 5], 7: [4, 7], 8: [4, 5, 7, 8], 9: [5, 8],
    10: [7, 10], 11: [7, 8, 10, 11], 12: [8, 11], 13: [10, 13], 14: [10, 11, 13, 14],
    15: [11, 14], 16: [13, 16], 17: [13, 14, 16, 17], 18: [14, 17], 19: [16, 19],
    20: [16, 17, 19, 20], 21: [17, 20], 22: [19, 22], 23: [19, 20, 22, 23], 24: [20, 23],
    25: [22, 25], 26: [22, 23, 25, 26], 27: [23, 26], 28: [25, 28], 29: [25, 26, 28, 29],
    30: [26, 29], 31: [28, 31], 32: [28, 29, 31, 32], 33: [29, 32],
    34: [31], 35: [31, 32], 36: [32],
}


@pytest.mark.parametrize("n", range(37))
def test_corners_bet_of_each_result(Q, n):
    got = Q.get_corners_bet(n)
    assert got == CORNERS_BET_TABLE[n] == derived_corners_bet(n)
    assert element_types(got) == [int] * len(got)


@pytest.mark.parametrize("result, expected", [
    (5, [5, 8, 4, 7, 2, 5, 1, 4, 6, 9, 5, 8, 3, 6, 2, 5]),
    (1, [2, 5, 1, 4]),
    (3, [3, 6, 2, 5]),
    (2, [2, 5, 1, 4, 3, 6, 2, 5]),
    (34, [32, 35, 31, 34]),
    (35, [32, 35, 31, 34, 33, 36, 32, 35]),
    (36, [33, 36, 32, 35]),
    (7, [8, 11, 7, 10, 5, 8, 4, 7]),
    ("7", [8, 11, 7, 10, 5, 8, 4, 7]),
    (7.9, [8, 11, 7, 10, 5, 8, 4, 7]),
    (0, CORNER_ZERO), (0.0, CORNER_ZERO), ("0", CORNER_ZERO),
    (" 0", []),  # differs from "0" and converts to 0, below 1
    ("abc", []), (None, []), (37, []), (-1, []),
])
def test_winning_corners_examples(Q, result, expected):
    assert Q.get_winning_corners(result) == expected


@pytest.mark.parametrize("n", range(37))
def test_winning_corners_of_each_result_follow_the_grid(Q, n):
    got = Q.get_winning_corners(n)
    assert got == derived_winning_corners(n)
    assert element_types(got) == [int] * len(got)


@pytest.mark.parametrize("length, results", [
    (16, range(5, 33, 3)),
    (8, [2, 35] + [n for n in range(4, 34) if n % 3 != 2]),
    (4, [1, 3, 34, 36]),
])
def test_winning_corners_lengths(Q, length, results):
    assert {n: len(Q.get_winning_corners(n)) for n in results} == dict.fromkeys(results, length)


def test_zero_corner_is_listed_for_zero_only(Q):
    assert [n for n in range(37) if 0 in Q.get_winning_corners(n)] == [0]


@pytest.mark.parametrize("n", range(37))
def test_the_three_corner_functions_agree(Q, n):
    from_ids = set(Q.get_winning_corners_from_list(Q.get_corners_bet(n)))
    around = set(Q.get_winning_corners(n))
    if n == 0:
        assert from_ids == around == set(CORNER_ZERO)
    elif n <= 3:
        assert from_ids == around | set(CORNER_ZERO)
    else:
        assert from_ids == around


@pytest.mark.parametrize("corner_ids, expected", [
    ([0, 1], [0, 1, 2, 3, 1, 2, 4, 5]),
    # Repeats, a multiple of 3, ids above 32 and below 1, and 2.9 -> 2 again.
    ([5, 5, "2", 3, 33, -1, 2.9], [5, 6, 8, 9, 2, 3, 5, 6]),
    ([], []),
    ((x for x in [4, 1]), [4, 5, 7, 8, 1, 2, 4, 5]),
    ((32, 0), [32, 33, 35, 36, 0, 1, 2, 3]),
    ({7}, [7, 8, 10, 11]),
    ({2: "a", 4: "b"}, [2, 3, 5, 6, 4, 5, 7, 8]),
    ("05", [0, 1, 2, 3, 5, 6, 8, 9]),
    # Items that int() rejects are skipped.
    (["x", None, object(), 1j, math.nan, math.inf, "1.0", 1], [1, 2, 4, 5]),
    ([-3, 33, 34, 36, 10**30, -10**30, 2**63, 2**64 + 1, -(2**63)], []),
    # Different objects naming the same corner count once.
    ([True, 1.0, "1", " 1 ", np.int64(1), Decimal("1.9"), Fraction(3, 2)], [1, 2, 4, 5]),
    ([-0.5, " 0"], CORNER_ZERO),  # both convert to 0
])
def test_winning_corners_from_list(Q, corner_ids, expected):
    got = Q.get_winning_corners_from_list(corner_ids)
    assert got == expected
    assert element_types(got) == [int] * len(got)


def test_winning_corners_from_list_of_every_id(Q):
    corners = all_corners()
    expected = []
    for k in sorted(corners):
        expected += sorted(corners[k])
    assert Q.get_winning_corners_from_list(range(-40, 80)) == expected
    # Reversed input, reversed corners; the numbers of each stay in order.
    assert Q.get_winning_corners_from_list(range(80, -40, -1)) == [
        x for k in sorted(corners, reverse=True) for x in sorted(corners[k])]


@pytest.mark.parametrize("argument", [5, None, 5.0, object()])
def test_winning_corners_from_list_needs_an_iterable(Q, argument):
    with pytest.raises(TypeError, match="is not iterable"):
        Q.get_winning_corners_from_list(argument)


def test_winning_corners_from_list_passes_on_iteration_errors(Q):
    def ids():
        yield 1
        raise LookupError("mid-way")

    with pytest.raises(LookupError, match="mid-way"):
        Q.get_winning_corners_from_list(ids())


@pytest.mark.parametrize("result, expected", [
    (1, 1), (3, 1), (4, 2), (36, 12), (37, 13), (-1, 0), (-2, 0), (-3, -1),
    (10**30, 333333333333333333333333333334), (-10**30, -333333333333333333333333333333),
])
def test_splits_bet_examples(Q, result, expected):
    got = Q.get_splits_bet(result)
    assert got == expected and type(got) is int


@pytest.mark.parametrize("result", [
    *range(-40, 41), 2**62 - 1, 2**62, 2**62 + 1, -(2**62) + 1, -(2**62), -(2**62) - 1,
    2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64 + 7, -(2**64) - 7,
])
def test_splits_bet_is_python_floor_division_on_ints(Q, result):
    expected = (result - 1) // 3 + 1 if result != 0 else 0
    assert Q.get_splits_bet(result) == expected


@pytest.mark.parametrize("result, expected", [
    (0, []), (37, []), (None, []), ("abc", []),
    (10, [10, 11, 12]), (1, [1, 2, 3]), (36, [34, 35, 36]),
    ("12", [10, 11, 12]), (7.9, [7, 8, 9]),
])
def test_winning_streets_examples(Q, result, expected):
    assert Q.get_winning_streets(result) == expected


@pytest.mark.parametrize("n", range(-2, 40))
def test_winning_streets_of_each_result_follow_the_grid(Q, n):
    got = Q.get_winning_streets(n)
    assert got == derived_street(n)
    assert element_types(got) == [int] * len(got)


@pytest.mark.parametrize("result, expected", [
    (0, CORNER_ZERO), ("0", CORNER_ZERO),
    (5, [4, 5, 6, 5, 8, 4, 7, 2, 5, 1, 4, 6, 9, 5, 8, 3, 6, 2, 5]),
    (10, [10, 11, 12, 11, 14, 10, 13, 8, 11, 7, 10]),
    (37, []),
])
def test_winning_numbers_examples(Q, result, expected):
    assert Q.get_winning_numbers(result) == expected


@pytest.mark.parametrize("n", range(-1, 38))
def test_winning_numbers_are_street_then_corners(Q, n):
    expected = derived_street(n) + (derived_winning_corners(n) if 0 <= n <= 36 else [])
    assert Q.get_winning_numbers(n) == expected


# ------------------------------------------------ arguments of other types

class IntSub(int):
    pass


class FloatSub(float):
    pass


NP_I, NP_F = np.int64, np.float64
FIVE = [5, 8, 4, 7, 2, 5, 1, 4, 6, 9, 5, 8, 3, 6, 2, 5]
SEVEN = [8, 11, 7, 10, 5, 8, 4, 7]
TWO = [2, 5, 1, 4, 3, 6, 2, 5]

# (argument, result, element types); types None: the result is None.
CORNERS_BET_ODD = [
    (True, [0, 1], [int, int]), (False, [0], [int]),
    (IntSub(5), [1, 2, 4, 5], [int, int, int, IntSub]), (IntSub(36), [32], [int]),
    (FloatSub(5.0), [1, 2, 4, 5], [float, float, float, FloatSub]),
    (np.int64(5), [1, 2, 4, 5], [NP_I] * 4), (np.int64(35), [31, 32], [int, int]),
    (np.float64(5.0), [1, 2, 4, 5], [NP_F] * 4), (np.float64(6.0), [2, 5], [NP_F] * 2),
    (Decimal(5), [1, 2, 4, 5], [Decimal] * 4), (Decimal("7.00"), [4, 7], [Decimal] * 2),
    (Fraction(10, 2), [1, 2, 4, 5], [Fraction] * 4), (Fraction(5, 2), None, None),
    (5 + 0j, [1, 2, 4, 5], [complex] * 4),
    ("5", None, None), (" 7 ", None, None), ("0", None, None), (" 0", None, None),
    ("abc", None, None), (b"5", None, None), (None, None, None),
    (10**30, None, None), (-10**30, None, None), (2**64 + 5, None, None),
    (37, None, None), (-1, None, None),
    (5.0, [1, 2, 4, 5], [float] * 4), (33.0, [29, 32], [float, float]), (2.0, [0, 1, 2], [int] * 3),
    (36.0, [32], [int]), (0.0, [0], [int]), (-0.0, [0], [int]),
    (7.9, None, None), (2.5, None, None), (36.5, None, None), (1e300, None, None),
    (math.nan, None, None), (math.inf, None, None), (-math.inf, None, None),
]

WINNING_CORNERS_ODD = [
    (True, [2, 5, 1, 4]), (False, CORNER_ZERO), (IntSub(5), FIVE), (FloatSub(7.9), SEVEN),
    (np.int64(5), FIVE), (np.float64(5.0), FIVE), (np.float64(0.0), CORNER_ZERO),
    (Decimal("7.9"), SEVEN), (Fraction(15, 2), SEVEN), (Decimal(0), CORNER_ZERO),
    ("5", FIVE), (" 7 ", SEVEN), ("0", CORNER_ZERO), (" 0", []), ("-0", []), ("5.0", []),
    ("abc", []), (b"5", FIVE), (None, []), (5 + 0j, []),
    (10**30, []), (-10**30, []), (2**64 + 5, []),
    (7.9, SEVEN), (2.5, TWO), (-0.0, CORNER_ZERO), (36.9, [33, 36, 32, 35]), (37.0, []),
    (math.nan, []), (math.inf, []), (-math.inf, []),
    # Below 1 after truncation, but not equal to zero.
    (0.5, []), (-0.5, []), (np.float64(0.5), []), (Decimal("0.5"), []), (Fraction(1, 2), []),
]

WINNING_STREETS_ODD = [
    (True, [1, 2, 3]), (False, []), (IntSub(5), [4, 5, 6]), (FloatSub(7.9), [7, 8, 9]),
    (np.int64(5), [4, 5, 6]), (np.float64(5.0), [4, 5, 6]), (Decimal("7.9"), [7, 8, 9]),
    (Fraction(15, 2), [7, 8, 9]), ("12", [10, 11, 12]), (" 7 ", [7, 8, 9]), ("0", []),
    ("abc", []), (b"5", [4, 5, 6]), (None, []), (5 + 0j, []), (10**30, []), (-10**30, []),
    (7.9, [7, 8, 9]), (2.5, [1, 2, 3]), (-0.0, []), (-0.5, []), (36.5, [34, 35, 36]),
    (math.nan, []), (math.inf, []),
]

SPLITS_BET_ODD = [
    (0, 0, int), (0.0, 0, int), (-0.0, 0, int), (False, 0, int), (np.float64(0.0), 0, int),
    (Decimal(0), 0, int), (True, 1, int), (IntSub(5), 2, int),
    (5.0, 2.0, float), (2.5, 1.0, float), (7.9, 3.0, float), (FloatSub(5.0), 2.0, float),
    (np.int64(5), 2, NP_I), (np.float64(5.0), 2.0, NP_F),
    (Decimal(5), 2, Decimal), (Decimal("7.9"), 3, Decimal), (Fraction(7, 2), 1, int),
]


@pytest.mark.parametrize("argument, expected, types", CORNERS_BET_ODD)
def test_corners_bet_of_odd_arguments(Q, argument, expected, types):
    got = Q.get_corners_bet(argument)
    if expected is None:
        assert got is None
    else:
        assert got == expected
        assert element_types(got) == types


@pytest.mark.parametrize("argument", [5.0, np.float64(5.0), IntSub(8), Decimal(20)])
def test_corners_bet_row_ends_with_the_argument_itself(Q, argument):
    assert Q.get_corners_bet(argument)[-1] is argument


@pytest.mark.parametrize("argument, expected", WINNING_CORNERS_ODD)
def test_winning_corners_of_odd_arguments(Q, argument, expected):
    got = Q.get_winning_corners(argument)
    assert got == expected
    assert element_types(got) == [int] * len(got)


@pytest.mark.parametrize("argument, expected", WINNING_STREETS_ODD)
def test_winning_streets_of_odd_arguments(Q, argument, expected):
    got = Q.get_winning_streets(argument)
    assert got == expected
    assert element_types(got) == [int] * len(got)


@pytest.mark.parametrize("argument, expected, kind", SPLITS_BET_ODD)
def test_splits_bet_of_odd_arguments(Q, argument, expected, kind):
    got = Q.get_splits_bet(argument)
    assert got == expected and type(got) is kind


@pytest.mark.parametrize("argument", [math.nan, math.inf, -math.inf])
def test_splits_bet_of_non_finite_floats(Q, argument):
    assert math.isnan(Q.get_splits_bet(argument))


@pytest.mark.parametrize("argument", ["x", "5", None, 5 + 0j, [5]])
def test_splits_bet_needs_arithmetic(Q, argument):
    with pytest.raises(TypeError, match="unsupported operand"):
        Q.get_splits_bet(argument)


@pytest.mark.parametrize("argument", [(5, 0), [5, 0, 5.0], "0", None])
def test_winning_numbers_of_odd_arguments(Q, argument):
    assert Q.get_winning_numbers(argument) == (
        Q.get_winning_streets(argument) + Q.get_winning_corners(argument))


# --------------------------------- comparisons and conversions as Python does

class Probe:
    """Records every comparison; equals the values in `equal_to`."""

    __hash__ = None

    def __init__(self, *equal_to):
        self.equal_to = equal_to
        self.log = []

    def __eq__(self, other):
        self.log.append(("==", other))
        return other in self.equal_to

    def __ne__(self, other):
        self.log.append(("!=", other))
        return other not in self.equal_to

    def __int__(self):
        self.log.append(("int",))
        raise ValueError("no int")

    def __sub__(self, other):
        self.log.append(("-", other))
        return ("minus", other)


CORNERS_BET_ORDER = [0, 1, 2, 3, *range(5, 33, 3), *range(4, 32, 3), *range(6, 34, 3), 36, 35, 34]


def test_corners_bet_compares_in_its_fixed_order(Q):
    probe = Probe()
    assert Q.get_corners_bet(probe) is None
    assert probe.log == [("==", n) for n in CORNERS_BET_ORDER]
    assert {type(other) for _, other in probe.log} == {int}


@pytest.mark.parametrize("equal_to, expected", [
    ((4, 5), [("minus", 4), ("minus", 3), ("minus", 1), "self"]),
    ((4, 6), [("minus", 3), "self"]),
    ((6, 34), [("minus", 4), ("minus", 1)]),  # a multiple of 3 has no entry n
    ((32, 4), [("minus", 4), ("minus", 3), ("minus", 1), "self"]),
    ((34, 35, 36), [32]),
    ((34, 35), [31, 32]),
    ((3, 5), [0, 2]),
    (tuple(range(37)), [0]),
])
def test_corners_bet_first_match_decides(Q, equal_to, expected):
    probe = Probe(*equal_to)
    got = Q.get_corners_bet(probe)
    assert got == [probe if x == "self" else x for x in expected]
    if expected[-1] == "self":
        assert got[-1] is probe


def test_winning_corners_compares_with_zero_and_its_text_then_converts(Q):
    probe = Probe()
    assert Q.get_winning_corners(probe) == []
    assert probe.log == [("==", 0), ("==", "0"), ("int",)]
    probe = Probe("0")
    assert Q.get_winning_corners(probe) == CORNER_ZERO
    assert probe.log == [("==", 0), ("==", "0")]


class Expression:
    """Arithmetic that writes down what was asked of it."""

    def __init__(self, text, nonzero=True):
        self.text, self.nonzero = text, nonzero

    def __ne__(self, other):
        return self.nonzero if other == 0 else NotImplemented

    def __sub__(self, other):
        return Expression(f"({self.text} - {other!r})")

    def __floordiv__(self, other):
        return Expression(f"({self.text} // {other!r})")

    def __add__(self, other):
        return Expression(f"({self.text} + {other!r})")


def test_splits_bet_uses_the_arguments_own_arithmetic(Q):
    assert Q.get_splits_bet(Expression("r")).text == "(((r - 1) // 3) + 1)"
    zero = Q.get_splits_bet(Expression("r", nonzero=False))
    assert zero == 0 and type(zero) is int


class EqRaises:
    def __eq__(self, other):
        raise ArithmeticError("eq")

    __hash__ = object.__hash__


class NeRaises:
    def __ne__(self, other):
        raise ArithmeticError("ne")


class IntRaises:
    def __int__(self):
        raise ArithmeticError("int")


class IndexRaises:
    def __index__(self):
        raise ArithmeticError("index")


class IntGivesFloat:
    def __int__(self):
        return 5.0


class Falsy:
    def __bool__(self):
        raise ArithmeticError("bool")


class EqGivesBadTruth:
    def __eq__(self, other):
        return Falsy()

    __hash__ = object.__hash__


@pytest.mark.parametrize("function, argument, outcome", [
    # The comparisons are not guarded: their errors reach the caller.
    ("get_corners_bet", EqRaises(), ArithmeticError),
    ("get_corners_bet", EqGivesBadTruth(), ArithmeticError),
    ("get_winning_corners", EqRaises(), ArithmeticError),
    ("get_winning_corners", EqGivesBadTruth(), ArithmeticError),
    ("get_winning_numbers", EqRaises(), ArithmeticError),
    ("get_splits_bet", NeRaises(), ArithmeticError),
    ("get_splits_bet", EqRaises(), ArithmeticError),  # != falls back on __eq__
    ("get_splits_bet", EqGivesBadTruth(), ArithmeticError),
    # Only != is used by get_splits_bet and only == by the others.
    ("get_corners_bet", NeRaises(), None),
    ("get_winning_corners", NeRaises(), []),
    # Failed conversions are swallowed.
    ("get_winning_streets", EqRaises(), []),
    ("get_winning_corners", IntRaises(), []),
    ("get_winning_corners", IndexRaises(), []),
    ("get_winning_corners", IntGivesFloat(), []),
    ("get_winning_streets", IntRaises(), []),
    ("get_winning_streets", IndexRaises(), []),
    ("get_winning_streets", IntGivesFloat(), []),
    ("get_winning_numbers", IntRaises(), []),
    ("get_winning_corners_from_list", [IntRaises(), IndexRaises(), IntGivesFloat(), 0],
     CORNER_ZERO),
    ("get_winning_corners_from_list", [EqRaises(), NeRaises(), EqGivesBadTruth()], []),
])
def test_errors_of_the_argument(Q, function, argument, outcome):
    f = getattr(Q, function)
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            f(argument)
    else:
        assert f(argument) == outcome


# ------------------------------------------------------------ late binding

@pytest.fixture
def rebind(Q, monkeypatch):
    """Rebinds module names for one test; monkeypatch puts them back."""
    def set_name(name, value):
        monkeypatch.setattr(Q, name, value)
    return set_name


def test_winning_numbers_calls_what_the_names_are_bound_to(Q, rebind):
    calls = []

    def streets(result):
        calls.append(("streets", result))
        return ["s"]

    def corners(result):
        calls.append(("corners", result))
        return ["c", "c"]

    rebind("get_winning_streets", streets)
    assert Q.get_winning_numbers(5) == ["s"] + FIVE
    rebind("get_winning_corners", corners)
    argument = object()
    calls.clear()
    assert Q.get_winning_numbers(argument) == ["s", "c", "c"]
    assert calls == [("streets", argument), ("corners", argument)]
    assert calls[0][1] is argument and calls[1][1] is argument


def test_winning_numbers_adds_whatever_the_functions_return(Q, rebind):
    rebind("get_winning_streets", lambda result: (1, 2))
    with pytest.raises(TypeError, match="can only concatenate tuple"):
        Q.get_winning_numbers(5)
    rebind("get_winning_streets", lambda result: "ab")
    rebind("get_winning_corners", lambda result: "cd")
    assert Q.get_winning_numbers(5) == "abcd"


@pytest.mark.parametrize("missing", ["get_winning_streets", "get_winning_corners"])
def test_winning_numbers_without_a_name_raises_name_error(Q, monkeypatch, missing):
    monkeypatch.delattr(Q, missing)
    with pytest.raises(NameError, match=f"^name '{missing}' is not defined$"):
        Q.get_winning_numbers(5)


def test_streets_are_looked_up_before_corners(Q, rebind, monkeypatch):
    called = []
    rebind("get_winning_corners", lambda result: called.append(result) or [])
    monkeypatch.delattr(Q, "get_winning_streets")
    with pytest.raises(NameError):
        Q.get_winning_numbers(5)
    assert called == []


# ------------------------------------------------------------ fresh lists

@pytest.mark.parametrize("function", LIST_FUNCTIONS + ("get_winning_corners_from_list",))
@pytest.mark.parametrize("argument", [0, 1, 5, 35, 36, 5.0, "5", 37])
def test_every_call_returns_a_new_list(Q, function, argument):
    if function == "get_winning_corners_from_list":
        argument = [argument, 0]
    f = getattr(Q, function)
    first = f(argument)
    if first is None:
        return
    expected = list(first)
    first.append("spoiled")
    if len(first) > 1:
        first[0] = "spoiled"
    second = f(argument)
    assert second is not first
    assert second == expected


# ------------------------------------------------------- no crash, no leak

ODD_OBJECTS = r"""
import gc, math, sys
from decimal import Decimal
from fractions import Fraction
import numpy as np
import Quorvex as Q

class Boom(Exception):
    pass

def boom(*args):
    raise Boom()

def make(**methods):
    return type("Odd", (), methods)()

class Strange(int):
    pass

def recurse(self, other):
    return Q.get_corners_bet(self) is None

def collect(self, *args):
    gc.collect()
    return False

def unbind(self, *args):
    Q.__dict__.pop("get_winning_corners", None)
    return False

def endless():
    for k in range(100000):
        yield k % 50

odd = [
    make(__eq__=boom), make(__ne__=boom), make(__int__=boom), make(__index__=boom),
    make(__eq__=lambda s, o: NotImplemented), make(__eq__=lambda s, o: None),
    make(__eq__=lambda s, o: np.array([True, False])),
    make(__eq__=lambda s, o: True, __sub__=lambda s, o: None),
    make(__eq__=lambda s, o: o == 5, __sub__=boom),
    make(__eq__=lambda s, o: o == 8, __sub__=lambda s, o: NotImplemented),
    make(__eq__=lambda s, o: o == 8, __sub__=lambda s, o: s),
    make(__ne__=lambda s, o: True, __sub__=lambda s, o: s, __floordiv__=lambda s, o: None),
    make(__ne__=lambda s, o: True, __sub__=lambda s, o: 7, __floordiv__=boom),
    make(__int__=lambda s: 2**200), make(__int__=lambda s: -5), make(__int__=lambda s: "5"),
    make(__int__=lambda s: Strange(7)), make(__int__=lambda s: True),
    make(__index__=lambda s: 5), make(__index__=lambda s: 5.0), make(__index__=lambda s: 2**100),
    make(__trunc__=lambda s: 5),
    make(__eq__=recurse), make(__eq__=collect), make(__eq__=unbind, __int__=unbind),
    make(__iter__=lambda s: s), make(__iter__=lambda s: iter([1, boom])),
    make(__iter__=lambda s: 5), make(__iter__=boom),
    make(__iter__=lambda s: s, __next__=boom),
    make(__bool__=boom), make(__eq__=lambda s, o: make(__bool__=boom)),
    Strange(5), Strange(2**70), True, False, -0.0, math.nan, math.inf, 1e308, 5e-324,
    2**63 - 1, 2**63, -(2**63), 2**1000, "", " ", "5", "\x00", "٥", b"5", bytearray(b"7"),
    memoryview(b"12"), 5 + 0j, Decimal("NaN"), Decimal("sNaN"), Decimal("Infinity"),
    Decimal("5"), Fraction(11, 2), np.int8(-1), np.uint64(2**64 - 1), np.float32(5.5),
    np.array(5), np.array([5, 6]), np.array([]), np.nan, [], [5], [[5]], (5,), {5}, {5: 5},
    range(0, 40), range(-5, 100, 7), endless(), iter([0, "x", None, 5.5, 2**64]),
    object(), type, Q, Q.get_corners_bet, None, Ellipsis, NotImplemented,
]

functions = [Q.get_corners_bet, Q.get_winning_corners, Q.get_winning_corners_from_list,
             Q.get_splits_bet, Q.get_winning_streets, Q.get_winning_numbers]
allowed = (Boom, TypeError, ValueError, RecursionError, NameError, OverflowError,
           ArithmeticError, DeprecationWarning)
seen = {}
for rounds in range(3):
    for f in functions:
        for x in odd:
            try:
                f(x)
            except allowed as e:
                seen[type(e).__name__] = seen.get(type(e).__name__, 0) + 1
            Q.get_winning_corners = Q.__dict__.get("get_winning_corners") or functions[1]
print(sorted(seen))
"""


def test_odd_objects_give_results_or_ordinary_exceptions():
    # -X dev adds the allocator's debug hooks and the C-API checks.
    completed = run_python("import warnings; warnings.simplefilter('ignore')\n" + ODD_OBJECTS,
                           env={"PYTHONDEVMODE": "1"})
    assert completed.returncode == 0, completed.stderr
    assert "SystemError" not in completed.stdout + completed.stderr
    assert "Boom" in completed.stdout and "TypeError" in completed.stdout


MEMORY_LOOP = r"""
import gc, sys
from decimal import Decimal
import numpy as np
import Quorvex as Q

class Odd:
    def __eq__(self, other):
        return other == 8
    def __sub__(self, other):
        return Odd()
    def __int__(self):
        raise ValueError("no")
    __hash__ = object.__hash__

arguments = [5, 0, 36, 37, -1, 10**30, 5.0, 7.9, 0.0, "5", " 0", "x", None, True,
             Decimal(20), np.float64(5.0), np.int64(14), Odd(), 2 + 1j]
id_lists = [[5, 5, "2", 3, 33, -1, 2.9], (0, 1), range(40), ["x", None, Odd()]]
calls = [(f, x) for f in (Q.get_corners_bet, Q.get_winning_corners, Q.get_winning_streets,
                          Q.get_winning_numbers, Q.get_splits_bet) for x in arguments]
calls += [(Q.get_winning_corners_from_list, ids) for ids in id_lists]

def run(rounds):
    for _ in range(rounds):
        for f, x in calls:
            try:
                f(x)
            except TypeError:
                pass

# The results' small ints and None are shared: a reference leaked or
# dropped per call shows there as well as on the arguments.
watched = arguments + id_lists + list(range(-1, 40)) + [None]
run(200)
gc.collect()
refs = [sys.getrefcount(x) for x in watched]
blocks = sys.getallocatedblocks()
run(1_000_000 // len(calls))
gc.collect()
now = [sys.getrefcount(x) for x in watched]
print(sys.getallocatedblocks() - blocks)
print(max(abs(b - a) for a, b in zip(refs, now)))
"""


def test_a_million_calls_leave_memory_flat():
    completed = run_python(MEMORY_LOOP)
    assert completed.returncode == 0, completed.stderr
    blocks, refs = map(int, completed.stdout.split())
    # Slack for caches the interpreter fills on its own; a leak per call
    # would be counted in thousands.
    assert blocks < 100, f"{blocks} blocks more after the loop"
    assert refs < 50, f"a reference count moved by {refs}"
