"""A small stand-in for the Lab's engine, with the engine's call shapes.

Its sessions are drawn from a crude model (win with a fixed chance, end at
goal or floor), enough to test the command line, the sweep, the report and
their output without the engine; numbers from it mean nothing. Its totals
have the engine's form, so the Lab's own summarize() reads them.
"""

import math

import numpy as np

from quorvex_lab.measures import MEASURES
from quorvex_lab.summary import summarize  # noqa: F401  (the double's summary is the Lab's)

NAMES = ("base_unit", "initial_balance", "goal", "max_loss")
CALLS = []  # every simulate_sessions call, for tests that count them


def _check(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be an int or a float, got {value!r}")
    if not math.isfinite(value) or value <= 0:
        raise ValueError(f"{name} must be a finite number greater than 0, got {value!r}")


def _histogram(values):
    v, c = np.unique(values, return_counts=True)
    return v, c.astype(np.int64)


def _sums(profit, staked):
    """The exact sums an edge's interval and the skewness need, as the engine
    names them."""
    p, s = profit.astype(object), staked.astype(object)
    return {"profit_sum": int(profit.sum()), "profit_sum_squares": int((p * p).sum()),
            "staked_sum": int(staked.sum()), "staked_sum_squares": int((s * s).sum()),
            "profit_staked_sum": int((p * s).sum()),
            "profit_sum_cubes": int((p * p * p).sum()),
            "profit_squares_staked_sum": int((p * p * s).sum()),
            "profit_staked_squares_sum": int((p * s * s).sum()),
            "staked_sum_cubes": int((s * s * s).sum())}


def _totals(arrays, initial, floor, table_max, target, rules):
    q = 100
    profit = np.round((arrays["final_balance"] - initial) * q).astype(np.int64)
    staked = np.round(arrays["staked"] * q).astype(np.int64)
    table_profit = np.round((arrays["table_final_balance"] - initial) * q).astype(np.int64)
    table_staked = np.round(arrays["table_staked"] * q).astype(np.int64)
    limit = initial - floor
    loss = -profit / q
    groups = {}
    for size in (1, 10, 100, 1000):
        whole = len(profit) // 1000 * 1000 + len(profit) % 1000 // size * size
        sums = profit[:whole].reshape(-1, size).sum(axis=1) if whole else profit[:0]
        groups[size] = (len(sums), int((sums > 0).sum()))
    return {
        "sessions": len(profit), "won": int(arrays["won"].sum()),
        "at_floor": int((arrays["final_balance"] <= floor).sum()),
        "unfinished": int(arrays["unfinished"].sum()),
        "below_opening": int((profit < 0).sum()),
        "lost_at_least": {p: int((loss * 100 >= p * limit).sum()) for p in (25, 50, 80, 100)},
        "groups": groups,
        "table_max": None if table_max is None else float(table_max),
        "above_table_max": None if table_max is None
        else int((arrays["largest_stake"] > table_max).sum()),
        "quanta_per_unit": q, "initial_balance": float(initial), "loss_floor": float(floor),
        **_sums(profit, staked),
        **{f"table_{k}": v for k, v in _sums(table_profit, table_staked).items()},
        "table_won": int(arrays["table_won"].sum()), "rules": rules,
        "target_balance": float(target),
        "spins_sum": int(arrays["spins"].sum()),
        "histograms": {m.key: _histogram(arrays[m.key]) for m in MEASURES},
    }


def simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed,
                      threads=None, keep=True, *, progress=None, table_max=None,
                      rules="simulator"):
    if rules == "both":
        return {name: simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions,
                                        seed, threads, keep, progress=progress,
                                        table_max=table_max, rules=name)
                for name in ("simulator", "live")}
    if rules not in ("simulator", "live"):
        raise ValueError(f"rules must be 'simulator', 'live' or 'both', not {rules!r}")
    for name, value in zip(NAMES, (base_unit, initial_balance, goal, max_loss), strict=True):
        _check(name, value)
    if isinstance(sessions, bool) or not isinstance(sessions, int) or sessions < 1:
        raise ValueError(f"sessions must be an int of at least 1, got {sessions!r}")
    CALLS.append((base_unit, initial_balance, goal, max_loss, sessions, seed))
    rng = np.random.default_rng([seed, int(base_unit * 100), int(goal * 100),
                                 int(max_loss * 100), rules == "live"])
    p = max_loss / (goal + max_loss) * (1 - 1 / 37) * min(1.0, 2 / base_unit)
    won = rng.random(sessions) < p
    final = np.where(won, initial_balance + goal, initial_balance - max_loss).astype(float)
    spins = rng.geometric(0.1, sessions).astype(np.int64)
    staked = spins * 5.0 * base_unit
    arrays = {
        "won": won, "final_balance": final, "spins": spins,
        "max_drawdown": np.round(rng.random(sessions) * max_loss, 2), "staked": staked,
        "deepest_level": rng.integers(1, 6, sessions),
        "largest_stake": base_unit * rng.integers(1, 30, sessions).astype(float),
        "unfinished": np.zeros(sessions, dtype=bool),
    }
    # The table: the same chips as the stakes, each losing the wheel's edge
    # on average, drawn crudely.
    arrays["table_staked"] = staked.copy()
    arrays["table_final_balance"] = initial_balance + np.round(
        staked * rng.normal(-1 / 37, 0.3, sessions), 2)
    arrays["table_won"] = arrays["table_final_balance"] >= initial_balance + goal
    # A measure the model does not draw gets crude counts: one added to the
    # Lab's table of measures needs nothing here.
    for m in MEASURES:
        if m.key not in arrays:
            arrays[m.key] = rng.integers(0, 100, sessions)
    result = {
        "parameters": dict(zip(NAMES + ("sessions", "seed"),
                               (base_unit, initial_balance, goal, max_loss, sessions, seed),
                               strict=True)),
        "totals": _totals(arrays, initial_balance, initial_balance - max_loss, table_max,
                          initial_balance + goal, rules),
        "rules": rules,
    }
    if keep:
        result.update(arrays)
    if progress is not None:
        progress(sessions)
    return result


def sample_curves(base_unit, initial_balance, goal, max_loss, count, seed, *,
                  rules="simulator"):
    rng = np.random.default_rng(seed)
    curves = []
    for _ in range(count):
        steps = rng.choice([-base_unit, base_unit], size=200)
        balance = initial_balance + np.concatenate([[0.0], np.cumsum(steps)])
        ends = np.nonzero((balance >= initial_balance + goal)
                          | (balance <= initial_balance - max_loss))[0]
        curves.append(balance[: ends[0] + 1] if ends.size else balance)
    return curves
