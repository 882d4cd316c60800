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
    assert 0.70 < separated / repeats < 0.95  # at least 80 %, about 2 points of spread


def separates(rng, means, n):
    d = (lambda u: u[0] - u[1])(units(rng, means, n))
    return abs(d.mean()) / (d.std(ddof=1) / np.sqrt(n)) > 1.959964


def test_the_figure_for_the_pair_ranked_top_separates_as_often_as_it_says():
    # Short pilots rank three cells: the pair they put on top shows a gap
    # larger than its true one, which planning on the gap shown did not
    # allow for (it separated about 75 % of these pairs).
    rng = np.random.default_rng(2)
    means = (0.4, 0.2, 0.0)
    planned = separated = 0
    for _ in range(1000):
        pilot = units(rng, means, 30)
        top = sorted(pilot, key=lambda k: pilot[k].mean(), reverse=True)[:2]
        n = units_to_separate(pilot[top[0]], pilot[top[1]])
        if n is not None:
            planned += 1
            separated += separates(rng, (means[top[0]], means[top[1]]), n)
    assert planned > 300  # most pilots show a gap to plan on
    assert separated / planned > 0.83  # at least 80 %, about 2 points of spread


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
    import quorvex_lab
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
    if paired["runner_up"] is not None:
        top = [blocks[rows.index(r)] for r in (paired["best"], paired["runner_up"])]
        at_gap_shown = units_to_separate(*top, planned_on=0.5) * quorvex_lab.BLOCK_SESSIONS
        assert at_gap_shown * 2 < alone["separate_with"]
        # Planned on the gap's lower bound: more, or none where the blocks
        # don't show the gap well enough to plan on.
        assert paired["separate_with"] is None or paired["separate_with"] >= at_gap_shown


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
