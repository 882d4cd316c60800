"""The machine path's amount types at their edges, against Python objects.

A run on the machine path plays on ints, on whole hundredths, on doubles or
on Num values, chosen from its inputs. Each case below sits where one
choice gives way to another, or where a narrower type could drift from
Python's arithmetic: ties at the third decimal, sums of hundredths that
Python stores a step off the decimal, the bound of whole hundredths, the
largest inputs played on whole hundredths and on ints, 2**46 and up,
negative zero, subnormals, and runs mixing int and float amounts.
"""

import pytest
from test_paths_agree import all_paths, grid_id

LARGEST_WHOLE_HUNDREDTHS = 2**40 // 100  # in units
# The largest inputs played on whole hundredths and on ints: 2**30 hundredths
# and 2**43, where no value a run computes can leave the type's range.
HUNDREDTHS_INPUT_BOUND = 10737418.24
INT_INPUT_BOUND = 2**43

EDGES = [
    # ties at the third decimal: doubles, or Num values under an int base unit
    (0.125, 100, 10, 50),
    (0.5, 100.125, 10.375, 50.005),
    (0.25, 20.005, 3.375, 9.995),
    (1, 100.375, 10, 50),
    (3, 20.125, 4.5, 9.875),
    # hundredths whose sums Python stores a step off the decimal
    (0.01, 0.01, 0.05, 0.07),
    (0.07, 0.3, 0.1, 0.2),
    (0.1, 0.1, 0.2, 0.3),
    (0.01, 1.1, 0.2, 0.3),
    # the bound of whole hundredths, from both sides
    (1.0, LARGEST_WHOLE_HUNDREDTHS - 1000.0, 100.0, 500.0),
    (1.0, LARGEST_WHOLE_HUNDREDTHS + 1.0, 100.0, 500.0),
    (0.5, float(LARGEST_WHOLE_HUNDREDTHS), 0.5, 20.0),
    # the bounds of the inputs played on whole hundredths and on ints, from
    # both sides, and stakes that grow towards the widest bounds
    (0.5, HUNDREDTHS_INPUT_BOUND, 10.0, 50.0),
    (0.5, 10737418.25, 10.0, 50.0),
    (0.25, -HUNDREDTHS_INPUT_BOUND, 10, 20.5),
    (671088.64, 0.0, HUNDREDTHS_INPUT_BOUND, HUNDREDTHS_INPUT_BOUND),
    (1, INT_INPUT_BOUND, 10, 50),
    (1, INT_INPUT_BOUND + 1, 10, 50),
    (2**39, 0, INT_INPUT_BOUND, INT_INPUT_BOUND),
    (2**39, 0, INT_INPUT_BOUND + 1, INT_INPUT_BOUND),
    # 2**46 and up, where rounding to two places changes nothing
    (0.5, 2.0**46, 10, 50),
    (0.3, 2.0**46 - 0.5, 8.25, 30.5),
    (0.5, 2.0**47 + 64, 1000.0, 2000.0),
    (0.25, -(2.0**46), 10.0, 50.0),
    # negative zero
    (0.5, -0.0, 5.0, 20.0),
    (0.2, 3.0, 0.5, -0.0),
    (0.5, 100.0, -0.0, 50.0),
    (2, -0.0, 10, 30.0),
    # subnormals
    (0.1, 5e-324, 2.0, 3.0),
    (0.5, 100.0, 5e-324, 50.0),
    (0.5, 100.0, 10.0, -5e-324),
    (1, 2.2250738585072014e-308, 4, 10),
    # mixed int and float amounts
    (1, 100.37, 10, 49.99),
    (2, 100.0, 10, 50),
    (0.5, 100, 10, 50),
    (5, 33.33, 6.67, 20),
    (0.75, 2**53 - 100, 10, 50),
    (1, 2.0**45 + 0.5, 12, 40),
]


@pytest.mark.parametrize("args", EDGES, ids=[grid_id(a) for a in EDGES])
def test_simulator_agrees_at_the_edges(Q, monkeypatch, args):
    for seed in range(12):
        machine, by_type, by_draw = all_paths(Q, monkeypatch, "Quorvex_Simulator", args, seed)
        assert machine == by_type == by_draw, seed
        assert machine[0] in ("yes", "no")


@pytest.mark.parametrize("args", EDGES, ids=[grid_id(a) for a in EDGES])
def test_estimate_agrees_at_the_edges(Q, monkeypatch, capsys, args):
    machine, by_type, by_draw = all_paths(
        Q, monkeypatch, "Quorvex_Percentage", args + ("user", True), 7)
    assert machine == by_type == by_draw
    assert isinstance(machine[0], float)
    assert capsys.readouterr() == ("", "")
