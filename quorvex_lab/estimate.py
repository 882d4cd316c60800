"""One parameter set: play the sessions and summarize them."""

import quorvex_lab
from quorvex_lab import progress


def estimate(base_unit, initial_balance, goal, max_loss, sessions, seed, threads=None,
             quiet=False):
    """Returns (summary, parameters) for `sessions` sessions, keeping no arrays."""
    with progress.sessions(sessions, "estimate", quiet) as played:
        result = quorvex_lab.simulate_sessions(base_unit, initial_balance, goal, max_loss,
                                               sessions, seed, threads=threads, keep=False,
                                               progress=played)
    return quorvex_lab.summarize(result), result["parameters"]


def verdict(summary, currency=""):
    """One sentence for a player: does this table pay on average?"""
    lo, hi = summary["profit_ci"]
    money = f" {currency}" if currency else ""
    cost = f"{summary['profit_mean']:+.2f}{money} per session ({lo:+.2f} to {hi:+.2f})"
    if hi < 0:
        return f"on average a session loses money: {cost}"
    if lo > 0:
        return f"on average a session makes money: {cost}"
    return f"no clear gain or loss per session at this sample size: {cost}"
