"""The progression rules, case by case, on scripted spin sequences.

The betting state is not visible from outside, so each script is played
with a set of (goal, max_loss) pairs placed exactly on the balance and the
stake that the reference model reaches after every spin: a pair right on a
boundary and one a unit beyond it. Answer and number of draws then pin the
module's balances and stakes. The reference's own state is asserted first,
so each script is known to exercise the case it is named after.

Scripts run on both paths: the Python-object path by a scripted randint,
the machine path by a generator state crafted to draw the script.
"""

import random

import pytest
import reference_model as R

HUGE = 10**9


class Exhausted(Exception):
    """The run asked for one draw more than the script holds."""


class ScriptedRandom:
    def __init__(self, draws):
        self.draws = list(draws)
        self.calls = 0
        self.bounds = set()

    def randint(self, a, b):
        self.calls += 1
        self.bounds.add((a, b))
        if not self.draws:
            raise Exhausted
        return self.draws.pop(0)


def python_outcome(simulate, script, args):
    rnd = ScriptedRandom(script)
    try:
        answer = simulate(rnd, args)
    except Exhausted:
        answer = "exhausted"
    assert rnd.bounds <= {(0, 36)}
    return answer, rnd.calls


def machine_outcome(simulate, script, args):
    random.setstate(R.state_that_draws(script, seed=len(script)))
    answer = simulate(args)
    return answer, random.getstate()


def reference_run(script, base_unit, initial_balance, geometry=None):
    """The reference played over the whole script with limits out of reach."""
    rnd = ScriptedRandom(script)
    run = R.SimulatedRun(base_unit, initial_balance, HUGE, HUGE, randint=rnd.randint,
                         geometry=geometry)
    with pytest.raises(Exhausted):
        run.play()
    assert len(run.progression.trace) == len(script)
    return run


def boundary_parameters(run, unit):
    """(goal, max_loss) pairs on and just past every balance and stake."""
    ib = run.initial_balance
    rooms = [round(ib - (balance - stake), 2) for balance, stake, _, _ in run.checks]
    reached = [round(balance - ib, 2) for balance, _, _, _ in run.checks]
    # limits that the script never meets but that end the run soon after it
    far_loss = round(max(rooms) + unit, 2)
    far_goal = round(max(reached) + unit, 2)
    pairs = [(far_goal, far_loss)]
    for room, goal in zip(rooms, reached, strict=True):
        pairs += [(far_goal, room), (far_goal, round(room - unit, 2)),
                  (goal, far_loss), (round(goal + unit, 2), far_loss)]
    return pairs


def assert_module_follows(Q, monkeypatch, script, base_unit, initial_balance, unit):
    run = reference_run(script, base_unit, initial_balance)
    for goal, max_loss in boundary_parameters(run, unit):
        args = (base_unit, initial_balance, goal, max_loss)

        def module_py(rnd, a):
            with monkeypatch.context() as m:
                m.setattr(Q, "random", rnd)
                return Q.Quorvex_Simulator(*a)

        expected = python_outcome(lambda rnd, a: R.reference_simulator(*a, randint=rnd.randint),
                                  script, args)
        assert python_outcome(module_py, script, args) == expected, args

        expected = machine_outcome(lambda a: R.reference_simulator(*a), script, args)
        assert machine_outcome(lambda a: Q.Quorvex_Simulator(*a), script, args) == expected, args
    return run


def cost(snap, base_unit):
    return round(base_unit * len(snap["corners"]) + snap["bet_amount_on_split"], 2)


def paid(prev):
    """The balance once the last stake was taken."""
    return round(prev["balance"] - round(prev["bet_amount"], 2), 2)


# Each check sees the reference's snapshots before and after the script's
# last spin and asserts what the case claims.

def opening_on_zero(prev, s, bu):
    assert s["kind"] == "open" and s["result"] == 0
    assert s["corners"] == [0] and s["splits_history"] == [] and s["winning_streets"] == []
    assert s["bet_amount_on_split"] == 0 and s["bet_amount"] == round(bu * 1, 2)


def uncovered_zero(level_before, level_after):
    def check(prev, s, bu):
        assert 0 not in prev["winning_numbers"] and s["kind"] == "loss" and s["result"] == 0
        assert (prev["level"], s["level"]) == (level_before, level_after)
        assert s["splits_history"] == prev["splits_history"]
        if level_after == 7:
            # six rows held: the coverage stays, the stake just doubles
            assert len(prev["splits_history"]) == 6
            assert s["corners_history"] == prev["corners_history"]
            assert s["winning_numbers"] == prev["winning_numbers"]
            assert s["bet_amount"] == 2 * prev["bet_amount"]
            return
        assert s["corners"] == [0] and s["corners_history"] == prev["corners_history"] + [0]
        assert s["bet_amount_on_split"] == 0 and 0 in s["winning_numbers"]
        if level_after <= 3:
            expected = prev["bet_amount"] + round(bu * 1, 2)
        else:
            expected = 2 * prev["bet_amount"] + 2 ** (level_after - 2) * round(bu * 1, 2)
        assert s["bet_amount"] == round(expected, 2)
    return check


