"""A grid of parameter sets: every base unit x goal x loss limit, one row each.

Locally the cells run one after another in this thread, each spread over the
engine's threads (Ctrl-C stops it promptly); with a Dask scheduler the cells
themselves go to the cluster's workers.  The engine's results don't depend on
where or on how many threads a cell runs, so both give the same table.
"""

import csv
import itertools

import quorvex_lab
from quorvex_lab import progress

PERCENTILE_COLUMNS = tuple(
    f"{name}_p{q}" for name in ("final_balance", "max_drawdown", "spins") for q in (5, 50, 95)
)
COLUMNS = (
    "base_unit", "initial_balance", "goal", "max_loss", "sessions", "seed",
    "success_rate", "success_lo", "success_hi", "floor_rate",
    "profit_mean", "profit_lo", "profit_hi", "edge",
) + PERCENTILE_COLUMNS


def grid(base_units, goals, max_losses):
    """Cells (base_unit, goal, max_loss) in the order the table lists them."""
    return list(itertools.product(base_units, goals, max_losses))


def run_cell(cell, initial_balance, sessions, seed, threads=None):
    """One row of the table: a plain dict, so it travels to and from a cluster."""
    base_unit, goal, max_loss = cell
    result = quorvex_lab.simulate_sessions(base_unit, initial_balance, goal, max_loss,
                                           sessions, seed, threads=threads, keep=False)
    s = quorvex_lab.summarize(result)
    row = {
        "base_unit": base_unit, "initial_balance": initial_balance, "goal": goal,
        "max_loss": max_loss, "sessions": int(s["sessions"]), "seed": seed,
        "success_rate": float(s["success_rate"]),
        "success_lo": float(s["success_ci"][0]), "success_hi": float(s["success_ci"][1]),
        "floor_rate": float(s["floor_rate"]),
        "profit_mean": float(s["profit_mean"]),
        "profit_lo": float(s["profit_ci"][0]), "profit_hi": float(s["profit_ci"][1]),
        "edge": float(s["edge"]),
    }
    for name in ("final_balance", "max_drawdown", "spins"):
        for q in (5, 50, 95):
            row[f"{name}_p{q}"] = float(s["percentiles"][name][q])
    return row


def run_local(cells, initial_balance, sessions, seed, threads=None, quiet=False):
    bar = progress.bar(len(cells), "sweep", quiet)
    rows = []
    try:
        for cell in cells:
            rows.append(run_cell(cell, initial_balance, sessions, seed, threads))
            bar.update()
    finally:
        bar.close()
    return rows


def run_on_cluster(cells, initial_balance, sessions, seed, scheduler, threads=1,
                   quiet=False):
    """The cells on the Dask cluster at `scheduler` (an address or a Client)."""
    from distributed import Client, as_completed

    client = scheduler if isinstance(scheduler, Client) else Client(scheduler)
    try:
        futures = client.map(run_cell, cells, initial_balance=initial_balance,
                             sessions=sessions, seed=seed, threads=threads, pure=False)
        bar = progress.bar(len(cells), "sweep", quiet)
        try:
            for _ in as_completed(futures):
                bar.update()
        except BaseException:
            client.cancel(futures)
            raise
        finally:
            bar.close()
        return client.gather(futures)
    finally:
        if client is not scheduler:
            client.close()


def write_csv(rows, path):
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS)
        writer.writeheader()
        writer.writerows(rows)


def read_csv(path):
    """The table as written, numbers back as floats (for plots and tests)."""
    with open(path, newline="") as f:
        return [{k: float(v) for k, v in row.items()} for row in csv.DictReader(f)]
