"""A summary as plain text for people and as JSON for programs."""

import json
import math

PERCENTILE_ROWS = (
    ("final_balance", "final balance"),
    ("max_drawdown", "max drawdown"),
    ("spins", "spins"),
)


def parameters_line(parameters):
    p = parameters
    return (f"base unit {p['base_unit']}, balance {p['initial_balance']}, goal {p['goal']}, "
            f"max loss {p['max_loss']}, {p['sessions']:,} sessions, seed {p['seed']}")


def _points(rate):
    return 100.0 * rate


def summary_text(summary, parameters):
    """The summary as aligned lines of text (no trailing newline)."""
    lo, hi = summary["success_ci"]
    half = (hi - lo) / 2
    plo, phi = summary["profit_ci"]
    lines = [
        parameters_line(parameters),
        f"success rate        {_points(summary['success_rate']):6.2f} %   "
        f"95 % interval {_points(lo):.2f} to {_points(hi):.2f} % (+-{_points(half):.2f} points)",
        f"ends short of goal  {_points(1 - summary['success_rate']):6.2f} %   "
        f"(exactly at the loss floor: {_points(summary['floor_rate']):.2f} %)",
        f"profit per session  {summary['profit_mean']:+8.4f}   "
        f"95 % interval {plo:+.4f} to {phi:+.4f}",
        f"realized edge       {_points(summary['edge']):+7.3f} % of stakes "
        f"(table: {_points(summary['table_edge']):+.3f} %)",
    ]
    percentiles = summary["percentiles"]
    keys = sorted(next(iter(percentiles.values())))
    lines.append("percentiles         " + "".join(f"{str(k) + '%':>10}" for k in keys))
    for name, label in PERCENTILE_ROWS:
        values = percentiles[name]
        lines.append(f"  {label:<18}" + "".join(f"{number(values[k]):>10}" for k in keys))
    return "\n".join(lines)


def number(x):
    x = float(x)
    if x.is_integer():
        return f"{int(x)}"
    return f"{x:.2f}"


def plain(value):
    """`value` with numpy scalars, arrays and tuples made JSON's own types."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if hasattr(value, "tolist"):  # numpy scalars and arrays
        return plain(value.tolist())
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def to_json(value):
    return json.dumps(plain(value), indent=2, sort_keys=False)
