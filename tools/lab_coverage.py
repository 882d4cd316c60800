"""How often the Lab's intervals hold the truth, over many seeds at a small
session count; the truth from one large run of other seeds. Beside each,
the method the Lab used before (the Wilson interval for shares, ranks from
the normal approximation for percentiles), on the same sessions.

    QUORVEX_MODULE_DIR=build python tools/lab_coverage.py shares [--sessions 20,50,200]
    QUORVEX_MODULE_DIR=build python tools/lab_coverage.py percentiles [--sessions 20,30,50]
    QUORVEX_MODULE_DIR=build python tools/lab_coverage.py normal [--sessions 1000,100000]

Common options: --seeds (how many, default 1000), --params (default
1,100,10,50; the normal intervals default to 1,5000,10,5000), --rules,
--truth (sessions of the large run), --threads.
"""

import argparse
import math
import os
import sys

import numpy as np

if os.environ.get("QUORVEX_MODULE_DIR"):
    sys.path.insert(0, os.environ["QUORVEX_MODULE_DIR"])

import quorvex_lab  # noqa: E402
from quorvex_lab import binomial  # noqa: E402
from quorvex_lab.summary import EDGE_SKEW_RULE, PERCENTS, SKEW_RULE, skewed_from  # noqa: E402

TRUTH_SEED = 10**6  # the large run's seed, apart from the seeds measured


def old_ranks(n, percent, z=binomial.Z95):
    """The ranks the normal approximation gave."""
    q = percent / 100
    spread = z * math.sqrt(n * q * (1 - q))
    return max(1, math.floor(n * q - spread)), min(n, math.ceil(n * q + spread) + 1)


def shares_of(summary):
    """{name: (count, trials)} of every share a summary gives."""
    n = summary["sessions"]
    found = {"success": summary["success_rate"], "below opening": summary["below_opening_rate"],
             "table success": summary["table"]["success_rate"]}
    found |= {f"lost {p} %": s["rate"] for p, s in summary["loss_shares"].items()}
    counts = {name: (round(rate * n), n) for name, rate in found.items()}
    for size, ahead in summary["ahead"].items():
        if ahead is not None and size == 10:
            counts["ahead after 10"] = (round(ahead["rate"] * ahead["groups"]), ahead["groups"])
    return counts


def covered(ci, truth):
    return ci is not None and ci[0] <= truth <= ci[1]


def run(args, n, seed, keep=False):
    return quorvex_lab.simulate_sessions(*args.params, n, seed, threads=args.threads, keep=keep,
                                         rules=args.rules)


def shares(args):
    truth = shares_of(quorvex_lab.summarize(run(args, args.truth, TRUTH_SEED)))
    for n in args.sessions:
        hits = {name: [0, 0] for name in truth}
        for seed in range(args.seeds):
            found = shares_of(quorvex_lab.summarize(run(args, n, seed)))
            for name, (count, trials) in found.items():
                rate = truth[name][0] / truth[name][1]
                hits[name][0] += covered(binomial.share_interval(count, trials), rate)
                hits[name][1] += covered(binomial.wilson_interval(count, trials), rate)
        for name, (new, old) in hits.items():
            rate = truth[name][0] / truth[name][1]
            print(f"{n:>7} sessions  {name:<16} {100 * rate:6.2f} %   Clopper-Pearson "
                  f"{new / args.seeds:.3f}   Wilson {old / args.seeds:.3f}")


def percentiles(args):
    # From the arrays: the histograms round values above 32768 quanta.
    truth = quorvex_lab.summarize(run(args, min(args.truth, 2 * 10**6), TRUTH_SEED,
                                      keep=True))["percentiles"]
    measures = list(truth)
    for n in args.sessions:
        hits = {(m, p): [0, 0, 0] for m in measures for p in PERCENTS}
        for seed in range(args.seeds):
            result = run(args, n, seed, keep=True)
            for m in measures:
                ordered = np.sort(result[m])
                for p in PERCENTS:
                    ranks = binomial.order_statistic_ranks(n, p)
                    for i, pair in ((0, ranks), (1, old_ranks(n, p))):
                        ci = None if pair is None else (ordered[pair[0] - 1], ordered[pair[1] - 1])
                        hits[m, p][i] += covered(ci, truth[m][p])
                    hits[m, p][2] += ranks is None
        for (m, p), (new, old, withheld) in hits.items():
            new_text = "withheld" if withheld == args.seeds else f"{new / args.seeds:.3f}"
            print(f"{n:>7} sessions  {m:<14} {p:>2} %  exact {new_text:>8}   "
                  f"normal {old / args.seeds:.3f}")


def normal(args):
    big = quorvex_lab.summarize(run(args, args.truth, TRUTH_SEED))
    truth = {"profit": big["profit_mean"], "edge": big["edge"],
             "table_profit": big["table"]["profit_mean"], "table_edge": big["table"]["edge"]}
    skews = {"profit": big["profit_skewness"], "edge": big["edge_skewness"],
             "table_profit": big["table"]["profit_skewness"],
             "table_edge": big["table"]["edge_skewness"]}
    rules = {"profit": SKEW_RULE, "edge": EDGE_SKEW_RULE, "table_profit": SKEW_RULE,
             "table_edge": EDGE_SKEW_RULE}
    for n in args.sessions:
        hits = {name: [0, 0, 0] for name in truth}
        for seed in range(args.seeds):
            s = quorvex_lab.summarize(run(args, n, seed))
            cis = {"profit": s["profit_ci"], "edge": s["edge_ci"],
                   "table_profit": s["table"]["profit_ci"], "table_edge": s["table"]["edge_ci"]}
            for name, ci in cis.items():
                hit, warned = covered(ci, truth[name]), name in s["skewed_intervals"]
                hits[name][0] += hit
                hits[name][1] += warned
                hits[name][2] += hit and not warned
        for name, (hit, warned, quiet_hit) in hits.items():
            quiet = args.seeds - warned
            unwarned = f"{quiet_hit / quiet:.3f}" if quiet else "-"
            print(f"{n:>8} sessions  {name:<13} covers {hit / args.seeds:.3f}   warned "
                  f"{warned / args.seeds:.3f}   covers unwarned {unwarned}   (skewness "
                  f"{skews[name]:+.1f}, "
                  f"{'skewed' if n < skewed_from(skews[name], rules[name]) else 'not skewed'}"
                  " at this count by the large run's)")


def numbers(item):
    return lambda text: [item(float(v)) if item is int else item(v) for v in text.split(",")]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("what", choices=("shares", "percentiles", "normal"))
    p.add_argument("--sessions", type=numbers(int), default=None)
    p.add_argument("--seeds", type=int, default=1000)
    p.add_argument("--params", type=numbers(float), default=None)
    p.add_argument("--rules", default="simulator", choices=("simulator", "live"))
    p.add_argument("--truth", type=lambda t: int(float(t)), default=10**7)
    p.add_argument("--threads", type=int, default=None)
    args = p.parse_args()
    if args.params is None:
        args.params = [1, 5000, 10, 5000] if args.what == "normal" else [1, 100, 10, 50]
    args.params = [int(v) if float(v).is_integer() else v for v in args.params]
    if args.sessions is None:
        args.sessions = {"shares": [20, 50, 200], "percentiles": [20, 30, 50],
                         "normal": [1000, 10_000, 100_000]}[args.what]
    {"shares": shares, "percentiles": percentiles, "normal": normal}[args.what](args)


if __name__ == "__main__":
    main()
