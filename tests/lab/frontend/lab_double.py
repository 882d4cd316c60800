"""A small stand-in for the Lab's engine, with the engine's call shapes.

Its sessions are drawn from a crude model (win with a fixed chance, end at
goal or floor), enough to test the command line, the sweep, the report and
their output without the engine; numbers from it mean nothing.
"""

import math

import numpy as np

PERCENTILES = (5, 25, 50, 75, 95)
NAMES = ("base_unit", "initial_balance", "goal", "max_loss")


def _check(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be an int or a float, got {value!r}")
    if not math.isfinite(value) or value <= 0:
        raise ValueError(f"{name} must be a finite number greater than 0, got {value!r}")


def simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed,
                      threads=None, keep=True, *, progress=None):
    for name, value in zip(NAMES, (base_unit, initial_balance, goal, max_loss), strict=True):
        _check(name, value)
    if isinstance(sessions, bool) or not isinstance(sessions, int) or sessions < 1:
        raise ValueError(f"sessions must be an int of at least 1, got {sessions!r}")
    rng = np.random.default_rng([seed, int(base_unit * 100), int(goal * 100),
                                 int(max_loss * 100)])
    p = max_loss / (goal + max_loss) * (1 - 1 / 37) * min(1.0, 2 / base_unit)
    won = rng.random(sessions) < p
    final = np.where(won, initial_balance + goal, initial_balance - max_loss).astype(float)
    spins = rng.geometric(0.1, sessions).astype(np.int64)
    staked = spins * 5.0 * base_unit
    arrays = {
        "won": won, "final_balance": final, "spins": spins,
        "max_drawdown": rng.random(sessions) * max_loss, "staked": staked,
        "deepest_level": rng.integers(1, 6, sessions),
    }
    result = {
        "parameters": dict(zip(NAMES + ("sessions", "seed"),
                               (base_unit, initial_balance, goal, max_loss, sessions, seed),
                               strict=True)),
        "totals": {"_arrays": arrays},
    }
    if keep:
        result.update(arrays)
    if progress is not None:
        progress(sessions)
    return result


def summarize(result):
    a = result["totals"]["_arrays"]
    p0 = result["parameters"]
    n = len(a["won"])
    k = int(a["won"].sum())
    z = 1.959963984540054
    phat = k / n
    centre = (phat + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(phat * (1 - phat) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    profit = a["final_balance"] - p0["initial_balance"]
    sd = float(profit.std(ddof=1)) if n > 1 else 0.0
    mean = float(profit.mean())
    return {
        "sessions": n,
        "success_rate": phat,
        "success_ci": (centre - half, centre + half),
        "floor_rate": 1 - phat,
        "profit_mean": mean,
        "profit_ci": (mean - z * sd / math.sqrt(n), mean + z * sd / math.sqrt(n)),
        "edge": float(profit.sum() / a["staked"].sum()),
        "table_edge": -1 / 37,
        "percentiles": {
            name: {q: float(np.percentile(a[name], q)) for q in PERCENTILES}
            for name in ("final_balance", "max_drawdown", "spins")
        },
    }


def sample_curves(base_unit, initial_balance, goal, max_loss, count, seed):
    rng = np.random.default_rng(seed)
    curves = []
    for _ in range(count):
        steps = rng.choice([-base_unit, base_unit], size=200)
        balance = initial_balance + np.concatenate([[0.0], np.cumsum(steps)])
        ends = np.nonzero((balance >= initial_balance + goal)
                          | (balance <= initial_balance - max_loss))[0]
        curves.append(balance[: ends[0] + 1] if ends.size else balance)
    return curves
