"""The host's own base-unit search, replayed many times.

Quorvex_Optimal_Base_Unit estimates every candidate of the table from one
block of 1,000 simulated runs and returns the one that looks best, with its
figure. Replayed here with the engine: search j's figure for the candidate
at position i is the success rate of block j of the sessions that candidate
plays on its own seed, draw_seed() gives the seed of Python's generator
under which a direct call reproduces it. Each candidate's truth comes from
many more sessions on one seed that all candidates share, so that two
candidates are compared session by session (their difference has its own,
smaller, spread).
"""

import math

import numpy as np

import quorvex_lab
from quorvex_lab import formatting, progress
from quorvex_lab.binomial import CONFIDENCE, Z95, share_interval
from quorvex_lab.paired import not_shown_worse

SEARCH_RUNS = 1000  # the runs of one estimate, Quorvex_Percentage's
FIGURE_HIGH = 3  # points: a figure this far above its unit's truth is flagged


def _slots(seed, count):
    # Each candidate's searches and the shared truth get seeds of their own,
    # and no two (seed, slot) pairs share one.
    return seed * (count + 1)


def search_seed(seed, position, count):
    """The engine's seed of the searches' runs of the candidate at
    `position` of `count`."""
    return _slots(seed, count) + position


def truth_seed(seed, count):
    """The engine's seed of the sessions that measure every candidate."""
    return _slots(seed, count) + count


def draw_seed(seed, position, count, search):
    """After random.seed() of this, Quorvex_Percentage returns search
    `search`'s figure for the candidate at `position`."""
    return search_seed(seed, position, count) * 2**32 + search


def eligible(candidate, initial_balance, goal, max_loss):
    """Whether the host estimates `candidate` (it gives the others 0.0)."""
    return candidate <= goal and candidate <= initial_balance and candidate <= max_loss


def picks(successes):
    """The position each search picks from `successes` (candidates × searches):
    the first of the largest, as the host takes the first of its largest
    percentage (ineligible candidates count 0, as the host's 0.0)."""
    return np.argmax(successes, axis=0)


def _mean_ci(values):
    n = len(values)
    mean = float(np.mean(values))
    if n < 2:
        return mean, (math.nan, math.nan)
    half = Z95 * float(np.std(values, ddof=1)) / math.sqrt(n)
    return mean, (mean - half, mean + half)


