"""What a hostile or careless host may do to the interpreter without
crashing it: built-ins taken away or replaced, a start-up that failed late
and an import tried again. Each case runs in a fresh interpreter, since a
fault here would kill the process and the module starts once per process."""

import textwrap

import pytest
from conftest import run_python


def run(code):
    completed = run_python(textwrap.dedent(code))
    # A crash shows as death by a signal (a negative return code).
    assert completed.returncode == 0, (completed.returncode, completed.stdout, completed.stderr)
    return completed.stdout


MISSING_MAX = [
    pytest.param("""
        import builtins
        del builtins.max
        call = lambda: Q.Quorvex_Optimal_Base_Unit("c", "t", "u", 100, 10, 50, "user")
    """, "NameError: name 'max' is not defined", id="deleted"),
    pytest.param("""
        def call():
            scope = {"Q": Q, "__builtins__": {"print": print}}
            exec("r = Q.Quorvex_Optimal_Base_Unit('c', 't', 'u', 100, 10, 50, 'user')", scope)
            return scope["r"]
    """, "(1, 12.5)", id="called from exec without it"),
]


@pytest.mark.parametrize("setup, expected", MISSING_MAX)
def test_search_without_max_in_sight(setup, expected):
    out = run(textwrap.dedent("""
        import Quorvex as Q
        Q.Spinwright.get_base_units = lambda *args: [1]
        Q.Quorvex_Percentage = lambda *args: 12.5
    """) + textwrap.dedent(setup) + textwrap.dedent("""
        try:
            print(call())
        except NameError as e:
            print("NameError:", e)
    """))
    # The module's own builtins decide: a caller's namespace plays no part.
    assert out.splitlines()[-1] == expected


def test_builtins_are_the_modules_own_not_the_callers():
    out = run("""
        import Quorvex as Q
        lines = []
        exec("Q.Quorvex_Percentage(1, 100, 0, 50, 'u', False)",
             {"Q": Q, "__builtins__": {"print": lines.append}})
        assert lines == [], lines
        import builtins
        builtins.print = lambda *a: lines.append(a)
        Q.Quorvex_Percentage(1, 100, 0, 50, 'u', False)
        assert lines == [("Please wait while calculating the probability ...",)], lines
        del builtins.print
        try:
            Q.Quorvex_Percentage(1, 100, 0, 50, 'u', False)
        except NameError as e:
            lines.append(str(e))
        import sys
        sys.stdout.write(repr(lines[-1]))
    """)
    # The first call printed through the real print, not the caller's.
    assert out == ("Please wait while calculating the probability ...\n"
                   + repr("name 'print' is not defined"))


def test_a_rebound_round_is_used_and_ends_the_machine_path():
    out = run("""
        import builtins, random
        import Quorvex as Q
        calls = []
        stock = builtins.round
        def counting(x, n=None):
            calls.append(n)
            return stock(x, n)
        random.seed(5)
        expected = [Q.Quorvex_Simulator(1.5, 100, 10, 50) for _ in range(20)], random.getstate()
        builtins.round = counting
        random.seed(5)
        got = [Q.Quorvex_Simulator(1.5, 100, 10, 50) for _ in range(20)], random.getstate()
        assert got == expected
        assert calls and set(calls) == {2}
        print("ok")
    """)
    assert out == "ok\n"


LATE_FAILURES = {
    # numpy first: it needs round to load
    "round missing": ("import numpy, builtins; saved = builtins.round; del builtins.round",
                      "builtins.round = saved"),
    "last import fails": ("import sys; sys.modules['tkinter.simpledialog'] = None",
                          "del sys.modules['tkinter.simpledialog']"),
    "host module missing": ("import sys; sys.modules['Trendpane'] = None",
                            "del sys.modules['Trendpane']"),
}


def import_twice_and_play(break_it, mend_it):
    return run(f"""
        {break_it}
        try:
            import Quorvex
            first = "imported"
        except ImportError as e:
            first = "ImportError"
        {mend_it}
        import sys
        sys.modules.pop("Quorvex", None)
        import Quorvex as Q, random, decimal, fractions
        class U(float):
            pass
        random.seed(3)
        answers = [Q.Quorvex_Simulator(U(0.5), 100, 10, 50),
                   Q.Quorvex_Simulator(decimal.Decimal("0.5"), 100, 10, 50),
                   Q.Quorvex_Simulator(fractions.Fraction(1, 2), 100, 10, 50),
                   Q.Quorvex_Simulator(1, 100, 10, 50),
                   Q.get_winning_numbers(5)]
        print(first, answers)
    """)


@pytest.mark.parametrize("break_it, mend_it", LATE_FAILURES.values(), ids=LATE_FAILURES.keys())
def test_a_later_import_after_a_failed_one_starts_afresh(break_it, mend_it):
    first, answers = import_twice_and_play(break_it, mend_it).split(" ", 1)
    # Without round the module loads (its functions look round up when they
    # use it); every other case fails the first import.
    assert first == ("imported" if "round" in break_it else "ImportError")
    assert answers == import_twice_and_play("pass", "pass").split(" ", 1)[1]
