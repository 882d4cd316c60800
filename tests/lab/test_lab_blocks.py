"""Block k of a seed is the host's own estimate after
random.seed(seed * 2**32 + k), run for run, and each session's measures are
those of the reference model's spin-by-spin record."""

import random

import numpy as np
import pytest
from reference_sessions import reference_block

PARAMETER_SETS = [
    pytest.param((1, 100, 10, 50), id="ints"),
    pytest.param((2, 500, 100, 200), id="ints-deep"),
    pytest.param((0.5, 100, 10, 50), id="float-unit"),
    pytest.param((1, 100.5, 20.25, 30.75), id="float-bounds"),
    pytest.param((0.3, 47.11, 3.33, 25.0), id="floats"),
    # a third decimal, and a balance past what plays on whole hundredths:
    # sessions on Num values
    pytest.param((0.125, 100.375, 10, 50), id="third-decimal"),
    pytest.param((0.5, 20000000.25, 10, 50), id="large-float-balance"),
    pytest.param((5, 100, 60, 100), id="large-unit"),
]
SEEDS = [0, 20261216, -7, 2**64 + 3, -(2**40)]

# The engine's measures the reference model gives no figure for, and why;
# every other measure of the engine's MEASURES table is compared with it.
NO_REFERENCE = {
    "unfinished": "the spin limit is beyond these sessions",
    "table_won": "the model keeps no target at the table",
    "table_limited": "no table maximum is set",
}


def measure_names(lab):
    return [name for name, _dtype, _counted in lab._engine.MEASURES]


def compared_measures(lab, table):
    """The books' measures, or the table's (the model's in cents), that the
    reference model has a figure for."""
    return [name for name in measure_names(lab)
            if name not in NO_REFERENCE and name.startswith("table_") == table]


def test_every_measure_without_a_reference_is_a_measure(lab):
    assert set(NO_REFERENCE) <= set(measure_names(lab))


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("params", PARAMETER_SETS)
def test_each_block_is_the_estimate_after_seeding(Q, lab, params, seed):
    blocks = 3
    result = lab.simulate_sessions(*params, blocks * 1000, seed, threads=2)
    for k in range(blocks):
        random.seed(seed * 2**32 + k)
        estimate = Q.Quorvex_Percentage(*params, "u", True)
        won = result["won"][k * 1000:(k + 1) * 1000]
        assert round(int(won.sum()) * 100 / 1000, 2) == estimate, f"block {k}"


@pytest.mark.parametrize("params", PARAMETER_SETS)
def test_each_session_is_the_simulator_run_after_seeding(Q, lab, params):
    seed, k = 99, 4
    result = lab.simulate_sessions(*params, 5000, seed)
    random.seed(seed * 2**32 + k)
    answers = [Q.Quorvex_Simulator(*params) == "yes" for _ in range(1000)]
    assert result["won"][k * 1000:].tolist() == answers


@pytest.mark.parametrize("seed", [3, -3])
@pytest.mark.parametrize("params", PARAMETER_SETS)
def test_measures_match_the_reference_model(lab, params, seed):
    count = 150
    result = lab.simulate_sessions(*params, 1000 + count, seed)
    expected = reference_block(*params, seed, 1, count)
    for name in compared_measures(lab, table=False):
        got = result[name][1000:].tolist()
        assert got == [s[name] for s in expected], name


def test_a_partial_last_block_is_the_start_of_the_full_one(lab):
    whole = lab.simulate_sessions(1, 100, 10, 50, 3000, 5)
    part = lab.simulate_sessions(1, 100, 10, 50, 2345, 5)
    for name in measure_names(lab):
        assert np.array_equal(part[name], whole[name][:2345]), name


def test_array_types(lab):
    result = lab.simulate_sessions(0.5, 100, 10, 50, 10, 1)
    kinds = {name: result[name].dtype for name in
             ("won", "final_balance", "spins", "max_drawdown", "staked", "deepest_level")}
    assert kinds == {"won": np.bool_, "final_balance": np.float64, "spins": np.int64,
                     "max_drawdown": np.float64, "staked": np.float64,
                     "deepest_level": np.int64}
    assert all(len(result[name]) == 10 for name in kinds)
    assert result["parameters"] == {"base_unit": 0.5, "initial_balance": 100, "goal": 10,
                                    "max_loss": 50, "sessions": 10, "seed": 1}


def test_sample_curves_are_the_first_sessions(lab):
    params, seed = (0.5, 100, 10, 50), 11
    curves = lab.sample_curves(*params, 1003, seed)
    result = lab.simulate_sessions(*params, 1003, seed)
    assert len(curves) == 1003
    assert all(c.dtype == np.float64 and c.ndim == 1 for c in curves)
    assert [c[-1] for c in curves] == result["final_balance"].tolist()
    assert [len(c) - 1 for c in curves] == result["spins"].tolist()
    assert [c[0] for c in curves] == [100] * 1003
    reference = reference_block(*params, seed, 1, 3)
    assert [c.tolist() for c in curves[1000:]] == [s["curve"] for s in reference]


@pytest.mark.parametrize("params", PARAMETER_SETS)
def test_the_simulators_table_is_the_reference_models(lab, params):
    """Under the simulator's rules the table holds the chips its stake stands
    for, each position's in whole cents: each session's money at the table,
    its chips, its largest fall and its largest spin are those of a plain
    model of the table fed the reference model's spins."""
    count = 300
    result = lab.simulate_sessions(*params, 1000 + count, 3)
    expected = reference_block(*params, 3, 1, count)
    for name in compared_measures(lab, table=True):
        got = [round(v * 100) for v in result[name][1000:].tolist()]
        assert got == [s[name] for s in expected], name
