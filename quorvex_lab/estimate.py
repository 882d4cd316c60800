"""One parameter set: play the sessions and summarize them, by one rule set
or both, and the views a player compares."""

import quorvex_lab
from quorvex_lab import progress, rule_sets

rules_played = rule_sets.played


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
    arrays; with several rules ("both", "all", a list), the summary is
    {"simulator": summary, "live": summary}."""
    results = play(base_unit, initial_balance, goal, max_loss, sessions, seed, threads, quiet,
                   table_max, rules)
    summaries = {name: quorvex_lab.summarize(r) for name, r in results.items()}
    parameters = next(iter(results.values()))["parameters"]
    return (summaries if rule_sets.several(rules) else summaries[rules]), parameters


def primary(summaries):
    """The summary whose books the existing measures report: the host's
    (simulator rules) when played, else the live run's."""
    return summaries.get("simulator") or summaries["live"]


def table_view(summaries):
    """(rules, summary) whose table ledger is the money a player would
    hold: a live run's when played (a player's chips are laid by it), else
    the simulator's."""
    from quorvex_lab.rows import views_of

    name = views_of(summaries)[0].rules
    return name, summaries[name]


def views(summaries):
    """The views that `summaries` ({rules: summary}) hold, in the order they
    lead a summary (quorvex_lab.rows.VIEWS: the money at the table first).
    Each a dict: "key", "rules", "ledger", "words" (its name),
    "success_rate" and "success_ci" (reached the goal by the books; at the
    table: ended with at least the target balance), "profit_mean",
    "profit_ci", "final_balance_mean", "staked_mean", "edge", "edge_ci";
    the table's also "wheel_edge", "wheel_in_interval", "wheel_checked",
    "edge_suspect"."""
    from quorvex_lab.rows import ledger_of, views_of

    found = []
    for v in views_of(summaries):
        source = ledger_of(summaries[v.rules], v)
        view = {"key": v.key, "rules": v.rules, "ledger": v.ledger, "words": v.name}
        for name in ("success_rate", "success_ci", "profit_mean", "profit_ci",
                     "final_balance_mean", "staked_mean", "edge", "edge_ci"):
            view[name] = source[name]
        if v.ledger == "table":
            for name in ("wheel_edge", "wheel_in_interval", "wheel_checked", "edge_suspect"):
                view[name] = source[name]
        found.append(view)
    return found
