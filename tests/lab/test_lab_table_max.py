"""The table's maximum as a table keeps it: a session whose next spin needs
more chips than the table takes ends there, before they are laid, short of
the goal and with the balances it has. The limit reads the chips at the
table: the stake under the simulator's rules, the live placement's chips
under the live rules."""

import random

import numpy as np
import pytest

from quorvex_lab import RULES

# Longer than any session here needs.
QUEUED = 4000

MEASURES = ("won", "final_balance", "spins", "max_drawdown", "staked", "deepest_level",
            "largest_stake", "unfinished", "table_won", "table_final_balance", "table_staked",
            "table_max_drawdown", "table_largest_stake", "table_limited")

LIMIT_SETS = [
    pytest.param((1, 100, 10, 50), 12, id="ints"),
    pytest.param((0.5, 250.75, 25, 100), 9.5, id="two-decimals"),
    pytest.param((0.125, 100.375, 10, 50), 3, id="third-decimal"),
    pytest.param((1, 3000, 20, 3000), 40, id="ints-deep"),
]


def draws_of(generator, rules):
    """The draws a session takes from `generator`, from its current state:
    its opening number (1 to 36 for a live run), then its spins."""
    probe = random.Random()
    probe.setstate(generator.getstate())
    return [probe.randint(1 if rules == "live" else 0, 36)] + [probe.randint(0, 36)
                                                               for _ in range(QUEUED)]


def skip_draws(generator, rules, used):
    generator.randint(1 if rules == "live" else 0, 36)
    for _ in range(used - 1):
        generator.randint(0, 36)


@pytest.mark.parametrize("rules", RULES)
@pytest.mark.parametrize(("params", "limit"), LIMIT_SETS)
def test_a_limited_session_is_the_session_stopped_before_the_spin_it_refuses(
        lab, params, limit, rules):
    """Session by session on a block's own draws: a session whose chips stay
    within the maximum is the session without one; any other stops at its
    first spin above it, and the next session starts from the next draw."""
    seed, count = 13, 300
    result = lab.simulate_sessions(*params, count, seed, threads=1, rules=rules, table_max=limit)
    generator = random.Random(seed * 2**32)
    stopped = 0
    for i in range(count):
        draws = draws_of(generator, rules)
        free = lab._engine._play_results(*params, draws, rules=rules)
        limited = lab._engine._play_results(*params, draws, rules=rules, table_max=limit)
        assert {k: result[k][i].item() for k in MEASURES} == {k: limited[k] for k in MEASURES}, i
        if free["table_largest_stake"] <= limit:
            assert limited == free, i
        else:
            stopped += 1
            assert limited["table_limited"] and not limited["won"], i
            assert limited["spins"] < free["spins"], i
            assert limited["table_largest_stake"] <= limit, i
            # the opening's draw and one per spin: the refused spin draws none
            assert limited["results_used"] == limited["spins"] + 1, i
            # a maximum at this session's chips lets it play them
            assert not lab._engine._play_results(*params, draws, rules=rules, table_max=free[
                "table_largest_stake"])["table_limited"], i
        skip_draws(generator, rules, limited["results_used"])
    assert result["totals"]["table_limited"] == stopped > 0
    assert int(result["table_limited"].sum()) == stopped


@pytest.mark.parametrize("rules", RULES)
@pytest.mark.parametrize(("params", "limit"), LIMIT_SETS)
def test_a_limited_session_ends_with_the_balance_its_curve_had_there(lab, params, limit, rules):
    """The books stop where the unlimited session's balance curve stood
    after the spins the limited one played."""
    for seed in range(40):
        curve = lab.sample_curves(*params, 1, seed, rules=rules)[0]
        one = lab.simulate_sessions(*params, 1, seed, rules=rules, table_max=limit)
        spins = int(one["spins"][0])
        assert one["final_balance"][0] == curve[spins], seed
        assert bool(one["table_limited"][0]) is (spins < len(curve) - 1), seed


def test_a_maximum_below_the_first_chips_stops_every_session_before_it_plays(lab):
    result = lab.simulate_sessions(1, 100, 10, 50, 2000, 4, table_max=0.5)
    assert result["table_limited"].all() and (result["spins"] == 0).all()
    assert (result["final_balance"] == 100).all() and (result["table_final_balance"] == 100).all()
    assert not result["won"].any()
    s = lab.summarize(result)
    assert s["table_limited"]["rate"] == s["above_table_max"]["rate"] == 1.0


def test_without_a_maximum_no_session_is_limited(lab):
    result = lab.simulate_sessions(1, 100, 10, 50, 2000, 4, rules="both")
    for one in result.values():
        assert not one["table_limited"].any()
        assert one["totals"]["table_limited"] == 0 and one["totals"]["above_table_max"] is None


def test_the_live_limit_reads_the_chips_not_the_stake(lab):
    """A live session's chips and its books' stake differ on some spins: the
    limit stops the sessions whose chips pass it, whatever their stakes."""
    params, limit, seed = (1, 100, 10, 50), 30, 3
    free = lab.simulate_sessions(*params, 1000, seed, rules="live")
    generator = random.Random(seed * 2**32)
    told_apart = 0
    for i in range(1000):
        chips, stake = free["table_largest_stake"][i], free["largest_stake"][i]
        if (chips > limit) != (stake > limit):
            told_apart += 1
            limited = lab._engine._play_results(*params, draws_of(generator, "live"),
                                                rules="live", table_max=limit)
            assert limited["table_limited"] is bool(chips > limit), i
        skip_draws(generator, "live", int(free["spins"][i]) + 1)
    assert told_apart >= 3


@pytest.mark.parametrize("rules", RULES)
def test_threads_give_the_same_limited_sessions(lab, rules):
    one = lab.simulate_sessions(1, 100, 10, 50, 5432, 2, threads=1, rules=rules, table_max=15)
    many = lab.simulate_sessions(1, 100, 10, 50, 5432, 2, threads=4, rules=rules, table_max=15)
    for name in MEASURES:
        assert np.array_equal(one[name], many[name]), name
