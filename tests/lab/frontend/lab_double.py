"""A small stand-in for the Lab's engine, with the engine's call shapes.

Its sessions are drawn from a crude model (win with a fixed chance, end at
goal or floor), enough to test the command line, the sweep, the report and
their output without the engine's sessions; numbers from it mean nothing.
Its totals are built from its arrays by the engine's own table of totals
(quorvex_lab._engine.TOTALS, read by totals_by_rows), so they have the
engine's form and the Lab's own summarize() reads them.
"""

import math

import numpy as np
from totals_by_rows import QUANTA, totals_of

from quorvex_lab import RULES, _engine
from quorvex_lab.summary import summarize  # noqa: F401  (the double's summary is the Lab's)

NAMES = ("base_unit", "initial_balance", "goal", "max_loss")
CALLS = []  # every simulate_sessions call, for tests that count them


def _check(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be an int or a float, got {value!r}")
    if not math.isfinite(value) or value <= 0:
        raise ValueError(f"{name} must be a finite number greater than 0, got {value!r}")


def _totals(arrays, initial, floor, table_max, target, rules):
    totals = totals_of(arrays, {"initial_balance": initial, "loss_floor": floor})
    totals.update({
        "table_max": None if table_max is None else float(table_max),
        "above_table_max": None if table_max is None else totals["table_limited"],
        "quanta_per_unit": QUANTA, "rules": rules, "initial_balance": float(initial),
        "loss_floor": float(floor), "target_balance": float(target),
    })
    return totals


def simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions, seed,
                      threads=None, keep=True, *, progress=None, table_max=None,
                      rules="simulator"):
    if rules == "both":
        return {name: simulate_sessions(base_unit, initial_balance, goal, max_loss, sessions,
                                        seed, threads, keep, progress=progress,
                                        table_max=table_max, rules=name)
                for name in RULES}
    if rules not in RULES:
        raise ValueError(f"rules must be one of {RULES} or 'both', not {rules!r}")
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
    # A table maximum stops the sessions whose stake it is below.
    arrays["table_limited"] = (np.zeros(sessions, dtype=bool) if table_max is None
                               else arrays["largest_stake"] > table_max)
    # A measure the model does not draw gets crude values of its type: one
    # added to the engine's table of measures needs nothing here.
    for name, dtype, _ in _engine.MEASURES:
        if name not in arrays:
            arrays[name] = rng.integers(0, 100, sessions).astype(dtype)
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
