"""Sessions played by the plain-Python reference model, with the measures
the Lab reports computed from the model's own record of each spin."""

import random

from reference_model import SimulatedRun, TableGeometry

# The stake update after a partial win or a loss, by the rule the model
# took: (keep, grow), the new stake being keep * the stake + grow * the
# addition cost, with the level after the settlement.
STAKE_STEPS = {
    "grow": lambda level: (1, 1),
    "double": lambda level: (2, 2 ** (level - 3)),
    "keep": lambda level: (1, 0),
    "double-only": lambda level: (2, 0),
    "double-next": lambda level: (2, 2 ** (level + 1 - 3)),
}


def corner_numbers(corner):
    return TableGeometry.get_winning_corners_from_list([corner])


def simulator_table(run, base_unit, initial_balance):
    """The money at a table laying the chips the simulator's stake stands
    for, spin by spin, from the model's trace: a cycle opening lays the base
    unit on each corner of the selection and on its row (none after a zero);
    each settlement keeps (or doubles) every chip and lays grow base units on
    each corner of the latest addition and on its row, the progression's
    own stake update; each position's chips in whole cents, as a table
    takes them. Returns the table's measures, amounts in cents."""
    trace = run.progression.trace
    g = TableGeometry
    chips = {}  # ("corner", id) or ("row", k): cents
    split = None
    balance = peak = round(initial_balance * 100)
    staked = drawdown = largest = 0
    for k, snap in enumerate(trace[:run.spins + 1]):
        result = snap["result"]
        if snap["kind"] in ("open", "full"):
            keep, grow = 0, 1
        else:
            keep, grow = STAKE_STEPS[snap["rule"]](snap["level"])
        # the row the addition lays on: the result's, unless the coverage
        # was full before this settlement and nothing was extended
        extended = snap["kind"] in ("open", "full") or len(trace[k - 1]["splits_history"]) < 6
        if extended and result != 0:
            split = g.get_splits_bet(result)
        chips = {spot: keep * c for spot, c in chips.items()}
        unit = round(round(grow * base_unit, 2) * 100)
        if unit:
            for corner in snap["corners"]:
                chips[("corner", corner)] = chips.get(("corner", corner), 0) + unit
            if snap["bet_amount_on_split"]:
                chips[("row", split)] = chips.get(("row", split), 0) + unit
        if k == run.spins:
            break  # these chips are never laid: the session ends
        number = trace[k + 1]["result"]
        laid = sum(chips.values())
        paid = sum(9 * c for (kind, spot), c in chips.items()
                   if kind == "corner" and number in corner_numbers(spot))
        paid += sum(12 * c for (kind, spot), c in chips.items()
                    if kind == "row" and g.get_splits_bet(number) == spot)
        staked += laid
        largest = max(largest, laid)
        balance += paid - laid
        peak = max(peak, balance)
        drawdown = max(drawdown, peak - balance)
    return {"table_final_balance": balance, "table_staked": staked,
            "table_max_drawdown": drawdown, "table_largest_stake": largest}


def reference_block(base_unit, initial_balance, goal, max_loss, seed, block, count=1000):
    """The first `count` sessions of block `block` of `seed`, as dicts; the
    table's measures in cents."""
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
            "largest_stake": max(stakes, default=0),
            "deepest_level": max(snap["level"] for snap in run.progression.trace),
            "curve": curve,
            **simulator_table(run, base_unit, round(initial_balance, 2)),
        })
    return sessions
