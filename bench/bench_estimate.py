"""Speed of the success-rate estimate and of the base-unit search, on the
machine path and on the Python-object path, from the same seed, and the
machine path's cost over that of its draws alone.

    QUORVEX_MODULE_DIR=build python3 bench/bench_estimate.py [--reps 200] [--python-reps 20]
                                                             [--fresh-seeds N]

See bench/README.md.
"""

import argparse
import contextlib
import io
import os
import pathlib
import random
import statistics
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
for folder in (os.environ.get("QUORVEX_MODULE_DIR"), str(ROOT / "tests" / "fakes")):
    if folder and folder not in sys.path:
        sys.path.insert(0, folder)

import Quorvex  # noqa: E402

try:
    import quorvex_draw_floor  # noqa: E402
except ImportError:  # built with -DQUORVEX_BENCH=ON only
    quorvex_draw_floor = None

ESTIMATE = (100, 10, 50, "u", True)          # initial_balance, goal, max_loss, username, already_checked
CANDIDATES = [0.5, 1, 2, 5, 10, 25]
SEARCH = ("casino", "table", "EUR", 100, 10, 50, "u")

# Sets timed against their draws alone: arguments of Quorvex_Percentage,
# or candidates of the search with initial balance 100, goal 10, max loss 50.
FLOOR_ESTIMATES = [(1, 100, 10, 50), (0.1, 100.0, 10.5, 50.25), (1, 10000, 1000, 5000),
                   (0.5, 250.75, 25, 100)]
FLOOR_SEARCH = [0.1, 0.25, 0.5, 1, 2, 5]
TARGET_RATIO = 2.5


class Unit(int):
    """An int the machine path does not take."""


class UnitFloat(float):
    pass


def slow(candidate):
    return (Unit if type(candidate) is int else UnitFloat)(candidate)


class CountingRandom:
    """random.randint behind a counter: the same draws, through Python."""

    def __init__(self):
        self.draws = 0

    def randint(self, a, b):
        self.draws += 1
        return random.randint(a, b)


def use_candidates(candidates):
    host = types.ModuleType("Spinwright")
    host.get_base_units = lambda casino, table, currency: list(candidates)
    Quorvex.Spinwright = host


def estimate(base_unit):
    return Quorvex.Quorvex_Percentage(base_unit, *ESTIMATE)


def search(candidates):
    use_candidates(candidates)
    return Quorvex.Quorvex_Optimal_Base_Unit(*SEARCH)


def timed(call, seed, reps):
    """Median seconds of call() over reps runs, each from the same seed."""
    times = []
    with contextlib.redirect_stdout(io.StringIO()):
        for _ in range(reps):
            random.seed(seed)
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def result_and_state(call, seed):
    """What call() returns and prints, and the generator state after it."""
    random.seed(seed)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = call()
    return result, out.getvalue(), random.getstate()


def draws_of(call, seed):
    """Draws made by call() from seed, through Python."""
    counter, stock = CountingRandom(), Quorvex.random
    Quorvex.random = counter
    try:
        random.seed(seed)
        with contextlib.redirect_stdout(io.StringIO()):
            call()
    finally:
        Quorvex.random = stock
    return counter.draws


def spins_of(call, seed, runs):
    """Spins played by call() from seed: every draw but each run's opening one."""
    return draws_of(call, seed) - runs


def best_time(call, seed, reps):
    """Fewest seconds of call() over reps runs, each from the same seed."""
    best = float("inf")
    with contextlib.redirect_stdout(io.StringIO()):
        for _ in range(reps):
            random.seed(seed)
            start = time.perf_counter()
            call()
            best = min(best, time.perf_counter() - start)
    return best


def floor_row(name, call, seed, reps, rounds):
    """(name, draws, product s, floor s), product and floor timed by turns.

    Returns None when the draws alone do not end where call() leaves random.
    """
    draws = draws_of(call, seed)
    random.seed(seed)
    start_words = random.getstate()[1]
    with contextlib.redirect_stdout(io.StringIO()):
        call()
    end_words = random.getstate()[1]
    product = floor = float("inf")
    for _ in range(rounds):
        product = min(product, best_time(call, seed, reps))
        seconds, words = quorvex_draw_floor.draws(start_words, draws, reps)
        if words != end_words:
            return None
        floor = min(floor, seconds)
    return name, draws, product, floor


def print_floor(seed, reps, rounds):
    """The floor table; False when a product and its draws disagree."""
    sets = [(", ".join(map(str, a)), (lambda a=a: Quorvex.Quorvex_Percentage(*a, "u", True)))
            for a in FLOOR_ESTIMATES]
    sets.append((f"search {FLOOR_SEARCH}, 100, 10, 50", lambda: search(FLOOR_SEARCH)))
    rows = []
    for name, call in sets:
        row = floor_row(name, call, seed, reps, rounds)
        if row is None:
            print(f"MISMATCH: {name} does not end where its draws alone do")
            return False
        rows.append(row)
    print(f"\nproduct: the machine path, best of {reps * rounds} calls; floor: the same"
          f" randint(0, 36) draws alone, best of {reps * rounds} loops")
    head = f"{'':48}{'draws':>8}{'product us':>12}{'floor us':>10}{'ratio':>8}"
    print(head)
    print("-" * len(head))
    worst = 0.0
    for name, draws, product, floor in rows:
        worst = max(worst, product / floor)
        print(f"{name:48}{draws:>8}{product * 1e6:>12.1f}{floor * 1e6:>10.1f}{product / floor:>7.2f}x")
    verdict = "every set within" if worst <= TARGET_RATIO else "ABOVE"
    print(f"worst {worst:.2f}x: {verdict} {TARGET_RATIO}x of its draws alone")
    return True