def replay(candidates, initial_balance, goal, max_loss, searches=1000, seed=0,
           sessions=200_000, threads=None, quiet=False):
    """Replays `searches` host searches over `candidates` and measures each
    candidate with `sessions` sessions. Returns a dict (see the keys below)."""
    candidates = list(candidates)
    count = len(candidates)
    if not count:
        raise ValueError("candidates: needs at least one base unit")
    usable = [eligible(c, initial_balance, goal, max_loss) for c in candidates]
    played = [i for i, ok in enumerate(usable) if ok]
    if not played:
        raise ValueError("no candidate is at most the goal, the balance and the loss limit: "
                         "the host returns the first with 0.0")
    total = len(played) * (searches * SEARCH_RUNS + 2 * sessions)
    successes = np.zeros((count, searches), dtype=np.int64)
    truth, money, won, table_profit = {}, {}, {}, {}
    with progress.sessions(total, "search", quiet) as bar:
        done = 0

        def report(n):
            if bar is not None:
                bar(done + n)

        for i in played:
            r = quorvex_lab.simulate_sessions(
                candidates[i], initial_balance, goal, max_loss, searches * SEARCH_RUNS,
                search_seed(seed, i, count), threads, keep=True, progress=report)
            successes[i] = r["won"].reshape(searches, SEARCH_RUNS).sum(axis=1)
            done += searches * SEARCH_RUNS
            del r
            both = quorvex_lab.simulate_sessions(
                candidates[i], initial_balance, goal, max_loss, sessions,
                truth_seed(seed, count), threads, keep=True, progress=report,
                rules="both")
            done += 2 * sessions
            won[i] = both["simulator"]["won"].astype(np.float64)
            live = both["live"]
            table_profit[i] = live["table_final_balance"] - live["parameters"]["initial_balance"]
            del both, live
            hits = int(won[i].sum())
            truth[i] = {"success_rate": hits / sessions,
                        "success_ci": share_interval(hits, sessions)}
            mean, ci = _mean_ci(table_profit[i])
            money[i] = {"profit_mean": mean, "profit_ci": ci}
    chosen = picks(successes)
    figures = successes[chosen, np.arange(searches)] * 100 / SEARCH_RUNS
    chosen_played = np.array([usable[k] for k in chosen])
    rate = np.array([truth[k]["success_rate"] if usable[k] else math.nan for k in range(count)])
    profit = np.array([money[k]["profit_mean"] if usable[k] else math.nan
                       for k in range(count)])
    excess = figures[chosen_played] - 100 * rate[chosen[chosen_played]]
    top = max(played, key=lambda k: (rate[k], -k))
    richest = max(played, key=lambda k: (profit[k], -k))
    best_set = not_shown_worse({k: won[k] for k in played}, top)
    richest_set = not_shown_worse({k: table_profit[k] for k in played}, richest)
    shortfall = 100 * (rate[top] - rate[chosen[chosen_played]])
    money_cost = profit[richest] - profit[chosen[chosen_played]]
    excess_mean, excess_ci = _mean_ci(excess) if len(excess) else (math.nan, (math.nan,) * 2)
    rows = []
    for k, c in enumerate(candidates):
        row = {"base_unit": c, "eligible": usable[k],
               "picked": int(np.count_nonzero(chosen == k)),
               "picked_share": float(np.count_nonzero(chosen == k)) / searches}
        if usable[k]:
            row |= truth[k] | {"table_" + n: v for n, v in money[k].items()}
        rows.append(row)
    return {
        "parameters": {"candidates": candidates, "initial_balance": initial_balance,
                       "goal": goal, "max_loss": max_loss, "searches": searches,
                       "sessions": sessions, "seed": seed},
        "confidence": CONFIDENCE,
        "candidates": rows,
        "excess_mean": excess_mean, "excess_ci": excess_ci,
        "figure_high": FIGURE_HIGH,
        "figure_high_share": float(np.mean(excess > FIGURE_HIGH)) if len(excess) else math.nan,
        "best": candidates[top] if len(best_set) == 1 else None,
        "leading": candidates[top],
        "tied_with_leading": [candidates[k] for k in best_set if k != top],
        "worse_pick_share": float(np.mean(chosen != top)),
        "estimated": len(played),
        "unestimated_pick_share": float(np.mean(~chosen_played)),
        "success_cost_mean": float(np.mean(shortfall)) if len(shortfall) else math.nan,
        "richest": candidates[richest] if len(richest_set) == 1 else None,
        "richest_leading": candidates[richest],
        "tied_with_richest": [candidates[k] for k in richest_set if k != richest],
        "money_cost_mean": float(np.mean(money_cost)) if len(money_cost) else math.nan,
        "picks": chosen, "figures": figures,
    }


def _unit(x):
    return formatting.number(x)


def _money(x, currency):
    return f"{x:+.4f}{' ' + currency if currency else ''}"


def _cost(x, currency):
    return f"{x:.4f}{' ' + currency if currency else ''}"


