"""The base units a table offers, as the stand-in host lists them."""

# The stand-in host's default table, for when Spinwright isn't importable
# (an installed Lab without the host beside it); a test keeps them in step.
DEFAULT_BASE_UNITS = (0.2, 0.5, 1, 2, 5)


class NoDefaultTable(ValueError):
    """The host module found names no default table to list."""


def table_base_units(casino=None, table=None, currency="USD"):
    """The host's base units for `casino`/`table` (its default table if None);
    NoDefaultTable when the host module names none."""
    try:
        import Spinwright
    except ImportError:
        if casino is not None or table is not None:
            raise ValueError("a named table needs the host's Spinwright module") from None
        return list(DEFAULT_BASE_UNITS)
    try:
        casino = Spinwright.DEFAULT_CASINO if casino is None else casino
        table = Spinwright.DEFAULT_TABLE if table is None else table
    except AttributeError:  # an older or stand-in host module
        where = getattr(Spinwright, "__file__", None) or "not from a file"
        raise NoDefaultTable(f"the host module Spinwright ({where}) names no default "
                             "table") from None
    return list(Spinwright.get_base_units(casino, table, currency))
