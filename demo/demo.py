"""A whole session of the Quorvex strategy on the stand-in host.

1. registers the strategy in a copy of the host's menu page;
2. estimates the success rate for a sample table and finds its best base unit;
3. plays one live run on the simulated table, with a fake clock bound to the
   module's `time` so the run's pauses take no real time;
4. shows where the run record, the report e-mail and the chart picture went,
   and compares the strategy's balance with the money the table holds;
5. ends with the Lab's verdict on the table from a million simulated sessions,
   and its HTML report.

Everything the demo writes goes into demo-output/ (or QUORVEX_DEMO_DIR).
"""

import argparse
import os
import pathlib
import random
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CASINO, TABLE, CURRENCY = "Demo Casino", "Table 1", "USD"
INITIAL_BALANCE, GOAL, MAX_LOSS = 100, 10, 50
CHIPS = (0.5, 1, 2, 5, 10, 25, 100)
BASE_UNITS = (0.5, 1, 2, 5, 10, 25)
LAB_SESSIONS = 1_000_000  # pins the success rate within +-0.1 points
LAB_SWEEP_SESSIONS = 100_000
LAB_REPORT_SESSIONS = 100_000


class FakeClock:
    """Stands in for the time module: sleeping only moves the clock on."""

    def __init__(self, start=1_700_000_000.0):
        self.now = start
        self.slept = 0.0

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds
        self.slept += seconds


def prepare_environment(out):
    out.mkdir(parents=True, exist_ok=True)
    os.environ.setdefault("SPINWRIGHT_DB", str(out / "spinwright.sqlite3"))
    os.environ.setdefault("SPINWRIGHT_OUTBOX", str(out / "outbox"))
    os.environ.setdefault("TRENDPANE_PNG", str(out / "quorvex_balance.png"))
    sys.path.insert(0, str(ROOT / "host"))


