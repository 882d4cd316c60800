"""The report's figures, each from numbers the engine returned."""

import numpy as np

from quorvex_lab.figures import LITERAL, pyplot

GOAL_COLOUR = "#2f7d32"
FLOOR_COLOUR = "#b23b3b"
SHORT_COLOUR = "#c1691f"


def _money(label, currency):
    return f"{label} ({currency})" if currency else label


def _integer_bins(values, top_share=0.995):
    """Bins a whole number of values wide (at most about 80) up to the value
    that `top_share` of them do not exceed; the values above are counted in
    the last bin."""
    low = float(np.min(values))
    top = float(np.quantile(values, top_share))
    width = max(1.0, float(np.ceil((top - low + 1) / 80)))
    edges = np.arange(low - 0.5, top + width + 0.5, width)
    return edges, np.clip(values, None, edges[-1] - width / 2)


def final_balance_histogram(final_balance, initial_balance, goal, loss_floor, currency="",
                            where=""):
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(8, 3.6))
    values = np.asarray(final_balance, dtype=float)
    ax.hist(values, bins=min(60, max(10, len(np.unique(values)))), color="#4a7ab5")
    ax.axvline(initial_balance, color="black", linestyle="--", linewidth=1,
               label=f"opening balance {initial_balance:g}")
    ax.axvline(initial_balance + goal, color=GOAL_COLOUR, linestyle="-", linewidth=1.5,
               label=f"goal reached: {initial_balance + goal:g}")
    ax.axvline(loss_floor, color=FLOOR_COLOUR, linestyle="-", linewidth=1.5,
               label=f"loss floor {loss_floor:g}")
    ax.set_xlabel(_money("final balance", currency), **LITERAL)
    ax.set_ylabel("sessions")
    ax.set_title(f"Final balances{where}", **LITERAL)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=8)
    return fig


def against_goal(points, chosen_goal, currency="", where=""):
    """`points`: (goal, summary) pairs; success rate and profit per session,
    the chosen goal marked."""
    plt = pyplot()
    goals = np.array([g for g, _ in points], dtype=float)
    rate = np.array([100 * s["success_rate"] for _, s in points])
    rate_ci = np.array([[100 * lo, 100 * hi] for lo, hi in (s["success_ci"] for _, s in points)])
    profit = np.array([s["profit_mean"] for _, s in points])
    profit_ci = np.array([list(s["profit_ci"]) for _, s in points])
    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 3.6))
    # Rounding can put a bound a hair past its value: an error bar is never
    # negative.
    left.errorbar(goals, rate, yerr=np.clip([rate - rate_ci[:, 0], rate_ci[:, 1] - rate], 0,
                                           None), marker="o", capsize=3, color=GOAL_COLOUR)
    left.set_xlabel(_money("goal", currency), **LITERAL)
    left.set_ylabel("success rate (%)")
    left.set_title(f"Success against the goal{where}", **LITERAL)
    right.errorbar(goals, profit, yerr=np.nan_to_num(np.clip(
        [profit - profit_ci[:, 0], profit_ci[:, 1] - profit], 0, None)), marker="o", capsize=3,
        color=FLOOR_COLOUR)
    right.axhline(0, color="black", linewidth=0.8)
    right.set_xlabel(_money("goal", currency), **LITERAL)
    right.set_ylabel(_money("profit per session", currency), **LITERAL)
    right.set_title(f"Profit per session against the goal{where}", **LITERAL)
    for ax in (left, right):
        ax.axvline(chosen_goal, color="grey", linestyle=":", linewidth=1.2,
                   label=f"chosen goal {chosen_goal:g}")
        ax.legend(fontsize=8)
    fig.tight_layout()
    return fig


def balance_curves(curves, initial_balance, goal, max_loss, currency="", where=""):
    """The curves coloured by outcome: reached the goal, or fell short."""
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(10, 4))
    target = initial_balance + goal
    labelled = set()
    for curve in curves:
        won = len(curve) and curve[-1] >= target
        outcome = "reached the goal" if won else "fell short"
        ax.plot(np.arange(len(curve)), curve, linewidth=1, alpha=0.8,
                color=GOAL_COLOUR if won else SHORT_COLOUR,
                label=None if outcome in labelled else outcome)
        labelled.add(outcome)
    ax.axhline(target, color=GOAL_COLOUR, linestyle="--", linewidth=1,
               label=f"goal {target:g}")
    ax.axhline(initial_balance - max_loss, color=FLOOR_COLOUR, linestyle="--", linewidth=1,
               label=f"loss floor {initial_balance - max_loss:g}")
    ax.set_xlabel("spin")
    ax.set_ylabel(_money("balance", currency), **LITERAL)
    ax.set_title(f"{len(curves)} sample sessions{where}", **LITERAL)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=8)
    return fig


def spins_histogram(spins):
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(8, 3.2))
    values = np.asarray(spins, dtype=float)
    edges, shown = _integer_bins(values)
    ax.hist(shown, bins=edges, color="#6a51a3")
    ax.set_xlabel("spins in the session (the last bar holds the longest 0.5 %)")
    ax.set_ylabel("sessions")
    ax.set_title("Session length")
    return fig


def largest_stake_histogram(largest_stake, table_max=None, currency="", where=""):
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(8, 3.2))
    values = np.asarray(largest_stake, dtype=float)
    ax.hist(values, bins=min(60, max(10, len(np.unique(values)))), color="#8c6d31")
    if table_max is not None:
        ax.axvline(table_max, color=FLOOR_COLOUR, linewidth=1.5,
                   label=f"table maximum {table_max:g}")
        ax.legend(fontsize=8)
    ax.set_xlabel(_money("largest stake of one spin in the session", currency), **LITERAL)
    ax.set_ylabel("sessions")
    ax.set_title(f"The largest stake a session needs{where}", **LITERAL)
    return fig


def many_sessions(ahead, where=""):
    """The chance of being ahead after 1, 10, 100, 1000 sessions, with its
    interval; `ahead` as the summary gives it."""
    plt = pyplot()
    shown = [(n, a) for n, a in ahead.items() if a is not None]
    n = np.array([k for k, _ in shown], dtype=float)
    rate = np.array([100 * a["rate"] for _, a in shown])
    lo = np.array([100 * a["ci"][0] for _, a in shown])
    hi = np.array([100 * a["ci"][1] for _, a in shown])
    fig, ax = plt.subplots(figsize=(7, 3.4))
    ax.errorbar(n, rate, yerr=np.clip([rate - lo, hi - rate], 0, None), marker="o", capsize=4,
                color="#4a7ab5")
    for x, y in zip(n, rate, strict=True):
        ax.annotate(f"{y:.1f} %", (x, y), textcoords="offset points", xytext=(8, 6),
                    fontsize=8)
    ax.set_xscale("log")
    ax.set_xticks(n, [f"{int(k):,}" for k in n])
    ax.set_ylim(0, 100)
    ax.axhline(50, color="grey", linewidth=0.8, linestyle=":")
    ax.set_xlabel("sessions played one after another")
    ax.set_ylabel("chance of being ahead (%)")
    ax.set_title(f"Ahead after many sessions{where}", **LITERAL)
    return fig
