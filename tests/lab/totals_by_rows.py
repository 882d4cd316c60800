"""The totals of sessions told from their arrays by the engine's own table
of totals (quorvex_lab._engine.TOTALS): what each kind of row counts or
sums, spelled out in numpy. The stand-in engine of the front-end tests
builds its totals so, and the engine's totals must be these."""

import numpy as np

from quorvex_lab import BLOCK_SESSIONS, _engine

QUANTA = 100  # the stand-in engine counts every amount in cents


def _histogram(values):
    v, c = np.unique(values, return_counts=True)
    return v, c.astype(np.int64)


def _wide(values):
    """Python ints, for exact sums of squares and products."""
    return values.astype(object)


def totals_of(arrays, marks, quanta=QUANTA):
    """The totals of the sessions in `arrays` (one array per measure) as the
    engine's rows define them, `marks` giving "initial_balance" and
    "loss_floor" in the currency and `quanta` the quanta per unit."""
    def term(operand):
        measure, mark = operand
        values = arrays[measure]
        if values.dtype.kind == "f":
            values = np.round(values * quanta).astype(np.int64)
        else:
            values = values.astype(np.int64)
        return values - (round(marks[mark] * quanta) if mark else 0)

    def groups(profit):
        found = {}
        for size in _engine.GROUP_SIZES:
            # each size divides a block: the groups are those of the whole
            # sessions, less an incomplete one in the last block
            whole = (len(profit) // BLOCK_SESSIONS * BLOCK_SESSIONS
                     + len(profit) % BLOCK_SESSIONS // size * size)
            sums = profit[:whole].reshape(-1, size).sum(axis=1)
            found[size] = (len(sums), int((sums > 0).sum()))
        return found

    def loss_shares(final):
        initial, floor = (round(marks[k] * quanta) for k in ("initial_balance", "loss_floor"))
        limit = initial - floor
        return {p: int((100 * (initial - final) >= p * limit).sum())
                for p in _engine.LOSS_PERCENTS}

    histogram_of = {name: counted for name, _, counted in _engine.MEASURES if counted}
    kinds = {
        "sessions": lambda: len(arrays["won"]),
        "flag": lambda a: int(term(a).sum()),
        "negative": lambda a: int((term(a) < 0).sum()),
        "zero": lambda a: int((term(a) == 0).sum()),
        "sum": lambda a: int(_wide(term(a)).sum()),
        "squares": lambda a: int((_wide(term(a)) ** 2).sum()),
        "products": lambda a, b: int((_wide(term(a)) * _wide(term(b))).sum()),
        "triples": lambda a, b, c: int((_wide(term(a)) * _wide(term(b)) * _wide(term(c))).sum()),
        "loss_shares": lambda a: loss_shares(term(a)),
        "groups": lambda a: groups(term(a)),
        "histograms": lambda: {name: _histogram(arrays[name]) for name in histogram_of},
        # every value is its own bucket
        "histogram_highs": lambda: {name: {} for name in histogram_of},
    }
    return {name: kinds[kind](*operands) for name, kind, operands in _engine.TOTALS}