def row_and_corner_credit(prev, s, bu):
    assert s["row_credit"] is not None and s["corner_credit"] is not None
    count = prev["winning_corners"].count(s["result"])
    assert count >= 1 and s["result"] in prev["winning_streets"]
    assert s["kind"] == "full"
    assert s["balance"] == round(round(paid(prev) + 12 * bu, 2) + 9 * bu * count, 2)


def exact_full_win(prev, s, bu):
    assert s["kind"] == "full" and s["balance"] == prev["last_balance"]
    assert s["level"] == 1 and s["corners_history"] == s["corners"]


def held_row_partial(level):
    def check(prev, s, bu):
        assert s["kind"] == "partial" and prev["level"] == s["level"] == level
        assert R.TableGeometry.get_splits_bet(s["result"]) in prev["splits_history"]
        assert len(prev["splits_history"]) < 6 and s["add_split"] is False
        assert s["splits_history"] == prev["splits_history"]
        assert s["corners"] == prev["corners"] and s["corners_history"] == prev["corners_history"]
        if level <= 3:
            grown = prev["bet_amount"] + round(bu * len(prev["corners"]) + bu, 2)
            assert s["bet_amount"] == round(grown, 2)
        else:
            assert s["bet_amount"] == prev["bet_amount"]
    return check


def new_row_partial_at_3(prev, s, bu):
    assert s["kind"] == "partial" and (prev["level"], s["level"]) == (3, 4) and s["add_split"]
    row = R.TableGeometry.get_splits_bet(s["result"])
    assert row not in prev["splits_history"] and s["splits_history"] == prev["splits_history"] + [row]
    fresh = [c for c in R.TableGeometry.get_corners_bet(s["result"]) if c not in prev["corners_history"]]
    assert fresh and s["corners"] == fresh
    assert s["bet_amount"] == round(2 * prev["bet_amount"] + 2 * cost(s, bu), 2)


def zero_partial(level):
    def check(prev, s, bu):
        assert s["kind"] == "partial" and s["result"] == 0 and prev["level"] == s["level"] == level
        assert len(prev["splits_history"]) < 6 and 0 in prev["corners_history"]
        assert s["corners"] == [] and s["bet_amount_on_split"] == 0 and s["add_split"] is False
        assert s["corners_history"] == prev["corners_history"]
        assert s["bet_amount"] == prev["bet_amount"]
    return check


def full_win_on_zero(prev, s, bu):
    assert s["kind"] == "full" and s["result"] == 0
    assert s["corners"] == [0] and s["splits_history"] == [] and s["winning_streets"] == []
    assert s["bet_amount"] == round(bu, 2) and s["level"] == 1


def capped_row_credit(level):
    def check(prev, s, bu):
        assert prev["level"] == level and s["kind"] == "partial"
        assert s["row_credit"] is not None and s["corner_credit"] is None
        assert s["balance"] == round(paid(prev) + 192 * bu, 2)
        assert s["bet_amount"] == prev["bet_amount"]
    return check


def row_alone(prev, s, bu):
    assert s["kind"] == "partial" and s["result"] != 0
    assert all(c in prev["corners_history"] for c in R.TableGeometry.get_corners_bet(s["result"]))
    assert len(s["splits_history"]) == len(prev["splits_history"]) + 1
    assert s["corners"] == [] and s["corners_history"] == prev["corners_history"]
    assert cost(s, bu) == round(s["bet_amount_on_split"], 2) == round(bu, 2)
    assert s["bet_amount"] == round(prev["bet_amount"] + round(bu, 2), 2)


def zero_after_opening_on_one(prev, s, bu):
    # the opening bets corner 0 but lists only the grid squares around 1,
    # so zero loses; the corner is held already and the stake stays
    assert prev["kind"] == "open" and 0 in prev["corners"] and 0 not in prev["winning_numbers"]
    assert s["kind"] == "loss" and s["level"] == 1 and s["corners"] == []
    assert s["bet_amount"] == prev["bet_amount"] and 0 in s["winning_numbers"]


