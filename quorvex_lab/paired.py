"""Comparisons of parameter sets played on the same seeds.

Two sets played on one seed draw the same spin results, so their figures
move together: the spread of their difference, taken unit by unit (a
session, or a block of sessions that starts on the same generator), is
what decides whether they can be told apart, not the sum of their spreads.
"""

import math
from statistics import NormalDist

import numpy as np

from quorvex_lab.binomial import CONFIDENCE

POWER = 0.8  # the chance a separation figure gives of separating at CONFIDENCE
# The one-sided confidence of the bound on the gap a separation figure plans
# on: the pair a sweep ranks top shows a gap larger than its true one, and
# planning on the gap it shows separated such pairs far less often than POWER.
PLANNED_ON = 0.9


def _z(d):
    """The paired difference's mean over its standard error (inf when the
    difference never varies and is positive, 0 when it is 0)."""
    n = len(d)
    mean = float(np.mean(d))
    sd = float(np.std(d, ddof=1)) if n > 1 else 0.0
    if sd == 0:
        return math.inf if mean > 0 else -math.inf if mean < 0 else 0.0
    return mean / (sd / math.sqrt(n))


def not_shown_worse(values, leader, confidence=CONFIDENCE):
    """The keys of `values` ({key: per-unit array, all aligned}) that
    Holm's step-down on the one-sided paired differences with `leader`
    does not show lower than `leader`, all at once at `confidence`; the
    leader first, then the others in the order of `values`."""
    tests = sorted((0.5 * math.erfc(_z(values[leader] - values[k]) / math.sqrt(2)), i, k)
                   for i, k in enumerate(values) if k != leader)
    alpha = 1 - confidence
    kept = []
    for m, (p, _, _) in enumerate(tests):
        if p > alpha / (len(tests) - m):
            kept = [(i, k) for _, i, k in tests[m:]]
            break
    return [leader] + [k for _, k in sorted(kept, key=lambda t: t[0])]


def units_to_separate(a, b, confidence=CONFIDENCE, power=POWER, planned_on=PLANNED_ON):
    """How many paired units (aligned arrays `a` and `b`, at least two each)
    would give a two-sided test at `confidence` the chance `power` of
    separating a's mean from b's, at the spread their difference shows and
    the lower end of the one-sided `planned_on` bound on their gap; None
    when that end is not above 0 (the units don't show the gap well enough
    to plan on) or too few units show a spread."""
    d = np.asarray(a, dtype=np.float64) - np.asarray(b, dtype=np.float64)
    if len(d) < 2:
        return None
    sd = float(np.std(d, ddof=1))
    if not math.isfinite(sd):
        return None
    gap = abs(float(np.mean(d))) - NormalDist().inv_cdf(planned_on) * sd / math.sqrt(len(d))
    if not gap > 0:
        return None
    z = NormalDist().inv_cdf(1 - (1 - confidence) / 2) + NormalDist().inv_cdf(power)
    return max(2, math.ceil((z * sd / gap) ** 2))
