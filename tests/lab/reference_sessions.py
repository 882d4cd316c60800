"""Sessions played by the plain-Python reference model, with the measures
the Lab reports computed from the model's own record of each spin."""

import random

from reference_model import SimulatedRun, TableGeometry


def reference_block(base_unit, initial_balance, goal, max_loss, seed, block, count=1000):
    """The first `count` sessions of block `block` of `seed`, as dicts."""
    generator = random.Random(seed * 2**32 + block)
    sessions = []
    for _ in range(count):
        run = SimulatedRun(base_unit, initial_balance, goal, max_loss,
                           geometry=TableGeometry(), randint=generator.randint)
        answer = run.play()
        # checks: (balance, stake, fits, below) before every spin and once more at the end
        curve = [balance for balance, _, _, _ in run.checks]
        stakes = [stake for _, stake, fits, below in run.checks if fits and below]
        peak, drawdown = curve[0], 0
        for balance in curve:
            peak = max(peak, balance)
            drawdown = max(drawdown, peak - balance)
        sessions.append({
            "won": answer == "yes",
            "final_balance": curve[-1],
            "spins": run.spins,
            "max_drawdown": round(drawdown, 2),
            "staked": round(sum(stakes), 2),
            "deepest_level": max(snap["level"] for snap in run.progression.trace),
            "curve": curve,
        })
    return sessions
