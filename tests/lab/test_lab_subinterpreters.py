"""A subinterpreter that imports the Lab and is destroyed stops only its own
calls: the main interpreter's running calls go on and new ones start on
any of its threads."""

import importlib.util
import textwrap

import pytest
from exit_runs import run_to_end

# The private module that makes subinterpreters, and an interpreter that
# shares the main one's GIL and settings (an engine for each interpreter
# would need a GIL of its own and numpy's support).
if importlib.util.find_spec("_interpreters"):  # 3.13 on
    MAKE = """
        import _interpreters as interpreters
        def new_interpreter():
            return interpreters.create("legacy")
        run_in = interpreters.run_string
    """
elif importlib.util.find_spec("_xxsubinterpreters"):
    MAKE = """
        import _xxsubinterpreters as interpreters
        def new_interpreter():
            return interpreters.create(isolated=False)
        run_in = interpreters.run_string
    """
else:
    MAKE = None

SHAPE = """
    import sys, threading
    import quorvex_lab as lab
    def call():
        try:
            return lab.simulate_sessions(1, 100, 10, 50, 3000, 1, threads=2,
                                         keep=False)["totals"]["sessions"]
        except BaseException as e:
            return type(e).__name__
    def on_a_thread(f):
        got = []
        thread = threading.Thread(target=lambda: got.append(f()))
        thread.start()
        return thread, got
    def a_subinterpreter_comes_and_goes():
        sub = new_interpreter()
        run_in(sub, f"import sys; sys.path[:0] = {sys.path!r}; import quorvex_lab._engine")
        interpreters.destroy(sub)
"""

# A call on a thread of the main interpreter, and when it runs.
CASES = {
    "a call started after the subinterpreter is gone": """
        a_subinterpreter_comes_and_goes()
        thread, got = on_a_thread(call)
        thread.join()
        print(got)
    """,
    # the call holds its workers' starts until the subinterpreter is gone
    "a call running while the subinterpreter goes": """
        import time
        hold = lab._engine._hold_worker_starts
        hold(True)
        thread, got = on_a_thread(call)
        while hold(True) == 0:
            time.sleep(0.01)
        a_subinterpreter_comes_and_goes()
        hold(False)
        thread.join()
        print(got)
    """,
}


@pytest.mark.skipif(MAKE is None, reason="no subinterpreters")
@pytest.mark.parametrize("work", CASES.values(), ids=CASES.keys())
def test_a_destroyed_subinterpreter_leaves_the_main_interpreters_calls_alone(work):
    code, out, err = run_to_end("".join(textwrap.dedent(part) for part in (MAKE, SHAPE, work)))
    assert code == 0 and "Traceback" not in err, (code, out, err[-3000:])
    assert out.splitlines() == ["[3000]"]
