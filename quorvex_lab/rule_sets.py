"""The rule sets a session may play by, one row each: the engine's names
for them (quorvex_lab._engine.RULES, in its order) and what the Lab says of
each. Parsing --rules and rules=, the headings and the names in sentences
all read this table."""

from typing import NamedTuple

from quorvex_lab import _engine


class RuleSet(NamedTuple):
    name: str  # the engine's
    heading: str  # of its section in the text
    words: str  # in a sentence


_SAID = {
    "simulator": RuleSet("simulator", "by the simulator's rules (the host's estimate):",
                         "the simulator's rules"),
    "live": RuleSet("live", "by the live run's rules (Quorvex_Strategy at a table):",
                    "the live run's rules"),
}
# A rule set the engine plays that the Lab says nothing of fails here, at import.
RULE_SETS = tuple(_SAID[name] for name in _engine.RULES)
NAMES = tuple(r.name for r in RULE_SETS)
BY_NAME = {r.name: r for r in RULE_SETS}

# Words for every rule set at once, on the same spin results.
EVERY = ("both", "all")
CHOICES = NAMES + EVERY


def played(rules):
    """The rule sets `rules` plays, in the engine's order: a name, "both" or
    "all" for every one, or several names as a list or tuple or separated
    by commas ("simulator,live")."""
    if isinstance(rules, str):
        names = [part.strip() for part in rules.split(",")] if "," in rules else [rules]
    elif isinstance(rules, (list, tuple)):
        names = list(rules)
    else:
        raise TypeError(f"rules must be one of {', '.join(CHOICES)} or a list of "
                        f"{' and '.join(NAMES)}, not {rules!r}")
    if len(names) == 1 and names[0] in EVERY:
        return NAMES
    unknown = [n for n in names if n not in NAMES]
    if unknown or not names:
        raise ValueError(f"rules must be one of {', '.join(CHOICES)} or a list of "
                         f"{' and '.join(NAMES)}, not {rules!r}")
    return tuple(n for n in NAMES if n in names)


def several(rules):
    """Whether `rules` plays more than one rule set (the results and the
    summaries are then {rules: ...})."""
    return not (isinstance(rules, str) and rules in NAMES)
