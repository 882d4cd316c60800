"""The report's figures, each from numbers the engine returned."""

import numpy as np

from quorvex_lab.figures import pyplot


def final_balance_histogram(final_balance, initial_balance):
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(7, 3.6))
    values = np.asarray(final_balance, dtype=float)
    ax.hist(values, bins=min(60, max(10, len(np.unique(values)))), color="#4a7ab5")
    ax.axvline(initial_balance, color="black", linestyle="--", linewidth=1,
               label=f"initial balance {initial_balance:g}")
    ax.set_xlabel("final balance")
    ax.set_ylabel("sessions")
    ax.set_title("Final balances")
    ax.legend()
    return fig


def against_goal(points):
    """`points`: (goal, summary) pairs; success rate and profit per session."""
    plt = pyplot()
    goals = np.array([g for g, _ in points], dtype=float)
    rate = np.array([100 * s["success_rate"] for _, s in points])
    rate_ci = np.array([[100 * lo, 100 * hi] for lo, hi in (s["success_ci"] for _, s in points)])
    profit = np.array([s["profit_mean"] for _, s in points])
    profit_ci = np.array([list(s["profit_ci"]) for _, s in points])
    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 3.6))
    left.errorbar(goals, rate, yerr=[rate - rate_ci[:, 0], rate_ci[:, 1] - rate], marker="o",
                  capsize=3, color="#2f7d32")
    left.set_xlabel("goal")
    left.set_ylabel("success rate (%)")
    left.set_title("Success rate against the goal")
    right.errorbar(goals, profit, yerr=[profit - profit_ci[:, 0], profit_ci[:, 1] - profit],
                   marker="o", capsize=3, color="#b23b3b")
    right.axhline(0, color="black", linewidth=0.8)
    right.set_xlabel("goal")
    right.set_ylabel("expected profit per session")
    right.set_title("Expected profit against the goal")
    return fig


def balance_curves(curves, initial_balance, goal, max_loss):
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(10, 4))
    for curve in curves:
        ax.plot(np.arange(len(curve)), curve, linewidth=1, alpha=0.8)
    ax.axhline(initial_balance + goal, color="#2f7d32", linestyle="--", linewidth=1,
               label="goal")
    ax.axhline(initial_balance - max_loss, color="#b23b3b", linestyle="--", linewidth=1,
               label="loss floor")
    ax.set_xlabel("spin")
    ax.set_ylabel("balance")
    ax.set_title(f"{len(curves)} sample sessions")
    ax.legend(loc="upper right")
    return fig