def print_fresh(count, first_seed):
    """The floor comparison with a new seed for every call, timed once each:
    repeated calls replay the same draws, which the processor's branch
    predictor partly learns for the shorter sets. False on a mismatch."""
    sets = [(", ".join(map(str, a)), (lambda a=a: Quorvex.Quorvex_Percentage(*a, "u", True)))
            for a in FLOOR_ESTIMATES]
    sets.append((f"search {FLOOR_SEARCH}, 100, 10, 50", lambda: search(FLOOR_SEARCH)))
    print(f"\nfresh seeds: {count} seeds from {first_seed}, one call and one loop of draws each")
    head = f"{'':48}{'product us':>12}{'floor us':>10}{'ratio':>8}"
    print(head)
    print("-" * len(head))
    for name, call in sets:
        product = floor = 0.0
        for seed in range(first_seed, first_seed + count):
            draws = draws_of(call, seed)
            random.seed(seed)
            start_words = random.getstate()[1]
            with contextlib.redirect_stdout(io.StringIO()):
                start = time.perf_counter()
                call()
                product += time.perf_counter() - start
            seconds, words = quorvex_draw_floor.draws(start_words, draws, 1)
            if words != random.getstate()[1]:
                print(f"MISMATCH: {name} does not end where its draws alone do")
                return False
            floor += seconds
        print(f"{name:48}{product / count * 1e6:>12.1f}{floor / count * 1e6:>10.1f}"
              f"{product / floor:>7.2f}x")
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=200, help="machine-path repetitions of the estimate")
    parser.add_argument("--python-reps", type=int, default=20, help="Python-path repetitions of the estimate")
    parser.add_argument("--search-reps", type=int, default=None,
                        help="repetitions of the search on each path (default: a tenth of each)")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--floor-reps", type=int, default=50,
                        help="calls per turn when timing a set against its draws alone")
    parser.add_argument("--floor-rounds", type=int, default=10,
                        help="turns of product and floor per set")
    parser.add_argument("--fresh-seeds", type=int, default=0,
                        help="also compare product and floor over this many new seeds, once each")
    args = parser.parse_args(argv)
    seed = args.seed
    host = Quorvex.Spinwright
    try:
        fast_estimate, slow_estimate = (lambda: estimate(1)), (lambda: estimate(Unit(1)))
        fast_search = lambda: search(CANDIDATES)  # noqa: E731
        slow_search = lambda: search([slow(c) for c in CANDIDATES])  # noqa: E731

        checks = {
            "estimate": (result_and_state(fast_estimate, seed), result_and_state(slow_estimate, seed)),
            "search": (result_and_state(fast_search, seed), result_and_state(slow_search, seed)),
        }
        for name, (fast, slow_) in checks.items():
            if fast != slow_:
                what = ("result", "output", "random state")
                differs = [w for w, a, b in zip(what, fast, slow_, strict=True) if a != b]
                print(f"MISMATCH in the {name} ({', '.join(differs)}):"
                      f" machine {fast[0]!r}, Python {slow_[0]!r}")
                return 1

        eligible = sum(1 for c in CANDIDATES if c <= 10 and c <= 100 and c <= 50)
        estimate_spins = spins_of(fast_estimate, seed, 1000)
        search_spins = spins_of(fast_search, seed, 1000 * eligible)

        search_fast_reps = args.search_reps or max(1, args.reps // 10)
        search_slow_reps = args.search_reps or max(1, args.python_reps // 10)
        rows = [
            ("estimate", estimate_spins, timed(fast_estimate, seed, args.reps),
             timed(slow_estimate, seed, args.python_reps)),
            (f"search ({eligible} of {len(CANDIDATES)} estimated)", search_spins,
             timed(fast_search, seed, search_fast_reps), timed(slow_search, seed, search_slow_reps)),
        ]
    finally:
        Quorvex.Spinwright = host

    print(f"Quorvex from {Quorvex.__file__}")
    print(f"seed {seed}; estimate {checks['estimate'][0][0]}%, search {checks['search'][0][0]!r};"
          " both paths agree on results, output and random state")
    print(f"median of {args.reps} machine / {args.python_reps} Python estimates,"
          f" {search_fast_reps} / {search_slow_reps} searches\n")
    head = f"{'':34}{'spins':>9}{'machine ms':>12}{'Python ms':>11}{'machine ns/spin':>17}{'Python ns/spin':>16}{'ratio':>8}"
    print(head)
    print("-" * len(head))
    for name, spins, fast_s, slow_s in rows:
        print(f"{name:34}{spins:>9}{fast_s * 1e3:>12.3f}{slow_s * 1e3:>11.2f}"
              f"{fast_s / spins * 1e9:>17.1f}{slow_s / spins * 1e9:>16.0f}{slow_s / fast_s:>7.0f}x")

    if quorvex_draw_floor is None:
        print("\nno quorvex_draw_floor module (build with -DQUORVEX_BENCH=ON): floor not measured")
        return 0
    try:
        agree = print_floor(seed, args.floor_reps, args.floor_rounds)
        if agree and args.fresh_seeds > 0:
            agree = print_fresh(args.fresh_seeds, seed + 1)
    finally:
        Quorvex.Spinwright = host
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
