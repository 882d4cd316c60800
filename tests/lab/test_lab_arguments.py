"""Bad arguments raise ValueError or TypeError naming the parameter,
before any session is played."""

import math

import numpy as np
import pytest

GOOD = {"base_unit": 1, "initial_balance": 100, "goal": 10, "max_loss": 50, "sessions": 10, "seed": 0}
AMOUNTS = ("base_unit", "initial_balance", "goal", "max_loss")

BAD_AMOUNTS = [
    (0, ValueError), (-1, ValueError), (0.0, ValueError), (-0.01, ValueError),
    (math.nan, ValueError), (math.inf, ValueError), (-math.inf, ValueError),
    (10**9 + 1, ValueError), (1e10, ValueError), (2**80, ValueError),
    ("1", TypeError), (None, TypeError), (True, TypeError), (False, TypeError),
    (1 + 0j, TypeError), ([1], TypeError),
]
BAD_COUNTS = [
    (0, ValueError), (-5, ValueError), (10**13, ValueError), (2**100, ValueError),
    (1.0, TypeError), ("10", TypeError), (None, TypeError), (True, TypeError),
]
BAD_SEEDS = [(1.5, TypeError), ("7", TypeError), (None, TypeError), (True, TypeError)]
BAD_THREADS = [(0, ValueError), (-1, ValueError), (10**6, ValueError), (2.0, TypeError),
               ("2", TypeError), (True, TypeError)]
BAD_KEEP = [(1, TypeError), (None, TypeError), ("yes", TypeError)]


def cases():
    for name in AMOUNTS:
        for value, error in BAD_AMOUNTS:
            yield pytest.param(name, value, error, id=f"{name}={value!r}")
    for value, error in BAD_COUNTS:
        yield pytest.param("sessions", value, error, id=f"sessions={value!r}")
    for value, error in BAD_SEEDS:
        yield pytest.param("seed", value, error, id=f"seed={value!r}")
    for value, error in BAD_THREADS:
        yield pytest.param("threads", value, error, id=f"threads={value!r}")
    for value, error in BAD_KEEP:
        yield pytest.param("keep", value, error, id=f"keep={value!r}")


@pytest.mark.parametrize("name, value, error", list(cases()))
def test_simulate_sessions_refuses(lab, name, value, error):
    with pytest.raises(error, match=name):
        lab.simulate_sessions(**{**GOOD, name: value})


def curve_cases():
    for name in AMOUNTS:
        for value, error in BAD_AMOUNTS[:8:3] + BAD_AMOUNTS[10:13]:
            yield pytest.param(name, value, error, id=f"{name}={value!r}")
    for value, error in BAD_COUNTS[:2] + BAD_COUNTS[4:] + [(10**6 + 1, ValueError)]:
        yield pytest.param("count", value, error, id=f"count={value!r}")
    for value, error in BAD_SEEDS:
        yield pytest.param("seed", value, error, id=f"seed={value!r}")


@pytest.mark.parametrize("name, value, error", list(curve_cases()))
def test_sample_curves_refuses(lab, name, value, error):
    args = {**GOOD, "count": 3}
    del args["sessions"]
    with pytest.raises(error, match=name):
        lab.sample_curves(**{**args, name: value})


@pytest.mark.parametrize("name, value", [
    ("base_unit", np.float64(0.5)), ("initial_balance", np.int64(100)), ("goal", 10**9),
    ("max_loss", 1e9), ("sessions", np.int64(1001)), ("seed", 2**200 + 1), ("seed", -(2**100)),
    ("threads", np.int32(3)),
])
def test_integers_and_floats_of_other_kinds_are_taken_by_value(lab, name, value):
    plain = int(value) if isinstance(value, (int, np.integer)) else float(value)
    got = lab.simulate_sessions(**{**GOOD, name: value})
    expected = lab.simulate_sessions(**{**GOOD, name: plain})
    assert np.array_equal(got["final_balance"], expected["final_balance"])


def test_progress_must_be_callable(lab):
    with pytest.raises(TypeError, match="progress"):
        lab.simulate_sessions(**GOOD, progress=5)


def test_missing_and_extra_arguments(lab):
    with pytest.raises(TypeError):
        lab.simulate_sessions(1, 100, 10, 50, 10)
    with pytest.raises(TypeError):
        lab.simulate_sessions(**GOOD, colour="red")


@pytest.mark.parametrize("base_unit", [1e-6, 0.004999999999999999, 5e-324])
def test_a_base_unit_whose_stakes_round_to_nothing_is_refused_like_the_estimate(Q, lab, base_unit):
    with pytest.raises(ValueError, match="base_unit") as lab_error:
        lab.simulate_sessions(base_unit, 100, 10, 50, 3, 0)
    with pytest.raises(ValueError) as host_error:
        Q.Quorvex_Percentage(base_unit, 100, 10, 50, "u", True)
    assert str(lab_error.value) == str(host_error.value)


def test_the_smallest_base_unit_both_accept(Q, lab):
    import random

    random.seed(7 * 2**32)
    host = Q.Quorvex_Percentage(0.005, 1, 0.5, 0.5, "u", True)
    lab_rate = lab.simulate_sessions(0.005, 1, 0.5, 0.5, 1000, 7, keep=False)
    assert lab.summarize(lab_rate)["success_rate"] * 100 == pytest.approx(host)


@pytest.mark.parametrize("name, limit", [
    ("sessions", "MAX_SESSIONS"), ("threads", "MAX_THREADS"), ("initial_balance", "MAX_AMOUNT"),
    ("goal", "MAX_AMOUNT"),
])
def test_the_limits_the_engine_exports_are_the_ones_it_holds(lab, name, limit):
    """The command line refuses by them before it calls the engine."""
    most = getattr(lab._engine, limit)
    with pytest.raises(ValueError, match=f"^{name} must be at most {most}, not {most + 1}$"):
        lab.simulate_sessions(**{**GOOD, name: most + 1})


def test_the_smallest_base_unit_the_engine_exports_is_the_one_it_holds(lab):
    smallest = lab._engine.SMALLEST_BASE_UNIT
    lab.simulate_sessions(**{**GOOD, "base_unit": smallest})
    with pytest.raises(ValueError, match="base_unit"):
        lab.simulate_sessions(**{**GOOD, "base_unit": math.nextafter(smallest, 0)})