def register(out):
    """Imports the installer in a fresh interpreter, as the host does."""
    site = out / "site"
    site.mkdir(exist_ok=True)
    page = site / "index.html"
    page.write_text((ROOT / "demo" / "index.html").read_text())
    code = f"import sys; sys._MEIPASS = {str(site)!r}; import Add_strategy_Quorvex"
    subprocess.run([sys.executable, "-c", code], check=True)
    added = [line.strip() for line in page.read_text().splitlines() if "Quorvex" in line]
    print(f"Menu page {page} now offers: {', '.join(added)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=2026, help="seed of the random module")
    parser.add_argument("--window", action="store_true", help="show the live chart in a window")
    args = parser.parse_args()

    out = pathlib.Path(os.environ.get("QUORVEX_DEMO_DIR", ROOT / "demo-output")).resolve()
    prepare_environment(out)
    if not args.window:
        os.environ["TRENDPANE_HEADLESS"] = "1"

    register(out)

    import Quorvex
    import Spinwright
    import Trendpane

    Spinwright.configure_table(
        CASINO, TABLE, chips=CHIPS, base_units=BASE_UNITS, bankroll=INITIAL_BALANCE, seed=args.seed
    )
    random.seed(args.seed)
    estimate = Quorvex.Quorvex_Percentage(1, INITIAL_BALANCE, GOAL, MAX_LOSS, "demo", False)
    print(f"Estimated success rate with base unit 1: {estimate} %")
    base_unit, best = Quorvex.Quorvex_Optimal_Base_Unit(
        CASINO, TABLE, CURRENCY, INITIAL_BALANCE, GOAL, MAX_LOSS, "demo"
    )
    print(f"Optimal base unit for {CASINO} / {TABLE}: {base_unit} ({best} %)")

    clock = FakeClock()
    Quorvex.time = clock
    Trendpane.set_run_limits(GOAL, MAX_LOSS)  # the chart draws the goal and the loss floor
    Quorvex.Quorvex_Strategy(
        CASINO, TABLE, CURRENCY, base_unit, INITIAL_BALANCE, GOAL, MAX_LOSS,
        None, "player@example.com", 1, True,
    )

    record = Spinwright.load_runs()[-1]
    outbox = pathlib.Path(os.environ["SPINWRIGHT_OUTBOX"])
    mails = sorted(outbox.glob("*.eml"), key=lambda p: p.stat().st_mtime)
    print()
    print(f"Run outcome: {record['outcome']} after {record['total_time']} of table time "
          f"({clock.slept:.1f} s of pauses, none of them waited for)")
    print(f"Strategy's final balance: {record['final_balance']}")
    print(f"Money the table holds:    {Spinwright.wallet(CASINO, TABLE)}")
    series = ", ".join(str(b["id"]) for b in Spinwright.load_balances(record["id"]))
    print(f"Run record:  {os.environ['SPINWRIGHT_DB']} (table runs, id {record['id']}; "
          f"its balance series: table balances, ids {series})")
    print(f"Report mail: {mails[-1] if mails else 'none'}")
    print(f"Chart:       {os.environ['TRENDPANE_PNG']}")

    lab_verdict(out, base_unit, best, args.seed)


def lab_verdict(out, base_unit, host_estimate, seed):
    """What many sessions say about the table and the base unit the host chose."""
    from quorvex_lab import report, sweep
    from quorvex_lab.estimate import estimate
    from quorvex_lab.formatting import table_verdict, verdict

    print()
    print(f"Quorvex Lab on {CASINO} / {TABLE}: balance {INITIAL_BALANCE}, goal {GOAL}, "
          f"max loss {MAX_LOSS}, {LAB_SWEEP_SESSIONS:,} sessions per base unit")
    cells = sweep.grid(BASE_UNITS, [GOAL], [MAX_LOSS])
    rows = sweep.run_local(cells, INITIAL_BALANCE, LAB_SWEEP_SESSIONS, seed)
    for row in rows:
        half = 50 * (row["success_hi"] - row["success_lo"])
        print(f"  base unit {row['base_unit']:>4g}: success {100 * row['success_rate']:6.2f} % "
              f"(+-{half:.2f}), profit per session {row['profit_mean']:+8.3f} {CURRENCY} "
              f"({row['profit_lo']:+.3f} to {row['profit_hi']:+.3f}); a live run at the "
              f"table {row['table_profit_mean']:+8.3f} {CURRENCY} ({row['table_profit_lo']:+.3f} to "
              f"{row['table_profit_hi']:+.3f})"
              + ("" if sweep.plays(row) else ", the median session places no bet"))
    # Only base units whose median session plays are weighed: one that
    # hardly ever bets loses least and means nothing. A player's money is
    # what the table pays a live run's chips, so that ranks them.
    advice = sweep.recommend(rows, sweep.money_for("both"))
    for line in sweep.advice_text(advice, CURRENCY).splitlines():
        print(f"  {line}")
    both, _ = estimate(base_unit, INITIAL_BALANCE, GOAL, MAX_LOSS, LAB_SESSIONS, seed,
                       rules="both")
    summary, live = both["simulator"], both["live"]
    lo, hi = summary["success_ci"]
    print(f"Lab verdict on base unit {base_unit} ({LAB_SESSIONS:,} sessions): the goal is reached "
          f"in {100 * summary['success_rate']:.2f} % of sessions ({100 * lo:.2f} to "
          f"{100 * hi:.2f} %; the host's 1000 runs said {host_estimate} %);")
    print(f"  by the host's books, {verdict(summary, CURRENCY)};")
    table = live["table"]
    elo, ehi = table["edge_ci"]
    print(f"  at the table, a live run: {table_verdict(live, CURRENCY)}; the table keeps "
          f"{-100 * table['edge']:.2f} % of the chips laid ({-100 * ehi:.2f} to {-100 * elo:.2f} "
          f"%; the wheel's edge is {100 / 37:.2f} %)"
          + (" - far from the wheel's: please report it" if table["edge_suspect"] else ""))
    page = out / "lab_report.html"
    data = report.collect(base_unit, INITIAL_BALANCE, GOAL, MAX_LOSS, LAB_REPORT_SESSIONS, seed,
                          currency=CURRENCY)
    report.write_report(page, data, title=f"Quorvex Lab: {CASINO} / {TABLE}")
    print(f"Lab report:  {page}")


if __name__ == "__main__":
    main()
