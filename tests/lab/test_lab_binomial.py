"""The binomial law's tails and the two exact intervals built on them."""

import math
from fractions import Fraction

import pytest

from quorvex_lab import binomial
from quorvex_lab.binomial import (
    TAIL,
    Binomial,
    at_least,
    below,
    fewest_for_ranks,
    order_statistic_ranks,
    share_interval,
)


def exact_below(n, p):
    """[P(B < k) for k in 0..n + 1] in rational arithmetic, p a Fraction."""
    found = [Fraction(0)]
    for j in range(n + 1):
        found.append(found[-1] + math.comb(n, j) * p**j * (1 - p) ** (n - j))
    return found


@pytest.mark.parametrize("n", [1, 2, 7, 40, 300])
@pytest.mark.parametrize("p", [Fraction(1, 10**4), Fraction(1, 20), Fraction(1, 4),
                               Fraction(1, 2), Fraction(37, 38), Fraction(999, 1000)])
def test_tails_are_the_exact_sums(n, p):
    law = Binomial(n, float(p))
    cumulative = exact_below(n, p)
    for k in range(-1, n + 2):
        expected = cumulative[min(max(k, 0), n + 1)]
        for lower, upper in [(below(k, n, float(p)), at_least(k, n, float(p))),
                             (law.below(k), law.at_least(k))]:
            # each tail summed from its small end: relative accuracy far out, until
            # the counts left out carry under 1e-21
            assert lower == pytest.approx(float(expected), rel=1e-11, abs=1e-21), k
            assert upper == pytest.approx(float(1 - expected), rel=1e-11, abs=1e-21), k


@pytest.mark.parametrize("n", [10**9, 10**12])
def test_the_log_probability_holds_at_a_trillion_trials(n):
    # a few successes in very many trials, where lgamma(n + 1) loses the digits
    for k in (1, 5, 40):
        p = k / n
        direct = (sum(math.log(n - i) for i in range(k)) - math.lgamma(k + 1)
                  + k * math.log(p) + (n - k) * math.log1p(-p))
        assert binomial.log_probability(k, n, p) == pytest.approx(direct, rel=1e-12)


@pytest.mark.parametrize("p", [0.05, 0.3, 0.5])
def test_the_normal_law_past_the_spread_agrees_with_the_sums(p, monkeypatch):
    # just past the switch, the tails that the intervals use (about 2.5 %)
    n = math.ceil((binomial.NORMAL_SPREAD * 1.01) ** 2 / (p * (1 - p)))
    spread = math.sqrt(n * p * (1 - p))
    counts = [round(n * p + z * spread) for z in (-2.5, -1.96, -1.5, 1.5, 1.96, 2.5)]
    normal = [below(k, n, p) for k in counts]
    monkeypatch.setattr(binomial, "NORMAL_SPREAD", math.inf)
    summed = [below(k, n, p) for k in counts]
    assert normal == pytest.approx(summed, abs=1e-4)


@pytest.mark.parametrize("successes, n, expected", [
    # published Clopper-Pearson bounds
    (5, 10, (0.1870860284474, 0.8129139715526)),
    (7, 20, (0.1539092047845, 0.5921885345328)),
    (1, 10, (0.0025285785445, 0.4450161170282)),
    # closed forms: 1 - 0.025**(1/n) with no success, 0.025**(1/n) with all
    (0, 10, (0.0, 1 - 0.025 ** (1 / 10))),
    (10, 10, (0.025 ** (1 / 10), 1.0)),
    (0, 1, (0.0, 0.975)),
])
def test_share_intervals_are_clopper_and_pearsons(successes, n, expected):
    assert share_interval(successes, n) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("successes, n", [(1, 20), (3, 200), (500, 1000), (999, 1000),
                                          (12, 10**6), (540_832, 10**6), (5, 10**12)])
def test_each_bound_leaves_its_tail_at_2_5_percent(successes, n):
    lo, hi = share_interval(successes, n)
    assert at_least(successes, n, lo) == pytest.approx(TAIL, rel=1e-9)
    assert below(successes + 1, n, hi) == pytest.approx(TAIL, rel=1e-9)


def test_share_intervals_refuse_impossible_counts():
    for successes, n in [(-1, 10), (11, 10), (0, 0)]:
        with pytest.raises(ValueError):
            share_interval(successes, n)


def brute_force_ranks(n, percent):
    """Every pair l < u whose chance P(l <= B < u) is at least 95 %, in exact
    arithmetic: (the equal-tailed pair when there is one, all the pairs)."""
    q = Fraction(percent, 100)
    mass = [math.comb(n, j) * q**j * (1 - q) ** (n - j) for j in range(n + 1)]
    below_ = [sum(mass[:k]) for k in range(n + 2)]
    pairs = [(lo, hi) for lo in range(1, n + 1) for hi in range(lo + 1, n + 1)
             if below_[hi] - below_[lo] >= Fraction(95, 100)]
    return pairs, below_


@pytest.mark.parametrize("n", [1, 5, 6, 10, 11, 20, 37, 58, 59, 60, 120])
@pytest.mark.parametrize("percent", [5, 25, 50, 75, 95])
def test_percentile_ranks_cover_95_percent_or_are_withheld(n, percent):
    pairs, below_ = brute_force_ranks(n, percent)
    ranks = order_statistic_ranks(n, percent)
    assert (ranks is None) is (not pairs) is (n < fewest_for_ranks(percent))
    if ranks is None:
        return
    lo, hi = ranks
    assert (lo, hi) in pairs
    tail = Fraction(1, 40)
    both = [(a, b) for a, b in pairs if below_[a] <= tail and 1 - below_[b] <= tail]
    if both:
        # each tail at most 2.5 %, and no such pair is narrower
        assert below_[lo] <= tail and 1 - below_[hi] <= tail
        assert hi - lo == min(b - a for a, b in both)
    else:
        # too few values for one tail: its rank is the extreme one, the other as near as it goes
        extreme = [(a, b) for a, b in pairs if a == 1] if lo == 1 else \
            [(a, b) for a, b in pairs if b == n]
        assert lo == 1 or hi == n
        assert hi - lo == min(b - a for a, b in extreme)


@pytest.mark.parametrize("percent", [5, 25, 50, 75, 95])
def test_percentile_ranks_mirror_each_other(percent):
    for n in (59, 200, 10**6):
        lo, hi = order_statistic_ranks(n, percent)
        assert order_statistic_ranks(n, 100 - percent) == (n + 1 - hi, n + 1 - lo)


def test_the_fewest_sessions_for_each_percentile():
    assert [fewest_for_ranks(p) for p in (5, 25, 50, 75, 95)] == [59, 11, 6, 11, 59]