CASES = [
    pytest.param([0], opening_on_zero, id="opening-on-zero"),
    pytest.param([20, 32, 0], uncovered_zero(2, 2), id="zero-at-level-2"),
    pytest.param([29, 23, 17, 8, 11, 0], uncovered_zero(5, 5), id="zero-at-level-5"),
    pytest.param([15, 34, 8, 23, 30, 4, 0], uncovered_zero(6, 7), id="zero-at-level-6"),
    pytest.param([7, 8], row_and_corner_credit, id="row-and-corner-credit"),
    pytest.param([9, 16, 6], exact_full_win, id="balance-equal-to-last-balance"),
    pytest.param([20, 9, 7], held_row_partial(2), id="held-row-level-2"),
    pytest.param([4, 9, 22, 24], held_row_partial(3), id="held-row-level-3"),
    pytest.param([0, 30, 7, 25, 9], held_row_partial(4), id="held-row-level-4"),
    pytest.param([30, 17, 33, 22, 9, 24], held_row_partial(5), id="held-row-level-5"),
    pytest.param([0, 9, 34, 26, 18, 30, 34], held_row_partial(6), id="held-row-level-6"),
    pytest.param([36, 2, 27, 30], new_row_partial_at_3, id="new-row-level-3"),
    pytest.param([14, 0, 0], zero_partial(1), id="zero-partial-level-1"),
    pytest.param([2, 11, 0], zero_partial(2), id="zero-partial-level-2"),
    pytest.param([18, 2, 31, 0], zero_partial(3), id="zero-partial-level-3"),
    pytest.param([18, 3, 31, 19, 0], zero_partial(4), id="zero-partial-level-4"),
    pytest.param([36, 5, 31, 16, 2, 0], zero_partial(5), id="zero-partial-level-5"),
    pytest.param([0, 26, 4, 34, 29, 7, 0], zero_partial(6), id="zero-partial-level-6"),
    pytest.param([0, 0], full_win_on_zero, id="full-win-on-zero"),
    pytest.param([10, 16, 30, 33, 22, 14, 2, 31], capped_row_credit(7), id="row-credit-level-7"),
    pytest.param([25, 36, 13, 16, 29, 12, 24, 0, 34], capped_row_credit(8), id="row-credit-level-8"),
    pytest.param([26, 33, 36], row_alone, id="all-corners-held"),
    pytest.param([1, 0], zero_after_opening_on_one, id="zero-after-opening-on-1"),
]

AMOUNTS = [
    pytest.param(1, 1000, 1, id="int"),
    pytest.param(0.35, 250.0, 0.01, id="float"),
]


@pytest.mark.parametrize("base_unit, initial_balance, unit", AMOUNTS)
@pytest.mark.parametrize("script, check", CASES)
def test_case(Q, monkeypatch, script, check, base_unit, initial_balance, unit):
    run = reference_run(script, base_unit, initial_balance)
    trace = run.progression.trace
    check(trace[-2] if len(trace) > 1 else None, trace[-1], base_unit)
    assert_module_follows(Q, monkeypatch, script, base_unit, initial_balance, unit)


def test_credits_are_rounded_one_after_the_other(Q, monkeypatch):
    # 8 after an opening on 7: row credit 0.09 and corner credit 2 x 0.0675;
    # rounding after each gives 100.2, a single rounding or the corner
    # credit first would give 100.21
    script, bu = [7, 8], 0.0075
    run = reference_run(script, bu, 100)
    assert run.progression.trace[-1]["balance"] == 100.2
    outcomes = {}
    for goal in (0.2, 0.21):
        rnd = ScriptedRandom(script)
        with monkeypatch.context() as m:
            m.setattr(Q, "random", rnd)
            try:
                outcomes[goal] = Q.Quorvex_Simulator(bu, 100, goal, 50), rnd.calls
            except Exhausted:
                outcomes[goal] = "exhausted", rnd.calls
    assert outcomes == {0.2: ("yes", 2), 0.21: ("exhausted", 3)}
    assert_module_follows(Q, monkeypatch, script, bu, 100, 0.01)


def test_geometry_of_the_model_matches_the_module(Q):
    # the model runs on the module's geometry; an independent copy keeps
    # that from hiding a geometry fault
    G = R.TableGeometry
    for n in range(37):
        for name in R.GEOMETRY_NAMES:
            if name != "get_winning_corners_from_list":
                assert getattr(Q, name)(n) == getattr(G, name)(n), (name, n)
        ids = Q.get_corners_bet(n)
        assert Q.get_winning_corners_from_list(ids) == G.get_winning_corners_from_list(ids)


@pytest.mark.parametrize("seed", range(40))
def test_model_on_its_own_geometry_agrees(Q, seed):
    args = (1, 100, 10, 50) if seed % 2 else (0.2, 60.5, 7.25, 30)
    random.seed(seed)
    answers = [Q.Quorvex_Simulator(*args) for _ in range(20)]
    after = random.getstate()
    random.seed(seed)
    expected = [R.reference_simulator(*args, geometry=R.TableGeometry) for _ in range(20)]
    assert (answers, after) == (expected, random.getstate())
