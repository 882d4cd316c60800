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
    money: bool = True  # an amount of money, which each ledger counts its own way
    term: str = ""  # the term that explains it (quorvex_lab.formatting.TERMS)


MEASURES = (
    Measure("final_balance", "final balance"),
    Measure("max_drawdown", "max drawdown", term="drawdown"),
    Measure("spins", "spins", money=False),
    Measure("deepest_level", "deepest level", percentiles=False, money=False),
    Measure("largest_stake", "largest stake", term="largest_stake"),
    # The table's own (the summary gives their percentiles with the table's
    # money, beside the books' measures of the same name without "table_").
    Measure("table_final_balance", "final balance at the table", percentiles=False),
    Measure("table_max_drawdown", "max drawdown at the table", percentiles=False),
    Measure("table_largest_stake", "largest chips of one spin", percentiles=False),
)

# The measures with percentiles, in the order the summary, the text and the
# report list them.
PERCENTILED = tuple(m for m in MEASURES if m.percentiles)
