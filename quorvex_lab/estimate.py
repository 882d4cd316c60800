"""One parameter set: play the sessions and summarize them, by one rule set
or both, and the views a player compares."""

import quorvex_lab
from quorvex_lab import progress

# What --rules accepts: one rule set, or both on the same spin results.
RULE_CHOICES = ("simulator", "live", "both")


def rules_played(rules):
    """The rule sets that `rules` plays, in their order."""
    if rules not in RULE_CHOICES:
        raise ValueError(f"rules must be one of {', '.join(RULE_CHOICES)}, not {rules!r}")
    return quorvex_lab.RULES if rules == "both" else (rules,)


def play(base_unit, initial_balance, goal, max_loss, sessions, seed, threads=None, quiet=False,
         table_max=None, rules="simulator", keep=False, label="estimate"):
    """{rules: result} for every rule set `rules` plays, one progress bar
    over them all."""
    played = rules_played(rules)
    results = {}
    with progress.sessions(sessions * len(played), label, quiet) as bar:
        for i, name in enumerate(played):
            report = None if bar is None else (lambda n, done=i * sessions: bar(done + n))
            results[name] = quorvex_lab.simulate_sessions(
                base_unit, initial_balance, goal, max_loss, sessions, seed, threads=threads,
                keep=keep, progress=report, table_max=table_max, rules=name)
    return results


def estimate(base_unit, initial_balance, goal, max_loss, sessions, seed, threads=None,
             quiet=False, table_max=None, rules="simulator"):
    """Returns (summary, parameters) for `sessions` sessions, keeping no
    arrays; with rules "both", the summary is {"simulator": summary,
    "live": summary}."""
    results = play(base_unit, initial_balance, goal, max_loss, sessions, seed, threads, quiet,
                   table_max, rules)
    summaries = {name: quorvex_lab.summarize(r) for name, r in results.items()}
    parameters = next(iter(results.values()))["parameters"]
    return (summaries if rules == "both" else summaries[rules]), parameters


def primary(summaries):
    """The summary whose books the existing measures report: the host's
    (simulator rules) when played, else the live run's."""
    return summaries.get("simulator") or summaries["live"]


def table_view(summaries):
    """(rules, summary) whose table ledger is the money a player would
    hold: a live run's when played (a player's chips are laid by it), else
    the simulator's."""
    name = "live" if "live" in summaries else "simulator"
    return name, summaries[name]


# The views a player compares: (key, rules, ledger, words).
VIEWS = (
    ("simulator_books", "simulator", "books", "the host's estimate (simulator rules)"),
    ("live_books", "live", "books", "a live run by its own books"),
    ("live_table", "live", "table", "at the table a live session"),
    ("simulator_table", "simulator", "table", "at the table the simulator's stakes"),
)


def views(summaries):
    """The views that `summaries` ({rules: summary}) hold, in the order they
    lead a summary: the books of each rule set, then the table of the one
    that table_view() names. Each a dict: "key", "rules", "ledger",
    "words", "success_rate" and "success_ci" (reached the goal by the
    books; at the table: ended with at least the target balance),
    "profit_mean", "profit_ci", "final_balance_mean", "staked_mean",
    "edge", "edge_ci"; the table's also "wheel_edge", "wheel_in_interval",
    "wheel_checked", "edge_suspect"."""
    table_rules, _ = table_view(summaries)
    found = []
    for key, rules, ledger, words in VIEWS:
        if rules not in summaries or (ledger == "table" and rules != table_rules):
            continue
        s = summaries[rules]
        source = s["table"] if ledger == "table" else s
        view = {"key": key, "rules": rules, "ledger": ledger, "words": words}
        for name in ("success_rate", "success_ci", "profit_mean", "profit_ci",
                     "final_balance_mean", "staked_mean", "edge", "edge_ci"):
            view[name] = source[name]
        if ledger == "table":
            for name in ("wheel_edge", "wheel_in_interval", "wheel_checked", "edge_suspect"):
                view[name] = source[name]
        found.append(view)
    return found

