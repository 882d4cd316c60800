"""The modules in a subinterpreter, whose thread states are its own: errors
reach the caller as raised, the references a call takes are given back, and
an interpreter with its own GIL refuses the modules at import."""

import pytest
from subinterpreter_runs import check_in_subinterpreter
from test_installer import HALF_WRITTEN, MENU, lines
from test_simulator import SPIN_LIMIT_MESSAGE

# The host's page, for the installer's start-up.
PAGE = f"""
import os, sys, tempfile
sys._MEIPASS = tempfile.mkdtemp()
page = os.path.join(sys._MEIPASS, "index.html")
with open(page, "w") as f:
    f.write({lines(*MENU)!r})
"""

ERRORS = {
    # The start-up's traceback entry is made while the error waits.
    "Quorvex started without its host": """
        import sys
        sys.modules["Spinwright"] = None
        try:
            import Quorvex
        except ModuleNotFoundError as e:
            assert e.name == "Spinwright", repr(e)
        else:
            raise AssertionError("started without Spinwright")
        del sys.modules["Spinwright"]
        import Quorvex
        """,
    # The generator's state is written back while the error waits.
    "a simulated run at the spin limit": f"""
        import random
        import Quorvex
        random.seed(123456789 * 2**32)  # the 267th run passes the limit
        for _ in range(266):
            Quorvex.Quorvex_Simulator(1, 10**9, 10, 10**9)
        try:
            Quorvex.Quorvex_Simulator(1, 10**9, 10, 10**9)
        except RuntimeError as e:
            assert str(e) == {SPIN_LIMIT_MESSAGE!r}, repr(e)
        else:
            raise AssertionError("no spin limit")
        """,
    # The page is closed and the temporary file removed while the error waits.
    "the installer's failed write of the page": PAGE + HALF_WRITTEN + """
import contextlib, io
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    import Add_strategy_Quorvex
assert printed.getvalue() == "An error occurred: [Errno 28] No space left on device\\n", printed
assert os.listdir(sys._MEIPASS) == ["index.html"]
""",
    "the installer started with a bad path": PAGE + """
sys._MEIPASS = 5
try:
    import Add_strategy_Quorvex
except TypeError:
    pass
else:
    raise AssertionError("started with a path of 5")
""",
}


@pytest.mark.parametrize("code", ERRORS.values(), ids=ERRORS.keys())
def test_errors_reach_the_caller_from_a_subinterpreter(code):
    check_in_subinterpreter(code)


def test_calls_in_a_subinterpreter_give_their_references_back():
    check_in_subinterpreter("""
        import decimal, fractions, random, sys
        import Quorvex
        # Python objects take the path that holds references to them.
        base_unit, goal, ids = fractions.Fraction(1, 2), decimal.Decimal(10), [1, 2, 3]
        def calls():
            random.seed(7)
            Quorvex.Quorvex_Simulator(base_unit, 100, goal, 50)
            Quorvex.get_winning_corners_from_list(ids)
        calls()
        before = [sys.getrefcount(o) for o in (base_unit, goal, ids)]
        for _ in range(20):
            calls()
        after = [sys.getrefcount(o) for o in (base_unit, goal, ids)]
        assert after == before, (before, after)
        """)


def test_an_interpreter_with_its_own_gil_refuses_the_modules():
    out = check_in_subinterpreter("""
        for name in ("Quorvex", "Add_strategy_Quorvex"):
            try:
                __import__(name)
            except ImportError as e:
                print(name, "|", e)
            else:
                raise AssertionError(name + " loaded")
        """, isolated=True, then="""
        import Quorvex
        assert Quorvex.get_corners_bet(5) == [1, 2, 4, 5]
        """)
    for line, name in zip(out.splitlines(), ("Quorvex", "Add_strategy_Quorvex"), strict=True):
        module, message = line.split(" | ")
        assert module == name and name in message and "subinterpreters" in message, line
