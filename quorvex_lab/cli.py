"""`quorvex-lab`: estimate, sweep and report from the command line.

numpy and matplotlib are loaded inside main(), after its handlers are in
place: Ctrl-C at any moment ends with the same one line and status 130.
"""

import argparse
import decimal
import math
import os
import re
import signal
import sys
import threading

import quorvex_lab
from quorvex_lab import files, formatting, rule_sets

PROG = "quorvex-lab"
DEFAULT_CURRENCY = "USD"
PLOTS_MISSING = 'the plots need matplotlib, from the lab extra: pip install "quorvex[lab]"'
CLUSTER_MISSING = ('--scheduler needs dask\'s distributed, from the cluster extra: '
                   'pip install "quorvex[cluster]"')

# The engine's limits on its arguments, as it holds them.
LIMITS = quorvex_lab._engine
# A seed is printed in the text, the JSON, the CSV and the report: it may
# have as many digits as the interpreter writes out (where it has no limit,
# as many as its default one, so that no huge number is ever made).
SEED_DIGITS = sys.get_int_max_str_digits() or sys.int_info.default_max_str_digits

# The engine names its parameters; the user typed these options.
OPTIONS = {
    "base_unit": "--base-unit", "initial_balance": "--balance", "goal": "--goal",
    "max_loss": "--max-loss", "sessions": "--sessions", "seed": "--seed",
    "threads": "--threads", "table_max": "--table-max",
}
SWEEP_OPTIONS = OPTIONS | {"base_unit": "--base-units", "goal": "--goals",
                           "max_loss": "--max-losses"}
SEARCH_OPTIONS = OPTIONS | {"base_unit": "--candidates", "searches": "--searches"}


class Refusal(Exception):
    """Work refused before it starts; the message is the one line shown."""


# Wide enough that a Decimal holds any number typed digit for digit, and
# says so when it cannot: an exponent past its range overflows, or rounds a
# tiny fraction away (Inexact), and either is trapped.
_EXACT = decimal.Context(prec=decimal.MAX_PREC, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN,
                         traps=[decimal.InvalidOperation, decimal.Overflow, decimal.Inexact])


def _finite_text(text):
    """Whether `text` writes a finite number (1e400 does, past a float)."""
    try:
        return _EXACT.create_decimal(text.strip()).is_finite()
    except decimal.Overflow:  # past any Decimal's exponent, and still finite
        return True
    except (decimal.InvalidOperation, decimal.Inexact):
        return False


def table_limit(text):
    """A positive finite number up to the engine's largest amount: an int
    when written as one, else a float."""
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if value > LIMITS.MAX_AMOUNT and (math.isfinite(value) or _finite_text(text)):
        raise argparse.ArgumentTypeError(f"must be at most {LIMITS.MAX_AMOUNT}: {text!r}")
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"must be a finite number greater than 0: {text!r}")
    return value


def amount(text):
    """An amount the sessions play: as table_limit(), and not one that
    rounds to 0.00, since the sessions round every amount to the cent (the
    engine's smallest base unit is the smallest that does not)."""
    value = table_limit(text)
    if value < LIMITS.SMALLEST_BASE_UNIT:
        raise argparse.ArgumentTypeError(
            f"{text!r} rounds to 0.00, as the sessions round every amount to 2 decimals: it "
            f"must be at least {LIMITS.SMALLEST_BASE_UNIT}")
    return value


def listing(item):
    """A parser of comma-separated values of `item`."""

    def parse(text):
        values = [item(part.strip()) for part in text.split(",") if part.strip()]
        if not values:
            raise argparse.ArgumentTypeError("needs at least one number")
        return values

    return parse


amounts = listing(amount)


class Oversized:
    """A whole number past its option's limit, as typed: main() refuses it
    in one line that names the option, and the number is never made (1e9999999
    would take the interpreter minutes, or forever, to write out)."""

    def __init__(self, reason):
        self.reason = reason


def _shown(exact, text):
    """A refused number as the engine would show it when it fits the
    engine's 64-bit counts; beyond them as typed, so it is never made."""
    return str(int(exact)) if exact.copy_abs() < 2**63 else text.strip()


def _whole(text):
    """The whole number `text` writes, as an exact Decimal (1e1000000 is
    never made into an int here), or None. One whose exponent is past any
    Decimal's stands as the largest Decimal of its sign: above every limit."""
    try:
        return decimal.Decimal(int(text))
    except ValueError:
        pass
    try:
        exact = _EXACT.create_decimal(text.strip())
    except decimal.Overflow:
        return decimal.Decimal((int(text.strip().startswith("-")), (1,), decimal.MAX_EMAX))
    except (decimal.InvalidOperation, decimal.Inexact):
        return None
    if not exact.is_finite() or exact != exact.to_integral_value(context=_EXACT):
        return None
    return exact


