"""The per-session measures the engine counts in histograms, one row each.

The summary's percentiles, the text's and the report's percentile rows and
the sweep's percentile columns all read this table, so a measure added to
the engine's histograms needs one row here on the Python side.
"""

from typing import NamedTuple


class Measure(NamedTuple):
    key: str  # the engine's name: its array and its histogram
    label: str  # as the text and the report name it
    percentiles: bool = True  # summarized by its percentiles


MEASURES = (
    Measure("final_balance", "final balance"),
    Measure("max_drawdown", "max drawdown"),
    Measure("spins", "spins"),
    Measure("deepest_level", "deepest level", percentiles=False),
    Measure("largest_stake", "largest stake"),
)

# The measures with percentiles, in the order the summary, the text and the
# report list them.
PERCENTILED = tuple(m for m in MEASURES if m.percentiles)
PERCENTILE_KEYS = tuple(m.key for m in PERCENTILED)
