"""The host's base-unit search, replayed with the engine.

- Each replayed search is a direct Quorvex_Optimal_Base_Unit call whose
  candidates' runs are drawn as the replay draws them: the same pick and the
  same figure, search by search (eligibility and ties included).
- The replay's figures are selected: over candidates that tie, the picked
  figure runs high, and the verdict says they can't be told apart.
"""

import json
import random
import types

import numpy as np
import pytest

from quorvex_lab import cli, search
from quorvex_lab.host_table import DEFAULT_BASE_UNITS

SEARCHES = 300


class Reseeding(list):
    """The host's candidate list, whose iteration seeds Python's generator
    before each candidate as the replay seeds that candidate's search."""

    def __init__(self, units, seed, search_index):
        super().__init__(units)
        self.seed, self.search_index = seed, search_index

    def __iter__(self):
        for position, unit in enumerate(list.__iter__(self)):
            random.seed(search.draw_seed(self.seed, position, len(self), self.search_index))
            yield unit


@pytest.mark.parametrize("units, balance, goal, max_loss", [
    (DEFAULT_BASE_UNITS, 100, 10, 50),  # the stand-in's default table
    ((60, 1, 2, 1.0, 20), 100, 25, 50),  # 60 over the loss limit; 1 twice: ties
    ((5, 0.5), 4, 10, 50),  # 5 above the balance
    ((60, 1), 100, 1000, 50),  # every figure 0.0: the first, though not estimated
])
def test_replay_matches_direct_calls(Q, monkeypatch, capsys, units, balance, goal, max_loss):
    seed = 3
    found = search.replay(units, balance, goal, max_loss, searches=SEARCHES, seed=seed,
                          sessions=2000, threads=2, quiet=True)
    state = random.getstate()
    host = types.SimpleNamespace()
    monkeypatch.setattr(Q, "Spinwright", host)
    direct = []
    try:
        for j in range(SEARCHES):
            host.get_base_units = lambda casino, table, currency, j=j: Reseeding(units, seed, j)
            direct.append(Q.Quorvex_Optimal_Base_Unit("c", "t", "USD", balance, goal, max_loss,
                                                      "u"))
    finally:
        random.setstate(state)
    capsys.readouterr()
    positions = [next(i for i, u in enumerate(units) if u is unit) for unit, _ in direct]
    assert positions == found["picks"].tolist()
    assert [figure for _, figure in direct] == found["figures"].tolist()
    shares = np.bincount(positions, minlength=len(units)) / SEARCHES
    assert [row["picked_share"] for row in found["candidates"]] == shares.tolist()


def test_tied_candidates_figure_runs_high_and_no_best():
    # Five copies of one unit: the same truth, so the pick is luck and its
    # figure the largest of five estimates, about 1.8 points above the truth.
    found = search.replay((1,) * 5, 100, 10, 50, searches=200, seed=1, sessions=20_000,
                          quiet=True)
    assert found["best"] is None
    assert sorted(found["tied_with_leading"]) == [1] * 4
    assert 1.0 < found["excess_mean"] < 2.8
    assert found["success_cost_mean"] == 0


def test_clear_best_is_named():
    # 0.2 against 5 at a goal of 10 and a limit of 50: many points apart.
    found = search.replay((5, 0.2), 100, 10, 50, searches=100, seed=2, sessions=20_000,
                          quiet=True)
    rates = [row["success_rate"] for row in found["candidates"]]
    best = (5, 0.2)[int(np.argmax(rates))]
    assert found["best"] == best
    assert found["tied_with_leading"] == []


def test_no_eligible_candidate_is_refused():
    with pytest.raises(ValueError, match="no candidate"):
        search.replay((60, 80), 100, 10, 50, searches=10, sessions=1000, quiet=True)


@pytest.mark.parametrize("fmt", ["text", "json", "csv"])
def test_command(capsys, fmt):
    status = cli.main(["search", "--candidates", "0.5,1,2", "--searches", "20",
                       "--sessions", "3000", "--quiet", "--format", fmt])
    out = capsys.readouterr().out
    assert status == 0
    if fmt == "json":
        data = json.loads(out)
        assert sum(row["picked"] for row in data["candidates"]) == 20
        assert [row["base_unit"] for row in data["candidates"]] == [0.5, 1, 2]
    elif fmt == "csv":
        lines = out.splitlines()
        assert lines[0].startswith("base_unit,eligible,picked")
        assert len(lines) == 4
    else:
        assert "20 replayed host searches" in out
        assert "runs high" in out


@pytest.mark.parametrize("argv, message", [
    (["--searches", "1e20"], "--searches must be at most"),
    (["--candidates", "60,80"], "no candidate is at most the goal"),
])
def test_command_refuses_in_one_line(capsys, argv, message):
    assert cli.main(["search", "--quiet", *argv]) == 2
    err = capsys.readouterr().err
    assert err.startswith("quorvex-lab search: error: ") and message in err
    assert err.count("\n") == 1
