"""Paired comparisons, checked by repeating the experiment they predict.

Synthetic units: each a shared draw (the spin results two sets played on one
seed have in common) plus the set's own noise, so the difference's spread is
far smaller than either figure's; fixed seeds, wide margins.
"""

import numpy as np
import pytest

from quorvex_lab.paired import not_shown_worse, units_to_separate

SHARED, OWN = 3.0, 0.5  # the spread of the common draw and of each set's own


def units(rng, means, n):
    common = rng.normal(0, SHARED, n)
    return {k: m + common + rng.normal(0, OWN, n) for k, m in enumerate(means)}


def test_the_separation_figure_separates_as_often_as_it_says():
    rng = np.random.default_rng(11)
    # A long pilot, so that the gap it shows is close to the true one.
    pilot = units(rng, (0.1, 0.0), 20_000)
    n = units_to_separate(pilot[0], pilot[1])
    # About 390: unpaired, the two spreads of about 3 would need 36 times more.
    assert 300 < n < 500
    separated = 0
    repeats = 400
    for _ in range(repeats):
        u = units(rng, (0.1, 0.0), n)
        d = u[0] - u[1]
        separated += abs(d.mean()) / (d.std(ddof=1) / np.sqrt(n)) > 1.959964
    assert 0.70 < separated / repeats < 0.90  # 80 % power, about 2 points of spread


@pytest.mark.parametrize("means, best", [
    ((0.05,) + (0.0,) * 9, 0),  # one best, nine just below
    ((0.0,) * 6 + (0.08,) + (-0.02,) * 3, 6),
])
def test_the_set_keeps_the_best_at_the_confidence_it_states(means, best):
    rng = np.random.default_rng(5)
    kept = 0
    repeats = 1000
    for _ in range(repeats):
        u = units(rng, means, 100)
        leader = max(u, key=lambda k: u[k].mean())
        kept += best in not_shown_worse(u, leader)
    assert kept / repeats > 0.93  # at least 95 %, about 0.7 points of spread


def test_the_set_drops_what_the_pairs_show_lower():
    rng = np.random.default_rng(8)
    u = units(rng, (0.5, 0.45, 0.0, -0.5), 200)
    # Each figure alone has a spread of about 0.2: every interval overlaps.
    kept = not_shown_worse(u, 0)
    assert kept[0] == 0 and 1 in kept
    assert 2 not in kept and 3 not in kept
    assert not_shown_worse({"a": u[0]}, "a") == ["a"]


@pytest.mark.parametrize("rules, money", [("simulator", "profit"), ("both", "table_profit")])
def test_a_sweep_pairs_its_cells_block_by_block(rules, money):
    from quorvex_lab import sweep

    # One base unit and goal, loss limits close together: the sessions on
    # one seed mostly play alike, so their blocks move together.
    cells = [(1, 10, 50), (1, 10, 45), (1, 12, 50)]
    rows, blocks = sweep.run_local(cells, 100, 20_000, 4, rules=rules, quiet=True,
                                   blocks=True)
    assert rows == sweep.run_local(cells, 100, 20_000, 4, rules=rules, quiet=True)
    for row, b in zip(rows, blocks, strict=True):
        assert len(b) == 20
        assert np.mean(b) == pytest.approx(row[f"{money}_mean"], rel=1e-9)
    paired = sweep.recommend(rows, money, blocks)
    alone = sweep.recommend(rows, money)
    assert paired["paired"] and not alone["paired"]
    assert paired["best"] is alone["best"]
    # Their intervals overlap; their difference varies far less: the pairs
    # tell the top two apart, or need far fewer sessions to.
    assert alone["runner_up"] is not None
    assert paired["runner_up"] is None or paired["separate_with"] * 2 < alone["separate_with"]


def test_a_cell_whose_arrays_do_not_fit_is_compared_by_its_intervals(lab, monkeypatch):
    from quorvex_lab import sweep

    real = lab.simulate_sessions

    def short_of_memory(*args, keep=True, **kwargs):
        if keep:
            raise MemoryError("no room for the arrays")
        return real(*args, keep=keep, **kwargs)

    cells = [(1, 10, 50), (2, 10, 50)]
    expected = sweep.run_local(cells, 100, 3000, 0, rules="simulator", quiet=True)
    monkeypatch.setattr(lab, "simulate_sessions", short_of_memory)
    rows, blocks = sweep.run_local(cells, 100, 3000, 0, rules="simulator", quiet=True,
                                   blocks=True)
    assert rows == expected and blocks == [None, None]
    assert not sweep.recommend(rows, "profit", blocks)["paired"]
