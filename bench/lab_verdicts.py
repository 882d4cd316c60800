"""How often the Lab's verdicts hold, over repeated sweeps and searches.

    QUORVEX_MODULE_DIR=build python3 bench/lab_verdicts.py [--repeats 100] [--truth 2000000]

Every figure is on fixed seeds: the truth of each sweep cell from
--truth sessions on seed 10**6, the repeated sweeps on seeds 1 to
--repeats, the separation check on seeds 1001 onwards, the pilots'
separation on seeds 1 to --pilots and 5001 onwards.
"""

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

import numpy as np  # noqa: E402

from quorvex_lab import paired, search, sweep  # noqa: E402

GRID = sweep.grid([0.2, 0.5, 1, 2, 5], [5, 10, 20], [50])
TABLES = {"the demo table": (0.5, 1, 2, 5, 10, 25), "the stand-in's default": (0.2, 0.5, 1, 2, 5)}
MONEY = "table_profit"


def run(cells, sessions, seed):
    return sweep.run_local(cells, 100, sessions, seed, rules="live", quiet=True, blocks=True)


def separated(a, b):
    d = np.asarray(a) - np.asarray(b)
    return abs(d.mean()) / (d.std(ddof=1) / np.sqrt(len(d))) > 1.959963984540054


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--repeats", type=int, default=100)
    p.add_argument("--truth", type=int, default=2_000_000)
    p.add_argument("--sessions", type=int, default=100_000)
    p.add_argument("--separation-repeats", type=int, default=50)
    p.add_argument("--searches", type=int, default=20)
    p.add_argument("--pilots", type=int, default=40)
    p.add_argument("--pilot-sessions", type=int, default=200_000)
    args = p.parse_args()

    print("searches (1,000 replayed searches each, seed 0; the truth from 1,000,000 sessions)")
    for name, units in TABLES.items():
        f = search.replay(units, 100, 10, 50, seed=0, sessions=1_000_000, quiet=True)
        print(f"  {name}: excess {f['excess_mean']:+.2f} points, above truth + 3 in "
              f"{100 * f['figure_high_share']:.1f} %, picks another than the leader in "
              f"{100 * f['worse_pick_share']:.1f} %, costing {f['success_cost_mean']:.2f} "
              f"points; best named: {f['best']}")
    named = wrong = 0
    for s in range(1, args.searches + 1):
        f = search.replay(TABLES["the stand-in's default"], 100, 10, 50, seed=s,
                          sessions=200_000, quiet=True)
        named += f["best"] is not None
        wrong += f["best"] not in (None, 0.2)
    print(f"  the stand-in's default, {args.searches} replays: best named in {named}, "
          f"wrongly in {wrong}")

    rows, blocks = run(GRID, args.truth, 10**6)
    truth = [r[f"{MONEY}_mean"] for r in rows]
    order = np.argsort(truth)[::-1]
    best = GRID[order[0]]
    top_set = sweep.recommend(rows, MONEY, blocks)
    print(f"sweep truth ({args.truth:,} sessions a cell): best {best}, runner-up "
          f"{GRID[order[1]]}; tied with the best at that count: "
          f"{[sweep._cell(r) for r in top_set['indistinguishable']]}")

    counts = {"paired": [0, 0, 0], "intervals": [0, 0, 0]}
    for seed in range(1, args.repeats + 1):
        rows, blocks = run(GRID, args.sessions, seed)
        for how, advice in (("paired", sweep.recommend(rows, MONEY, blocks)),
                            ("intervals", sweep.recommend(rows, MONEY))):
            chosen = [(r["base_unit"], r["goal"], r["max_loss"]) for r in
                      [advice["best"], *advice["indistinguishable"]]]
            c = counts[how]
            c[0] += best in chosen
            c[1] += chosen[0] == best
            c[2] += len(chosen)
    for how, c in counts.items():
        n = args.repeats
        print(f"  {how}: the set holds the best in {100 * c[0] / n:.1f} % of {n} sweeps "
              f"({c[2] / n:.1f} cells on average); the cell named is the best in "
              f"{100 * c[1] / n:.1f} %")

    rows, blocks = run(GRID, args.sessions, 0)
    advice = sweep.recommend(rows, MONEY, blocks)
    if advice["separate_with"] is None:
        print("separation: seed 0's sweep gives no figure for its top two")
    else:
        top = [(r["base_unit"], r["goal"], r["max_loss"]) for r in
               (advice["best"], advice["runner_up"])]
        n = advice["separate_with"]
        hits = 0
        for seed in range(1001, 1001 + args.separation_repeats):
            _, b = run(top, n, seed)
            hits += separated(*b)
        print(f"separation: {n:,} sessions a cell (seed 0's figure for {top}) separated the "
              f"two in {hits} of {args.separation_repeats} repeats "
              f"({100 * hits / args.separation_repeats:.0f} %; aimed at "
              f"{100 * paired.POWER:.0f} %)")
    separation_over_pilots(args.pilots, args.pilot_sessions)


PILOT_GRID = [(2, 5, 50), (2, 10, 50), (1, 10, 50)]


def separation_over_pilots(pilots, sessions, most=2_000_000, only=None):
    """The figure for the top two of pilot sweeps of PILOT_GRID on seeds 1
    to `pilots`, each played once more on seed 5000 + its pilot's: how
    often that separates them, planned on the gap shown and on its bound
    (figures above `most` sessions a cell are counted, not played)."""
    for name, planned_on in (("the gap shown", 0.5), ("its bound", paired.PLANNED_ON)):
        if only is not None and name != only:
            continue
        planned = hits = over = 0
        figures = []
        for seed in range(1, pilots + 1):
            rows, blocks = run(PILOT_GRID, sessions, seed)
            order = sorted(range(len(rows)), key=lambda i: rows[i][f"{MONEY}_mean"],
                           reverse=True)[:2]
            n = paired.units_to_separate(blocks[order[0]], blocks[order[1]],
                                         planned_on=planned_on)
            if n is None:
                continue
            if n * 1000 > most:
                over += 1
                continue
            planned += 1
            figures.append(n * 1000)
            _, b = run([PILOT_GRID[i] for i in order], n * 1000, 5000 + seed)
            hits += separated(*b)
        median = int(np.median(figures)) if figures else 0
        print(f"separation over {pilots} pilots of {sessions:,} sessions a cell, planned on "
              f"{name}: a figure for {planned} (median {median:,} sessions a cell), "
              f"separating the two in {hits} ({100 * hits / max(planned, 1):.0f} %); "
              f"{over} above {most:,} not played", flush=True)


if __name__ == "__main__":
    main()
