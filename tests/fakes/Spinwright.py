"""A do-nothing host automation module, enough for Quorvex to import.

Tests that need host behaviour install their own recording fake in
sys.modules or rebind Quorvex.Spinwright.
"""

base_units = [0.5, 1, 2, 5, 10, 25]


def get_base_units(casino, table, currency):
    return list(base_units)
