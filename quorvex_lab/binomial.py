"""The binomial law's tails, and the two intervals built on them that cover
at least their confidence whatever the count: Clopper and Pearson's for a
share, and the distribution-free one of a percentile between two order
statistics.

No scipy: the probabilities are summed over the counts that carry any mass
(numpy), from Loader's accurate log-probability of one count; past a
spread of NORMAL_SPREAD counts the normal law with continuity correction
stands in, which differs from the sums there by under 1e-4 of a tail
(tests/lab/test_lab_binomial.py holds both to it).
"""

import functools
import math

import numpy as np

CONFIDENCE = 0.95
# Its two-sided quantile of the standard normal law.
Z95 = 1.959963984540054
# Each tail may hold this much: the intervals are equal-tailed where they can be.
TAIL = (1 - CONFIDENCE) / 2

# The standard deviation of the count from which the normal law gives the
# tails: below it the sums take at most about 20 * NORMAL_SPREAD terms.
NORMAL_SPREAD = 2000.0

_LOG_TWO_PI = math.log(2 * math.pi)


def _stirling_error(n):
    """log(n!) - log(sqrt(2 pi n) (n / e)**n), accurate for every n >= 1."""
    if n <= 15:
        return math.lgamma(n + 1) - (n + 0.5) * math.log(n) + n - 0.5 * _LOG_TWO_PI
    nn = n * n
    return (1 / 12 - (1 / 360 - (1 / 1260 - (1 / 1680 - 1 / (1188 * nn)) / nn) / nn) / nn) / n


def _deviance(x, mean):
    """x log(x / mean) + mean - x, without the cancellation near x = mean."""
    if abs(x - mean) < 0.1 * (x + mean):
        v = (x - mean) / (x + mean)
        total, term = (x - mean) * v, 2 * x * v
        for j in range(1, 1000):
            term *= v * v
            bigger = total + term / (2 * j + 1)
            if bigger == total:
                break
            total = bigger
        return total
    return x * math.log(x / mean) + mean - x


def log_probability(k, n, p):
    """log P(B = k) for B ~ Binomial(n, p), 0 < p < 1 (Loader's form: no
    large logarithms cancel, so it holds for n up to 10**12 and more)."""
    if k == 0:
        return n * math.log1p(-p)
    if k == n:
        return n * math.log(p)
    return (_stirling_error(n) - _stirling_error(k) - _stirling_error(n - k)
            - _deviance(k, n * p) - _deviance(n - k, n * (1 - p))
            + 0.5 * math.log(n / (k * (n - k))) - 0.5 * _LOG_TWO_PI)


def _masses(n, p, start, stop):
    """P(B = k) for k in start..stop - 1, by the ratio of each to the one before."""
    counts = np.arange(start, stop - 1, dtype=float)
    steps = np.log((n - counts) / (counts + 1)) + (math.log(p) - math.log1p(-p))
    return np.exp(log_probability(start, n, p) + np.concatenate(([0.0], np.cumsum(steps))))


# Below this many counts a sum is made in plain Python, which costs less
# than numpy's calls there.
_SHORT_SUM = 400


def _mass_sum(n, p, start, stop):
    """P(start <= B < stop)."""
    if stop - start > _SHORT_SUM:
        return float(np.sum(_masses(n, p, start, stop)))
    term = math.exp(log_probability(start, n, p))
    odds = p / (1 - p)
    total = 0.0
    for k in range(start, stop):
        total += term
        term *= (n - k) / (k + 1) * odds
    return total


def _reach(n, p):
    """(first, last): the counts beyond which B ~ Binomial(n, p) carries
    under 1e-21 on either side (Bernstein's inequality)."""
    spread = math.sqrt(n * p * (1 - p))
    reach = 10 * spread + 50
    return max(0, math.floor(n * p - reach)), min(n, math.ceil(n * p + reach))


def probability(k, n, p):
    """P(B = k) (from the normal density past NORMAL_SPREAD)."""
    spread = math.sqrt(n * p * (1 - p))
    if spread > NORMAL_SPREAD:
        z = (k - n * p) / spread
        return math.exp(-0.5 * z * z) / (spread * math.sqrt(2 * math.pi))
    return math.exp(log_probability(k, n, p))


def below(k, n, p):
    """P(B < k) for B ~ Binomial(n, p), summed from the small end of the
    tail it is (1 - P(B >= k) past the mean)."""
    if k <= 0 or p >= 1:
        return 0.0
    if k > n or p <= 0:
        return 1.0
    spread = math.sqrt(n * p * (1 - p))
    if spread > NORMAL_SPREAD:
        return 0.5 * math.erfc(-(k - 0.5 - n * p) / (spread * math.sqrt(2)))
    if k > n * p:
        return 1.0 - at_least(k, n, p)
    first, _ = _reach(n, p)
    return _mass_sum(n, p, first, k) if k > first else 0.0


def at_least(k, n, p):
    """P(B >= k) for B ~ Binomial(n, p), as below()."""
    if k <= 0 or p >= 1:
        return 1.0
    if k > n or p <= 0:
        return 0.0
    spread = math.sqrt(n * p * (1 - p))
    if spread > NORMAL_SPREAD:
        return 0.5 * math.erfc((k - 0.5 - n * p) / (spread * math.sqrt(2)))
    if k <= n * p:
        return 1.0 - below(k, n, p)
    _, last = _reach(n, p)
    return _mass_sum(n, p, k, last + 1) if k <= last else 0.0


