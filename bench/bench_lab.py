"""Speed and memory of the Lab's engine against the host's own estimate.

    QUORVEX_MODULE_DIR=build python3 bench/bench_lab.py [--reps 200] [--sessions 2000000]
                                                        [--ratio-rounds 41] [--ratio-sessions 100000]
                                                        [--memory-sessions 100000000]

See bench/README.md.
"""

import argparse
import contextlib
import io
import os
import pathlib
import random
import resource
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
# A build folder's modules and the Lab's engine, with the Lab's Python from
# this source tree (quorvex_lab finds its engine through QUORVEX_MODULE_DIR).
MODULE_DIR = os.environ.get("QUORVEX_MODULE_DIR")
for folder in (str(ROOT / "tests" / "fakes"), MODULE_DIR, MODULE_DIR and str(ROOT)):
    if folder and folder not in sys.path:
        sys.path.insert(0, folder)

import Quorvex  # noqa: E402

import quorvex_lab  # noqa: E402

PARAMS = (1, 100, 10, 50)
# The cost per spin is also measured on amounts in whole hundredths.
PER_SPIN_PARAMS = [PARAMS, (0.5, 250.75, 25, 100)]
RULE_SETS = ("simulator", "live")


def estimate_seconds(seed, blocks, params=PARAMS):
    """(wall, processor) seconds of Quorvex_Percentage once per block, each
    right after the seeding that makes it that block of the Lab."""
    wall = cpu = 0.0
    with contextlib.redirect_stdout(io.StringIO()):
        for k in range(blocks):
            random.seed(seed * 2**32 + k)
            start, start_cpu = time.perf_counter(), time.process_time()
            Quorvex.Quorvex_Percentage(*params, "u", True)
            wall += time.perf_counter() - start
            cpu += time.process_time() - start_cpu
    return wall, cpu


def lab_seconds(sessions, seed, threads, keep=False, params=PARAMS, rules="simulator"):
    """(wall, processor) seconds of one call, and its result."""
    start, start_cpu = time.perf_counter(), time.process_time()
    result = quorvex_lab.simulate_sessions(*params, sessions, seed, threads=threads, keep=keep,
                                           rules=rules)
    return (time.perf_counter() - start, time.process_time() - start_cpu), result


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def per_spin(args, params):
    """The same sessions, played by the estimate and by one Lab thread."""
    blocks = args.reps
    _, result = lab_seconds(blocks * 1000, args.seed, 1, params=params)
    spins = result["totals"]["spins_sum"]
    rounds = []
    for _ in range(args.rounds):
        native = estimate_seconds(args.seed, blocks, params)
        streamed, _ = lab_seconds(blocks * 1000, args.seed, 1, params=params)
        kept, _ = lab_seconds(blocks * 1000, args.seed, 1, keep=True, params=params)
        rounds.append((*native, *streamed, *kept))
    medians = [statistics.median(column) for column in zip(*rounds, strict=True)]
    print(f"{blocks} blocks of 1000 sessions of {params}, {spins} spins;"
          f" median of {args.rounds} rounds, wall clock and processor time")
    rows = [("host estimate, per block", 0), ("Lab, 1 thread, keep=False", 2),
            ("Lab, 1 thread, keep=True", 4)]
    for name, at in rows:
        wall, cpu = medians[at], medians[at + 1]
        print(f"  {name:27} {wall / spins * 1e9:7.2f} ns/spin {wall / medians[0]:5.2f}x"
              f"   {cpu / spins * 1e9:7.2f} cpu ns/spin {cpu / medians[1]:5.2f}x")


def books_only_engine(path):
    """The engine built from the same sources keeping the books alone
    (cmake -DQUORVEX_BENCH=ON builds it beside the Lab's), or None."""
    if path is None:
        import importlib.machinery

        folder = pathlib.Path(quorvex_lab._engine.__file__).parent.parent / "bench" / "books_only"
        found = [folder / "quorvex_lab" / ("_engine" + suffix)
                 for suffix in importlib.machinery.EXTENSION_SUFFIXES]
        path = next((str(f) for f in found if f.exists()), None)
        if path is None:
            return None
    import importlib.util

    spec = importlib.util.spec_from_file_location("books_only._engine", path)
    engine = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(engine)
    return engine


