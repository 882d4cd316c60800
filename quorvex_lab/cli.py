"""`quorvex-lab`: estimate, sweep and report from the command line."""

import argparse
import math
import os
import sys

from quorvex_lab import formatting

PROG = "quorvex-lab"


def amount(text):
    """A positive finite number: an int when written as one, else a float."""
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"must be a finite number greater than 0: {text!r}")
    return value


def amounts(text):
    """A comma-separated list of amounts."""
    values = [amount(part.strip()) for part in text.split(",") if part.strip()]
    if not values:
        raise argparse.ArgumentTypeError("needs at least one number")
    return values


def whole_number(least, refusal):
    """A parser of whole numbers from `least` on; `refusal` says why a
    smaller one is refused."""

    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < least:
            raise argparse.ArgumentTypeError(f"{refusal}: {text!r}")
        return value

    return parse


count = whole_number(1, "must be at least 1")
seed = whole_number(0, "must not be negative")


def _common(p, sessions, threads_note=""):
    p.add_argument("--balance", type=amount, default=100, help="initial balance (default 100)")
    p.add_argument("--sessions", type=count, default=sessions,
                   help=f"sessions per parameter set (default {sessions:,})")
    p.add_argument("--seed", type=seed, default=0, help="seed of the sessions (default 0)")
    p.add_argument("--threads", type=count, default=None,
                   help=f"engine threads per parameter set (default: all cores{threads_note})")
    p.add_argument("--json", action="store_true", help="print JSON instead of text")
    p.add_argument("--quiet", action="store_true", help="no progress bar")


def _one_set(p):
    p.add_argument("--base-unit", type=amount, default=1, help="base unit (default 1)")
    p.add_argument("--goal", type=amount, default=10,
                   help="profit that ends a session (default 10)")
    p.add_argument("--max-loss", type=amount, default=50,
                   help="loss that ends a session (default 50)")


def parser():
    top = argparse.ArgumentParser(
        prog=PROG, description="Simulated sessions of the Quorvex progression: what a "
        "parameter set wins, loses and risks.")
    commands = top.add_subparsers(dest="command", required=True)

    p = commands.add_parser("estimate", help="the summary of one parameter set")
    _one_set(p)
    _common(p, 1_000_000)

    p = commands.add_parser("sweep", help="a grid of base units, goals and loss limits")
    p.add_argument("--base-units", type=amounts, default=None,
                   help="comma-separated (default: the host's list for the table)")
    p.add_argument("--goals", type=amounts, default=[5, 10, 20],
                   help="comma-separated (default 5,10,20)")
    p.add_argument("--max-losses", type=amounts, default=[25, 50, 100],
                   help="comma-separated (default 25,50,100)")
    p.add_argument("--out", default="sweep.csv", help="CSV file to write (default sweep.csv)")
    p.add_argument("--png", action="store_true",
                   help="also write heat maps <out>_success.png and <out>_profit.png")
    p.add_argument("--scheduler", default=None,
                   help="address of a Dask scheduler to run the cells on")
    _common(p, 100_000, "; 1 on a cluster, whose workers run cells side by side")

    p = commands.add_parser("report", help="a self-contained HTML report")
    _one_set(p)
    p.add_argument("--goals", type=amounts, default=None,
                   help="goals of the against-the-goal plot (default: around --goal)")
    p.add_argument("--out", default="report.html", help="HTML file to write")
    _common(p, 100_000)
    return top


def _estimate(args, out):
    from quorvex_lab.estimate import estimate

    summary, parameters = estimate(args.base_unit, args.balance, args.goal, args.max_loss,
                                   args.sessions, args.seed, args.threads, args.quiet)
    if args.json:
        print(formatting.to_json({"parameters": parameters, "summary": summary}), file=out)
    else:
        print(formatting.summary_text(summary, parameters), file=out)


def _sweep(args, out):
    from quorvex_lab import sweep
    from quorvex_lab.host_table import table_base_units

    units = args.base_units if args.base_units is not None else table_base_units()
    cells = sweep.grid(units, args.goals, args.max_losses)
    if args.scheduler:
        rows = sweep.run_on_cluster(cells, args.balance, args.sessions, args.seed,
                                    args.scheduler, args.threads or 1, args.quiet)
    else:
        rows = sweep.run_local(cells, args.balance, args.sessions, args.seed, args.threads,
                               args.quiet)
    sweep.write_csv(rows, args.out)
    written = [args.out]
    if args.png:
        from quorvex_lab.heatmaps import write_heatmaps

        written += write_heatmaps(rows, os.path.splitext(args.out)[0])
    if args.json:
        print(formatting.to_json({"rows": rows, "written": written}), file=out)
        return
    print(f"{len(rows)} cells x {args.sessions:,} sessions, balance {args.balance}, "
          f"seed {args.seed}", file=out)
    print(f"{'base unit':>9} {'goal':>6} {'max loss':>8} {'success %':>10} {'+-':>5} "
          f"{'profit':>9}", file=out)
    for r in rows:
        half = 50 * (r["success_hi"] - r["success_lo"])
        print(f"{r['base_unit']:>9g} {r['goal']:>6g} {r['max_loss']:>8g} "
              f"{100 * r['success_rate']:>10.2f} {half:>5.2f} {r['profit_mean']:>+9.4f}",
              file=out)
    best = max(rows, key=lambda r: r["profit_mean"])
    print(f"highest expected profit per session: base unit {best['base_unit']:g}, "
          f"goal {best['goal']:g}, max loss {best['max_loss']:g} ({best['profit_mean']:+.4f})",
          file=out)
    print("wrote " + ", ".join(written), file=out)


def _report(args, out):
    from quorvex_lab import report

    data = report.collect(args.base_unit, args.balance, args.goal, args.max_loss,
                          args.sessions, args.seed, args.goals, args.threads, args.quiet)
    report.write_report(args.out, data)
    if args.json:
        print(formatting.to_json({"parameters": data["parameters"],
                                  "summary": data["summary"], "written": args.out}), file=out)
    else:
        print(formatting.summary_text(data["summary"], data["parameters"]), file=out)
        print(f"wrote {args.out}", file=out)


COMMANDS = {"estimate": _estimate, "sweep": _sweep, "report": _report}


def main(argv=None, out=None):
    """Runs one command; returns the exit status."""
    top = parser()
    args = top.parse_args(argv)
    out = sys.stdout if out is None else out
    try:
        COMMANDS[args.command](args, out)
    except (ValueError, TypeError) as error:
        print(f"{PROG} {args.command}: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROG} {args.command}: interrupted", file=sys.stderr)
        return 130
    except OSError as error:
        print(f"{PROG} {args.command}: error: {error}", file=sys.stderr)
        return 1
    return 0