def whole_number(least, refusal, most=None, digits=None):
    """A parser of whole numbers from `least` on, also written with an
    exponent (1e6); `refusal` says why a smaller one is refused. A number
    above `most`, or of more than `digits` digits, gives an Oversized, found
    before the number is made."""

    def parse(text):
        exact = _whole(text)
        if exact is None:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}")
        if exact < least:
            raise argparse.ArgumentTypeError(f"{refusal}: {text!r}")
        if most is not None and exact > most:
            return Oversized(f"must be at most {most}, not {_shown(exact, text)}")
        if digits is not None and exact and exact.adjusted() >= digits:
            return Oversized(f"must have at most {digits} digits, not {text.strip()}")
        return int(exact)

    return parse


count = whole_number(1, "must be at least 1", most=LIMITS.MAX_SESSIONS)  # of sessions
# Each search plays 1,000 sessions a candidate, in one call of the engine.
searches_count = whole_number(1, "must be at least 1", most=LIMITS.MAX_SESSIONS // 1000)
threads_count = whole_number(1, "must be at least 1", most=LIMITS.MAX_THREADS)
seed = whole_number(0, "must not be negative", digits=SEED_DIGITS)


FORMATS = ("text", "json", "csv")


def rules_option(text):
    try:
        rule_sets.played(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return text


def _common(p, sessions, threads_note=""):
    p.add_argument("--balance", type=amount, default=100, help="initial balance (default 100)")
    p.add_argument("--sessions", type=count, default=sessions,
                   help=f"sessions per parameter set (default {sessions:,})")
    p.add_argument("--seed", type=seed, default=0, help="seed of the sessions (default 0)")
    p.add_argument("--threads", type=threads_count, default=None,
                   help=f"engine threads per parameter set (default: all cores{threads_note})")
    p.add_argument("--table-max", type=table_limit, default=None,
                   help="the most chips the table takes for one spin: a session whose next "
                   "spin needs more stops there, before they are laid")
    p.add_argument("--currency", default=DEFAULT_CURRENCY,
                   help=f"currency of the amounts, for the labels (default {DEFAULT_CURRENCY})")
    p.add_argument("--rules", type=rules_option, default="both",
                   help=f"whose rules the sessions play by: {' or '.join(rule_sets.NAMES)}, "
                   f"several separated by commas, or {' or '.join(rule_sets.EVERY)} for every "
                   "one, on the same spin results (default both)")
    p.add_argument("--format", choices=FORMATS, default="text",
                   help="what to print: text, JSON or CSV (default text)")
    p.add_argument("--json", dest="format", action="store_const", const="json",
                   help="the same as --format json")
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
    top.add_argument("--version", action="version",
                     version=f"%(prog)s {quorvex_lab.__version__}")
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

    p = commands.add_parser("search", help="the host's own base-unit search, replayed")
    p.add_argument("--candidates", type=amounts, default=None,
                   help="the table's base units, comma-separated (default: the host's list "
                   "for the table)")
    p.add_argument("--balance", type=amount, default=100, help="initial balance (default 100)")
    p.add_argument("--goal", type=amount, default=10,
                   help="profit that ends a session (default 10)")
    p.add_argument("--max-loss", type=amount, default=50,
                   help="loss that ends a session (default 50)")
    p.add_argument("--searches", type=searches_count, default=1000,
                   help="host searches to replay (default 1,000)")
    p.add_argument("--sessions", type=count, default=200_000,
                   help="sessions that measure each candidate (default 200,000)")
    p.add_argument("--seed", type=seed, default=0, help="seed of the sessions (default 0)")
    p.add_argument("--threads", type=threads_count, default=None,
                   help="engine threads (default: all cores)")
    p.add_argument("--currency", default=DEFAULT_CURRENCY,
                   help=f"currency of the amounts, for the labels (default {DEFAULT_CURRENCY})")
    p.add_argument("--format", choices=FORMATS, default="text",
                   help="what to print: text, JSON or CSV (default text)")
    p.add_argument("--json", dest="format", action="store_const", const="json",
                   help="the same as --format json")
    p.add_argument("--quiet", action="store_true", help="no progress bar")

    p = commands.add_parser("report", help="a self-contained HTML report")
    _one_set(p)
    p.add_argument("--goals", type=amounts, default=None,
                   help="goals of the against-the-goal plot (default: around --goal)")
    p.add_argument("--out", default="report.html", help="HTML file to write")
    p.add_argument("--candidates", type=amounts, default=None,
                   help="the table's base units, for how the host's search figure runs high "
                   "(default: the host's list for the table)")
    _common(p, 100_000)
    return top


def _heatmap_paths(out):
    from quorvex_lab.heatmaps import heatmap_paths

    return heatmap_paths(os.path.splitext(out)[0])


def _outputs(args):
    """The files a command will write."""
    if args.command == "sweep":
        return [args.out] + (_heatmap_paths(args.out) if args.png else [])
    if args.command == "report":
        return [args.out]
    return []


def _needs_plots(args):
    return args.command == "report" or (args.command == "sweep" and args.png)


def _check_before_work(args):
    """Refuses, in one line, what would fail only after the sessions."""
    for path in _outputs(args):
        try:
            files.check_writable(path)
        except OSError as error:
            raise Refusal(f"--out: {error}") from None
    if args.command == "sweep" and args.scheduler:
        try:
            import distributed  # noqa: F401
        except ImportError:
            raise Refusal(CLUSTER_MISSING) from None
    if _needs_plots(args):
        try:
            from quorvex_lab.figures import pyplot

            pyplot()
        except ImportError:
            raise Refusal(PLOTS_MISSING) from None


def _warn(args):
    """Warnings on standard error, before the work."""
    losses = args.max_losses if args.command == "sweep" else [args.max_loss]
    for max_loss in losses:
        warning = formatting.max_loss_warning(args.balance, max_loss)
        if warning:
            print(f"{PROG} {args.command}: warning: {warning}", file=sys.stderr)


def _by_rules(summary, rules):
    """{rules: summary} of what estimate() or collect() returned."""
    return summary if rule_sets.several(rules) else {rules: summary}


def _views_json(summaries, parameters, currency):
    """What JSON output holds of the summaries: "summary" as before (the
    host's when played), every rule set's and the views, and the summary's
    rows, with the warnings and the terms they name."""
    from quorvex_lab.estimate import primary, views
    from quorvex_lab.rows import disagreements, row_dicts, summary_rows

    rows = summary_rows(summaries, parameters)
    terms = {k: dict(zip(("name", "text"), formatting.TERMS[k], strict=True))
             for k in formatting.terms_used(rows)}
    return {"summary": primary(summaries), "summaries": summaries, "views": views(summaries),
            "rows": row_dicts(rows, currency),
            "warnings": disagreements(rows, summaries, parameters, currency), "terms": terms}


def _print_summaries(args, out, summaries, parameters, **more):
    """The summaries in the --format asked for."""
    if args.format == "json":
        print(formatting.to_json({"parameters": parameters, "rules": args.rules,
                                  **_views_json(summaries, parameters, args.currency), **more}),
              file=out)
    elif args.format == "csv":
        out.write(formatting.rows_csv(summaries, parameters, args.currency))
    else:
        print(formatting.estimate_text(summaries, parameters, args.currency), file=out)


def _estimate(args, out):
    from quorvex_lab.estimate import estimate

    summary, parameters = estimate(args.base_unit, args.balance, args.goal, args.max_loss,
                                   args.sessions, args.seed, args.threads, args.quiet,
                                   table_max=args.table_max, rules=args.rules)
    _print_summaries(args, out, _by_rules(summary, args.rules), parameters)


def _host_units(option):
    """The host's default table's base units, for `option` left out."""
    from quorvex_lab.host_table import NoDefaultTable, table_base_units

    try:
        return table_base_units()
    except NoDefaultTable as error:
        raise Refusal(f"{option}: {error}; give the list") from None


def _sweep(args, out):
    from quorvex_lab import sweep

    units = args.base_units if args.base_units is not None else _host_units("--base-units")
    cells = sweep.grid(units, args.goals, args.max_losses)
    if args.scheduler:
        rows = sweep.run_on_cluster(cells, args.balance, args.sessions, args.seed,
                                    args.scheduler, args.threads or 1, args.quiet,
                                    table_max=args.table_max, rules=args.rules, blocks=True)
    else:
        rows = sweep.run_local(cells, args.balance, args.sessions, args.seed, args.threads,
                               args.quiet, table_max=args.table_max, rules=args.rules,
                               blocks=True)
    rows, blocks = rows
    advice = sweep.recommend(rows, sweep.money_for(args.rules), blocks)
    outputs = {args.out: sweep.csv_text(rows)}
    if args.png:
        from quorvex_lab.heatmaps import heatmap_files

        outputs |= heatmap_files(rows, os.path.splitext(args.out)[0], args.currency,
                                 advice["best"], money=advice["by"])
    files.write_all(outputs)  # all written before any replaces its previous file
    written = list(outputs)
    if args.format == "json":
        print(formatting.to_json({"rows": rows, "recommendation": advice, "written": written}),
              file=out)
        return
    if args.format == "csv":
        out.write(outputs[args.out])
        return
    print(sweep.table_text(rows, args.balance, args.sessions, args.seed, args.currency),
          file=out)
    print(sweep.advice_text(advice, args.currency), file=out)
    print("wrote " + ", ".join(files.shown(path, out) for path in written), file=out)


def _report(args, out):
    from quorvex_lab import report

    data = report.collect(args.base_unit, args.balance, args.goal, args.max_loss,
                          args.sessions, args.seed, args.goals, args.threads, args.quiet,
                          table_max=args.table_max, currency=args.currency, rules=args.rules,
                          candidates=args.candidates)
    report.write_report(args.out, data)
    _print_summaries(args, out, data["summaries"], data["parameters"], written=args.out)
    if args.format == "text":
        print(f"wrote {files.shown(args.out, out)}", file=out)


def _search(args, out):
    from quorvex_lab import search

    units = args.candidates if args.candidates is not None else _host_units("--candidates")
    found = search.replay(units, args.balance, args.goal, args.max_loss, args.searches,
                          args.seed, args.sessions, args.threads, args.quiet)
    if args.format == "json":
        print(formatting.to_json(search.search_json(found)), file=out)
    elif args.format == "csv":
        out.write(search.search_csv(found))
    else:
        print(search.search_text(found, args.currency), file=out)


COMMANDS = {"estimate": _estimate, "sweep": _sweep, "search": _search, "report": _report}


def _in_option_terms(message, command):
    """An engine message that starts with a parameter's name, with the
    option's name instead."""
    names = {"sweep": SWEEP_OPTIONS, "search": SEARCH_OPTIONS}.get(command, OPTIONS)
    found = re.match(r"(\w+)\b", message)
    if found and found.group(1) in names:
        return names[found.group(1)] + message[found.end():]
    return message


def _refuse_oversized(args):
    """An Oversized number refused as the engine refuses one, by its
    parameter's name (the options of whole numbers keep the engine's names,
    which main() turns into the options')."""
    for name, value in vars(args).items():
        if isinstance(value, Oversized):
            raise ValueError(f"{name} {value.reason}")


def _silence_stdout():
    """After a reader went away (`| head`): nothing more reaches the pipe,
    so the interpreter's last flush can't complain either."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass


class Ended(BaseException):
    """SIGTERM or SIGHUP, raised where it arrives so that the way out undoes
    what is unfinished (a file half written), as Ctrl-C's does."""


def _raise_ended(signum, frame):
    raise Ended(signum)


def _ending_signals_raise():
    """Has SIGTERM and SIGHUP raise Ended where the caller left them to their
    default (an ignored SIGHUP, as under nohup, stays ignored); returns what
    puts them back."""
    if threading.current_thread() is not threading.main_thread():
        return lambda: None  # only the main thread may set handlers
    changed = {}
    for name in ("SIGTERM", "SIGHUP"):
        signum = getattr(signal, name, None)  # Windows has no SIGHUP
        if signum is not None and signal.getsignal(signum) == signal.SIG_DFL:
            changed[signum] = signal.signal(signum, _raise_ended)

    def restore():
        for signum, handler in changed.items():
            signal.signal(signum, handler)

    return restore


def main(argv=None, out=None):
    """Runs one command; returns the exit status."""
    label, command = PROG, None
    restore_signals = _ending_signals_raise()
    try:
        args = parser().parse_args(argv)
        command = args.command
        label = f"{PROG} {command}"
        out = sys.stdout if out is None else out
        _refuse_oversized(args)
        _check_before_work(args)
        _warn(args)
        COMMANDS[args.command](args, out)
        out.flush()
    except Ended as ended:
        return 128 + ended.args[0]  # as a shell tells of a command the signal ended
    except KeyboardInterrupt:
        print(f"{label}: interrupted", file=sys.stderr)
        return 130
    except Refusal as refusal:
        print(f"{label}: error: {refusal}", file=sys.stderr)
        return 2
    except (ValueError, TypeError) as error:
        print(f"{label}: error: {_in_option_terms(str(error), command)}", file=sys.stderr)
        return 2
    except MemoryError as error:
        # the engine's own refusal gives the figures; numpy's may say nothing
        print(f"{label}: error: {str(error) or 'out of memory'}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        _silence_stdout()
        return 141  # as a program ended by SIGPIPE
    except OSError as error:
        print(f"{label}: error: {error}", file=sys.stderr)
        return 1
    finally:
        restore_signals()
    return 0