def search_text(found, currency=""):
    """What a replay found, as lines of text."""
    p = found["parameters"]
    conf = f"{100 * found['confidence']:.0f} %"
    lines = [
        f"{p['searches']:,} replayed host searches (seed {p['seed']}) over the candidates "
        f"{', '.join(_unit(c) for c in p['candidates'])}: balance {_unit(p['initial_balance'])}, "
        f"goal {_unit(p['goal'])}, loss limit {_unit(p['max_loss'])}; each candidate measured "
        f"on {p['sessions']:,} sessions",
        "",
        f"{'base unit':>10} {'picked':>8} {'true success':>28} "
        f"{'money at the table (live), per session':>48}",
    ]
    for row in found["candidates"]:
        head = f"{_unit(row['base_unit']):>10} {100 * row['picked_share']:7.1f}%"
        if not row["eligible"]:
            lines.append(f"{head} {'not estimated (the host gives 0.0)':>28}")
            continue
        lo, hi = row["success_ci"]
        success = f"{100 * row['success_rate']:.2f} % [{100 * lo:.2f}, {100 * hi:.2f}]"
        mlo, mhi = row["table_profit_ci"]
        cash = (f"{_money(row['table_profit_mean'], currency)} "
                f"[{mlo:+.4f}, {mhi:+.4f}]")
        lines.append(f"{head} {success:>28} {cash:>48}")
    lines.append("")
    lo, hi = found["excess_ci"]
    lines.append(
        f"The host's figure runs high: it exceeds the truth of the unit it picks by "
        f"{found['excess_mean']:+.2f} points on average [{lo:+.2f}, {hi:+.2f}], and by more than "
        f"{found['figure_high']} points in {100 * found['figure_high_share']:.1f} % of searches, "
        "because it is the largest of several noisy estimates.")
    if found["unestimated_pick_share"]:
        lines.append(
            f"{100 * found['unestimated_pick_share']:.1f} % of searches return a candidate the "
            "host did not estimate: every figure was 0.0, and the first candidate is returned.")
    if found["estimated"] == 1:
        lines.append(f"Only {_unit(found['leading'])} is estimated: the host can pick no other "
                     "that it estimates.")
    elif found["best"] is not None:
        lines.append(
            f"Truly best by success rate: {_unit(found['best'])} (every other is lower, all at "
            f"once, at {conf}). The host picks another in "
            f"{100 * found['worse_pick_share']:.1f} % of searches, costing "
            f"{found['success_cost_mean']:.2f} points of success on average.")
    else:
        tied = ", ".join(_unit(c) for c in found["tied_with_leading"])
        lines.append(
            f"By success rate the candidates can't be told apart at {conf}: "
            f"{_unit(found['leading'])} leads, with {tied}. The host's pick falls "
            f"{found['success_cost_mean']:.2f} points short of the leader on average.")
    if found["estimated"] == 1:
        pass
    elif found["richest"] is not None:
        lines.append(
            f"Most money at the table: {_unit(found['richest'])} (at {conf}); the host's pick "
            f"holds {_cost(found['money_cost_mean'], currency)} less per session on average.")
    else:
        tied = ", ".join(_unit(c) for c in found["tied_with_richest"])
        lines.append(
            f"By money at the table the candidates can't be told apart at {conf}: "
            f"{_unit(found['richest_leading'])} leads, with {tied}; the host's pick holds "
            f"{_cost(found['money_cost_mean'], currency)} less per session than the leader "
            "on average.")
    return "\n".join(lines)


CSV_COLUMNS = ("base_unit", "eligible", "picked", "picked_share", "success_rate", "success_lo",
               "success_hi", "table_profit_mean", "table_profit_lo", "table_profit_hi")


def search_csv(found):
    """One row per candidate."""
    import csv
    import io

    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(CSV_COLUMNS)
    for row in found["candidates"]:
        flat = dict(row)
        if row["eligible"]:
            flat["success_lo"], flat["success_hi"] = row["success_ci"]
            flat["table_profit_lo"], flat["table_profit_hi"] = row["table_profit_ci"]
        w.writerow([formatting.plain(flat.get(k, "")) for k in CSV_COLUMNS])
    return out.getvalue()


def search_json(found):
    """What JSON output holds: everything but the per-search arrays."""
    return {k: v for k, v in found.items() if k not in ("picks", "figures")}
