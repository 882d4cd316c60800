"""Every figure of every view is its own ledger's: the summary's rows,
recomputed in numpy from the per-session arrays of that view's rule set
and ledger, for ints, cent amounts, a tiny base unit and a table maximum."""

import numpy as np
import pytest

from quorvex_lab import rows as summary_rows_module
from quorvex_lab.rows import VIEW_BY_KEY, summary_rows

SESSIONS = 12_000
# (base unit, balance, goal, max loss, table maximum)
SETS = [
    (1, 100, 10, 50, None),
    (0.5, 250.75, 25, 100, None),
    (0.005, 10, 1, 5, None),  # chips of whole cents, far from the books' stakes
    (2, 1000, 100, 900, 200),  # the table maximum stops most sessions
]

# The arrays of each ledger.
LEDGER = {
    "books": {"won": "won", "final": "final_balance", "drawdown": "max_drawdown",
              "stake": "largest_stake"},
    "table": {"won": "table_won", "final": "table_final_balance",
              "drawdown": "table_max_drawdown", "stake": "table_largest_stake"},
}


def cents(values):
    return np.round(np.asarray(values, dtype=float) * 100).astype(np.int64)


def ahead(profit, n, block=1000):
    """The share of consecutive groups of n sessions, within blocks of
    `block`, whose profit sums above 0."""
    whole = len(profit) // block * block + len(profit) % block // n * n
    if whole == 0:
        return None
    sums = profit[:whole].reshape(-1, n).sum(axis=1)
    return (sums > 0).mean()


def percentile(values, p):
    ordered = np.sort(values)
    return ordered[max(1, -(-len(values) * p // 100)) - 1]


def expected_figures(result, ledger):
    """{row key: value} from the arrays alone."""
    a = {k: result[v] for k, v in LEDGER[ledger].items()}
    p = result["parameters"]
    initial, floor = cents(round(p["initial_balance"], 2)), cents(
        round(p["initial_balance"], 2) - round(p["max_loss"], 2))
    final = cents(a["final"])
    profit = final - initial
    limit = initial - floor
    found = {
        "success": a["won"].mean(),
        "profit": profit.mean() / 100,
        "below_opening": (profit < 0).mean(),
        "beyond_limit": (final < floor).mean(),
        "below_zero": (final < 0).mean(),
        "table_limited": result["table_limited"].mean(),
    }
    for share in (25, 50, 80, 100):
        found[f"lost_{share}"] = (100 * (initial - final) >= share * limit).mean()
    for n in (1, 10, 100, 1000):
        found[f"ahead_{n}"] = ahead(profit, n)
    for name, key in (("final_balance", "final"), ("max_drawdown", "drawdown"),
                      ("largest_stake", "stake")):
        for q in (5, 25, 50, 75, 95):
            found[f"{name}_p{q}"] = percentile(a[key], q)
    for q in (5, 25, 50, 75, 95):
        found[f"spins_p{q}"] = percentile(result["spins"], q)
    return found


@pytest.mark.parametrize("base_unit, balance, goal, max_loss, table_max", SETS)
def test_every_figure_of_a_view_comes_from_its_own_ledger(lab, base_unit, balance, goal,
                                                          max_loss, table_max):
    results = lab.simulate_sessions(base_unit, balance, goal, max_loss, SESSIONS, 3, keep=True,
                                    table_max=table_max, rules="both")
    summaries = {name: lab.summarize(r) for name, r in results.items()}
    rows = summary_rows(summaries, results["simulator"]["parameters"])
    assert {r.view for r in rows} == set(VIEW_BY_KEY)
    checked = 0
    for view_key in VIEW_BY_KEY:
        view = VIEW_BY_KEY[view_key]
        expected = expected_figures(results[view.rules], view.ledger)
        for r in (r for r in rows if r.view == view_key):
            if r.key == "edge":
                continue  # a ratio of sums, below
            if r.key == "table_limited" and table_max is None:
                continue
            want = expected[r.key]
            if want is None:
                assert r.value is None, r
            else:
                assert r.value == pytest.approx(want, abs=1e-9), (view_key, r.key)
            checked += 1
    assert checked >= 4 * 30
    # the table's edge: the table's profit over the chips laid
    for rules, result in results.items():
        p = result["parameters"]
        laid = cents(result["table_staked"]).sum()
        lost = (cents(result["table_final_balance"]) - cents(round(p["initial_balance"], 2))).sum()
        row = next(r for r in rows if r.view == f"{rules}_table" and r.key == "edge")
        assert row.value == pytest.approx(lost / laid, rel=1e-12)


def test_the_table_limit_is_counted_in_every_view_only_when_set(lab):
    for table_max, count in ((None, 0), (200, 4)):
        results = lab.simulate_sessions(2, 1000, 100, 900, 2000, 0, table_max=table_max,
                                        rules="both")
        summaries = {name: lab.summarize(r) for name, r in results.items()}
        rows = summary_rows(summaries, results["live"]["parameters"])
        limited = [r for r in rows if r.key == "table_limited"]
        assert len(limited) == count
        if count:
            assert all(r.value > 0.3 for r in limited)  # this limit stops about half


def test_the_money_at_the_table_leads(lab):
    for rules, lead in (("both", "live_table"), ("simulator", "simulator_table"),
                        ("live", "live_table")):
        played = lab.simulate_sessions(1, 100, 10, 50, 1000, 0, rules=rules)
        summaries = ({k: lab.summarize(v) for k, v in played.items()} if rules == "both"
                     else {rules: lab.summarize(played)})
        assert summary_rows_module.views_of(summaries)[0].key == lead


@pytest.mark.parametrize("base_unit, balance, goal, max_loss, warned", [
    # the chips a table takes are far from the stakes the books count
    (0.005, 10, 1, 5, "the chips a table takes"),
    (1, 100, 10, 50, None),
])
def test_views_far_apart_are_warned_about_with_their_cause(lab, base_unit, balance, goal,
                                                           max_loss, warned):
    results = lab.simulate_sessions(base_unit, balance, goal, max_loss, 100_000, 0,
                                    rules="both")
    summaries = {name: lab.summarize(r) for name, r in results.items()}
    p = results["live"]["parameters"]
    found = summary_rows_module.disagreements(summary_rows(summaries, p), summaries, p)
    host = [w for w in found if w.startswith("the host's estimate, by the books")]
    if warned:
        assert len(host) == 1 and warned in host[0]
    else:
        assert not any("the chips a table takes" in w for w in found)


def test_the_same_view_of_other_sessions_is_never_said_to_disagree(lab):
    """Two runs of one view on other seeds agree in truth: the rule that
    names views apart passes them less than once in 10,000, so never over
    these 300 pairs (fixed seeds)."""
    def rows_of(seed):
        result = lab.simulate_sessions(1, 100, 10, 50, 400, seed, rules="live")
        summary = lab.summarize(result)
        return {(r.view, r.key): r for r in summary_rows({"live": summary},
                                                           result["parameters"])}

    apart = 0
    for seed in range(300):
        a, b = rows_of(seed), rows_of(10_000 + seed)
        apart += sum(summary_rows_module._apart(a[k], b[k]) for k in a
                     if k[1] in ("success", "profit"))
    assert apart == 0
