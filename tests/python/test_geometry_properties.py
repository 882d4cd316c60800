"""Properties of the table geometry over arbitrary arguments."""

import decimal
import fractions

from hypothesis import given, settings
from hypothesis import strategies as st

anything = st.one_of(
    st.integers(),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=6),
    st.booleans(),
    st.none(),
    st.decimals(allow_nan=False, allow_infinity=False),
    st.fractions(),
    st.lists(st.integers(0, 40), max_size=3),
    st.binary(max_size=3),
    st.complex_numbers(allow_nan=False, allow_infinity=False),
)
spin_results = st.integers(0, 36)

GRID = {3 * col + 3 - row: (row, col) for row in range(3) for col in range(12)}


def outcome(f, argument):
    try:
        return ("value", f(argument))
    except Exception as error:  # anything but a crash is an answer
        return ("error", type(error))


@settings(max_examples=400)
@given(anything)
def test_every_function_answers_any_object(Q, value):
    for f in (Q.get_corners_bet, Q.get_winning_corners, Q.get_splits_bet,
              Q.get_winning_streets, Q.get_winning_numbers, Q.get_winning_corners_from_list):
        kind, result = outcome(f, value)
        if f in (Q.get_winning_corners, Q.get_winning_streets, Q.get_winning_numbers):
            # Conversion failures are swallowed: these always give a list.
            assert kind == "value" and isinstance(result, list), (f.__name__, value, result)


@given(spin_results)
def test_corners_of_a_result_contain_it(Q, n):
    for corner in Q.get_corners_bet(n):
        assert n in Q.get_winning_corners_from_list([corner])


@given(spin_results)
def test_the_three_corner_functions_agree(Q, n):
    from_ids = set(Q.get_winning_corners_from_list(Q.get_corners_bet(n)))
    around = set(Q.get_winning_corners(n))
    if n == 0 or n > 3:
        assert from_ids == around
    else:
        assert from_ids == around | {0, 1, 2, 3}


@given(st.integers(1, 36))
def test_streets_hold_the_result_and_match_the_row_index(Q, n):
    street = Q.get_winning_streets(n)
    assert n in street and len(street) == 3
    assert street == [3 * Q.get_splits_bet(n) - 2, 3 * Q.get_splits_bet(n) - 1, 3 * Q.get_splits_bet(n)]
    assert Q.get_winning_numbers(n) == street + Q.get_winning_corners(n)


@given(st.integers(1, 36))
def test_length_of_the_corner_list_follows_the_grid_position(Q, n):
    row, col = GRID[n]
    squares = (2 if row == 1 else 1) * (1 if col in (0, 11) else 2)
    assert len(Q.get_winning_corners(n)) == 4 * squares


@given(st.lists(st.one_of(st.integers(-5, 40), st.floats(-5, 40), st.text(max_size=3), st.none()),
                max_size=12))
def test_corner_list_has_each_distinct_corner_once(Q, items):
    numbers = Q.get_winning_corners_from_list(items)
    assert len(numbers) % 4 == 0
    corners = [tuple(numbers[k:k + 4]) for k in range(0, len(numbers), 4)]
    assert len(corners) == len(set(corners))


@given(st.one_of(st.integers(-50, 50), st.floats(-50, 50, allow_nan=False),
                 st.decimals(-50, 50, allow_nan=False, places=2), st.fractions(-50, 50)))
def test_equal_numbers_of_any_type_select_the_same_corners(Q, value):
    as_int = Q.get_corners_bet(int(value)) if value == int(value) else None
    result = Q.get_corners_bet(value)
    if as_int is None:
        assert result is None
    else:
        assert result == as_int


def test_decimal_and_fraction_keep_their_type_in_the_row_entries(Q):
    assert [type(v) for v in Q.get_corners_bet(decimal.Decimal(5))] == [decimal.Decimal] * 4
    assert Q.get_corners_bet(fractions.Fraction(10, 2)) == [1, 2, 4, 5]
