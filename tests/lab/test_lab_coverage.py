"""The intervals hold the truth as often as they say, at small session
counts: over 400 seeds each, against the figures of one large run of other
seeds (tools/lab_coverage.py measures the same over more seeds). A 95 %
interval should hold it for about 380 of them; the bound here, 93 %, leaves
room for chance (the count's standard deviation is about 4.4 seeds) and is
still far above what the methods used before gave where they fail."""

import numpy as np
import pytest

from quorvex_lab.binomial import fewest_for_ranks

SEEDS = range(400)
TRUTH_SEED = 10**6
AT_LEAST = 0.93
DEFAULT = (1, 100, 10, 50)


@pytest.fixture(scope="module")
def truth(lab):
    """The summary of a million sessions of the default set, with its arrays."""
    return lab.summarize(lab.simulate_sessions(*DEFAULT, 10**6, TRUTH_SEED))


def share(summary, name):
    if name == "table success":
        return summary["table"]["success_rate"], summary["table"]["success_ci"]
    if name == "success":
        return summary["success_rate"], summary["success_ci"]
    found = summary["loss_shares"][name]
    return found["rate"], found["ci"]


SHARES = ("success", "table success", 80, 100)


# The default set's success rate, about 54 %, and the share that loses all
# of the loss limit, 0.75 %: at 20 sessions a single such session put the
# Wilson interval's lower bound above 0.75 %, and it held the share for
# 83.5 % of these seeds.
@pytest.mark.parametrize("sessions", [20, 50, 200])
def test_shares_are_held_at_least_95_percent_of_the_time(lab, truth, sessions):
    held = dict.fromkeys(SHARES, 0)
    for seed in SEEDS:
        s = lab.summarize(lab.simulate_sessions(*DEFAULT, sessions, seed, threads=1,
                                                keep=False))
        for name in SHARES:
            lo, hi = share(s, name)[1]
            held[name] += lo <= share(truth, name)[0] <= hi
    assert {k: v / len(SEEDS) >= AT_LEAST for k, v in held.items()} == dict.fromkeys(SHARES, True)


MEASURES = ("final_balance", "max_drawdown")


@pytest.mark.parametrize("sessions", [20, 30, 50, 60])
def test_percentile_intervals_hold_the_percentile_or_are_withheld(lab, truth, sessions):
    """Below 59 sessions no two order statistics hold the 5th percentile with
    95 % confidence; the normal approximation's ranks gave 20 sessions
    intervals of the 5th and 95th that held them for 66 to 89 % of these seeds."""
    held = {(m, p): 0 for m in MEASURES for p in truth["percentiles"][m]}
    for seed in SEEDS:
        s = lab.summarize(lab.simulate_sessions(*DEFAULT, sessions, seed, threads=1))
        for m, p in held:
            bounds = s["percentile_ci"][m][p]
            if bounds is None:
                held[m, p] = None
            else:
                held[m, p] += bounds[0] <= truth["percentiles"][m][p] <= bounds[1]
    for (m, p), count in held.items():
        assert (count is None) is (sessions < fewest_for_ranks(p)), (m, p)
        assert count is None or count / len(SEEDS) >= AT_LEAST, (m, p)


NORMAL = {"profit": lambda s: (s["profit_mean"], s["profit_ci"]),
          "edge": lambda s: (s["edge"], s["edge_ci"]),
          "table_profit": lambda s: (s["table"]["profit_mean"], s["table"]["profit_ci"]),
          "table_edge": lambda s: (s["table"]["edge"], s["table"]["edge_ci"])}


@pytest.mark.parametrize("sessions", [50, 200])
def test_normal_intervals_of_a_nearly_symmetric_set_hold(lab, truth, sessions):
    held = dict.fromkeys(NORMAL, 0)
    for seed in SEEDS:
        s = lab.summarize(lab.simulate_sessions(*DEFAULT, sessions, seed, threads=1,
                                                keep=False))
        for name, of in NORMAL.items():
            lo, hi = of(s)[1]
            held[name] += lo <= of(truth)[0] <= hi
    assert {k: v / len(SEEDS) >= AT_LEAST for k, v in held.items()} == dict.fromkeys(NORMAL, True)


def test_the_deep_sets_booked_return_is_warned_about_where_it_falls_short(lab):
    """(1, 5000, 10, 5000) by the simulator's rules: the rare long sessions
    skew its booked return (skewness about 40), whose interval held it for
    93.3 % of 1000 seeds at 100,000 sessions; the check looked only at the
    profit, whose skewness is -2.9, and never said so."""
    warned = [("edge" in lab.summarize(lab.simulate_sessions(1, 5000, 10, 5000, 100_000, seed,
                                                             keep=False))["skewed_intervals"])
              for seed in range(20)]
    assert np.mean(warned) >= 0.9