def rule_sets(args, params, books):
    """Processor time per session on one thread by each rule set, both
    ledgers kept, against the same rules keeping the books alone when the
    engine without the table is at hand. Each round plays fresh sessions on
    both engines back to back and takes the ratio of the two: the machine's
    speed drifts between rounds by more than the table costs, and far less
    within one."""
    engines = {"both ledgers": quorvex_lab._engine}
    if books is not None:
        engines = {"books alone": books, **engines}
    sessions = args.ratio_sessions
    times = {(rules, name): [] for rules in RULE_SETS for name in engines}
    ratios = {rules: [] for rules in RULE_SETS}
    for k in range(args.ratio_rounds):
        for rules in RULE_SETS:
            for name, engine in engines.items():
                start = time.process_time()
                engine.simulate_sessions(*params, sessions, args.seed + k, 1, False, rules=rules)
                times[rules, name].append(time.process_time() - start)
            if books is not None:
                ratios[rules].append(times[rules, "both ledgers"][-1] / times[rules, "books alone"][-1])
    print(f"{args.ratio_rounds} rounds of {sessions} sessions of {params} on 1 thread, keep=False,"
          " processor time")
    for (rules, name), seconds in times.items():
        line = f"  {rules:10} {name:13} {statistics.median(seconds) / sessions * 1e9:8.1f} cpu ns/session"
        if name == "both ledgers" and books is not None:
            line += f"  {statistics.median(ratios[rules]):5.2f}x the books alone"
            if len(ratios[rules]) > 1:
                low, _, high = statistics.quantiles(ratios[rules], n=4)
                line += f" (middle half of the rounds {low:.2f}x to {high:.2f}x)"
        print(line)
    if books is None:
        print("  (the books alone need the engine without the table: configure with"
              " -DQUORVEX_BENCH=ON, or name one with --books-engine)")


def scaling(args):
    """Sessions per second on one and on two threads, alternated so that a
    change in the machine's load reaches both."""
    times = {1: [], 2: []}
    busy = {1: [], 2: []}
    cpu_cost = {1: [], 2: []}
    for _ in range(args.rounds):
        for threads in (1, 2):
            (wall, cpu), _ = lab_seconds(args.sessions, args.seed, threads)
            times[threads].append(wall)
            busy[threads].append(cpu / wall)
            cpu_cost[threads].append(cpu / args.sessions)
    one, two = (statistics.median(times[t]) for t in (1, 2))
    print(f"{args.sessions} sessions, keep=False, median of {args.rounds} rounds"
          f" ({os.cpu_count()} processors, load average {os.getloadavg()[0]:.2f}:"
          " other work on the machine takes processors from either)")
    for threads, wall in ((1, one), (2, two)):
        print(f"  {threads} thread{'s' if threads > 1 else ' '}:  {args.sessions / wall:12,.0f} sessions/s"
              f"   {one / wall:5.2f}x   processors busy {statistics.median(busy[threads]):.2f}"
              f"   {statistics.median(cpu_cost[threads]) * 1e9:6.1f} cpu ns/session")


def memory(args):
    """Resident memory while keep=False plays many sessions."""
    lab_seconds(10_000, args.seed, None)  # imports and first allocations
    before = resident_bytes()
    peak = [before]

    def watch(done):
        peak[0] = max(peak[0], resident_bytes())

    start = time.perf_counter()
    quorvex_lab.simulate_sessions(*PARAMS, args.memory_sessions, args.seed, keep=False,
                                  progress=watch)
    seconds = time.perf_counter() - start
    peak[0] = max(peak[0], resident_bytes())
    max_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(f"{args.memory_sessions} sessions, keep=False, all threads: {seconds:.1f} s")
    print(f"  resident before {before / 2**20:.1f} MiB, highest seen during the call"
          f" {peak[0] / 2**20:.1f} MiB: growth {(peak[0] - before) / 2**20:.2f} MiB"
          f" (process peak {max_rss / 2**20:.1f} MiB)")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=200, help="blocks compared with the estimate")
    parser.add_argument("--sessions", type=int, default=2_000_000, help="sessions per scaling run")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--memory-sessions", type=int, default=10**8,
                        help="sessions of the memory run (0 skips it)")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--ratio-rounds", type=int, default=41,
                        help="rounds of the rule sets against the books alone")
    parser.add_argument("--ratio-sessions", type=int, default=100_000,
                        help="sessions per engine and round of those")
    parser.add_argument("--books-engine", default=None,
                        help="an _engine module that keeps the books alone, to compare with"
                             " (default: the one a -DQUORVEX_BENCH=ON build makes)")
    args = parser.parse_args(argv)
    print(f"Quorvex from {Quorvex.__file__}\nquorvex_lab from {quorvex_lab.__file__}\n")
    for params in PER_SPIN_PARAMS:
        per_spin(args, params)
        print()
    books = books_only_engine(args.books_engine)
    for params in PER_SPIN_PARAMS + [(1, 5000, 10, 5000)]:
        rule_sets(args, params, books)
        print()
    scaling(args)
    if args.memory_sessions:
        print()
        memory(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