class Binomial:
    """The tails of B ~ Binomial(n, p) at every count, summed once (as
    below() and at_least() give them one at a time)."""

    def __init__(self, n, p):
        self.n, self.p = n, p
        self.normal = math.sqrt(n * p * (1 - p)) > NORMAL_SPREAD or not 0 < p < 1
        if self.normal:
            return
        self.first, last = _reach(n, p)
        masses = _masses(n, p, self.first, last + 1)
        # P(B < first + i) and P(B >= first + i), each from its own small end.
        self._below = np.concatenate(([0.0], np.cumsum(masses)))
        self._at_least = np.concatenate((np.cumsum(masses[::-1])[::-1], [0.0]))

    def _at(self, table, k):
        return float(table[min(max(k - self.first, 0), len(table) - 1)])

    def below(self, k):
        """P(B < k)."""
        if self.normal or k <= 0 or k > self.n:
            return below(k, self.n, self.p)
        return self._at(self._below, k)

    def at_least(self, k):
        """P(B >= k)."""
        if self.normal or k <= 0 or k > self.n:
            return at_least(k, self.n, self.p)
        return self._at(self._at_least, k)


def _root(f, slope, lo, hi, guess):
    """Where the increasing f crosses 0 between lo and hi (f(lo) <= 0 <=
    f(hi)): Newton's steps from `guess`, kept within the bracket, which
    halves where a step would leave it."""
    p = guess if lo < guess < hi else 0.5 * (lo + hi)
    for _ in range(200):
        value = f(p)
        if value == 0:
            return p
        if value < 0:
            lo = p
        else:
            hi = p
        s = slope(p)
        step = p - value / s if s > 0 else math.nan
        if abs(step - p) <= 1e-14 * p:
            return step
        if not lo < step < hi:
            step = 0.5 * (lo + hi)
        if hi - lo <= 1e-15 * hi:
            return step
        p = step
    return p


def wilson_interval(successes, n, z=Z95):
    """Wilson score interval for a binomial proportion; exactly 0 at no
    success and exactly 1 when every trial succeeds. Near Clopper and
    Pearson's bounds, where their search starts, but short of 95 % where
    the count of either outcome is small."""
    p = successes / n
    denominator = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denominator
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denominator
    lo = 0.0 if successes <= 0 else max(0.0, centre - half)
    hi = 1.0 if successes >= n else min(1.0, centre + half)
    return (lo, hi)


@functools.lru_cache(maxsize=4096)
def share_interval(successes, n):
    """Clopper and Pearson's interval for a share of `successes` in `n`
    trials: each bound is the share at which the count seen, or one more
    extreme, has a chance of TAIL; it covers at least CONFIDENCE for every
    true share. Exactly 0 at no success and 1 when every trial succeeds."""
    if not 0 <= successes <= n or n < 1:
        raise ValueError(f"needs 0 <= successes <= n and n >= 1, not {successes}, {n}")
    share = successes / n
    start = wilson_interval(successes, n)
    if successes == 0:
        lo = 0.0
    elif successes == n:
        lo = math.exp(math.log(TAIL) / n)
    else:
        lo = _root(lambda p: at_least(successes, n, p) - TAIL,
                   lambda p: successes / p * probability(successes, n, p),
                   0.0, share, start[0])
    if successes == n:
        hi = 1.0
    elif successes == 0:
        hi = -math.expm1(math.log(TAIL) / n)
    else:
        # P(B <= successes) falls as p grows: its root is that of TAIL - it.
        hi = _root(lambda p: TAIL - below(successes + 1, n, p),
                   lambda p: (n - successes) / (1 - p) * probability(successes, n, p),
                   share, 1.0, start[1])
    return (lo, hi)


def _last(condition, lo, hi):
    """The largest k in lo..hi for which the falling-then-false `condition`
    holds (it holds at lo); by halving."""
    while lo < hi:
        middle = (lo + hi + 1) // 2
        if condition(middle):
            lo = middle
        else:
            hi = middle - 1
    return lo


@functools.lru_cache(maxsize=256)
def order_statistic_ranks(n, percent):
    """1-based ranks (l, u), l < u, of the order statistics between which
    the `percent` percentile of n values lies with at least CONFIDENCE,
    whatever the values' law: the count B of values below the percentile is
    Binomial(n, percent / 100), and P(l <= B < u) >= CONFIDENCE. Each tail
    holds at most TAIL where it can; where one can't (too few values for so
    little chance that all of them are above the percentile, or all below),
    its rank is the extreme one and the other tail takes what is left. None
    when no pair of ranks holds the percentile that surely."""
    law = Binomial(n, percent / 100)
    lowest, highest = law.below(1), law.at_least(n)  # all values above it; all below
    if lowest + highest > 2 * TAIL:
        return None
    if lowest > TAIL:
        low, high = 1, None
    elif highest > TAIL:
        low, high = None, n
    else:
        low, high = None, None
    if low is None:
        budget = TAIL if high is None else 2 * TAIL - highest
        low = _last(lambda k: law.below(k) <= budget, 1, n)
    if high is None:
        budget = 2 * TAIL - law.below(low) if lowest > TAIL else TAIL
        # the smallest u with P(B >= u) <= budget
        high = (_last(lambda k: law.at_least(k) > budget, 1, n) + 1
                if law.at_least(1) > budget else 1)
    return (low, high) if low < high else None


@functools.lru_cache(maxsize=64)
def fewest_for_ranks(percent):
    """The fewest values whose `percent` percentile order_statistic_ranks()
    can hold: the n where 1 - q**n - (1 - q)**n first reaches CONFIDENCE."""
    q = percent / 100
    n = 1
    while 1 - q**n - (1 - q) ** n < CONFIDENCE:
        n += 1
    return n
