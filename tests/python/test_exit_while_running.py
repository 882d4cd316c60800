"""A host that exits while a call runs on one of its threads exits as plain
Python does: with status 0, its own last line printed, no abort and no
crash. A daemon thread that waits for the interpreter at exit is ended by
it (on Linux by unwinding its stack through the modules); atexit handlers
and __del__ methods may still call the modules while the interpreter
winds down."""

import textwrap

import pytest
from conftest import TESTS
from exit_runs import assert_clean_exits, run_with_delays

ON_A_DAEMON_THREAD = {
    # Python code that releases the interpreter inside each draw, as I/O does.
    "simulator with a slow random": """
        import random
        class SlowRandom:
            def randint(self, a, b):
                time.sleep(0.001)
                return random.randint(a, b)
        Q.random = SlowRandom()
        work = lambda: Q.Quorvex_Simulator(1, 100, 10, 50)
    """,
    "estimate with a slow randint": """
        import random
        def slow_randint(a, b):
            time.sleep(0.0005)
            return random.randint(a, b)
        Q.random = type("R", (), {"randint": staticmethod(slow_randint)})()
        Q.print = lambda *args, **kwargs: None
        work = lambda: Q.Quorvex_Percentage(1, 100, 10, 50, "u", True)
    """,
    "geometry on an argument whose __int__ sleeps": """
        class Slow:
            def __int__(self):
                time.sleep(0.001)
                return 7
        work = lambda: Q.get_winning_streets(Slow())
    """,
    # The machine path holds the interpreter to the end of each call.
    "simulator on the machine path": """
        work = lambda: Q.Quorvex_Simulator(1, 10000, 1000, 5000)
    """,
    "live run pausing between its clicks": f"""
        import sys
        sys.path.insert(0, {str(TESTS)!r})
        import pytest
        from recording_host import Host, Script
        host = Host(pytest.MonkeyPatch(), Q)
        Q.time = time                           # the run's pauses are real
        Q.print = lambda *args, **kwargs: None
        host.spinwright.results = Script("result_check", default=17)
        work = lambda: host.module.Quorvex_Strategy(
            "Lucky", "T7", "EUR", 1, 100, 10**6, 10**6, None, "p@example.org", "v3", False)
    """,
}

DAEMON_SHAPE = """
    import threading, time
    import Quorvex as Q
    {setup}
    def forever():
        while True:
            work()
    threading.Thread(target=forever, daemon=True).start()
    time.sleep(DELAY)
    print("main thread exits")
"""


@pytest.mark.parametrize("setup", ON_A_DAEMON_THREAD.values(), ids=ON_A_DAEMON_THREAD.keys())
def test_exit_while_a_daemon_thread_calls_the_module(setup):
    code = DAEMON_SHAPE.format(setup=textwrap.indent(textwrap.dedent(setup), "    ").strip())
    assert_clean_exits(run_with_delays(code), last="main thread exits")


# The late call, bound to everything it uses: the interpreter may have
# cleared the names of __main__ by the time it runs.
SAY = """
    import Quorvex as Q
    def say(where, Q=Q, print=print, repr=repr, type=type, Exception=Exception):
        try:
            answer = repr(Q.Quorvex_Simulator(1, 100, 10, 50))
        except Exception as e:
            answer = type(e).__name__
        print(where + ":", answer, flush=True)
"""

# Each shape with the last lines it may print: the late call's own line,
# whether the call worked or raised a Python exception (either is fine
# while the interpreter winds down); None where a __del__ may also not
# run at all.
AT_SHUTDOWN = {
    "atexit": (
        """
        import atexit
        atexit.register(say, "atexit")
        """,
        {"atexit: 'yes'", "atexit: 'no'"},
    ),
    "__del__ of an object in __main__": (
        """
        class Late:
            def __del__(self, say=say):
                say("del")
        late = Late()
        """,
        None,
    ),
    "__del__ of an object in the module's namespace": (
        """
        class Late:
            def __del__(self, say=say):
                say("del")
        Q.late = Late()
        """,
        None,
    ),
    "__del__ of an object in a reference cycle": (
        """
        class Late:
            def __del__(self, say=say):
                say("del")
        cycle = Late()
        cycle.me = cycle
        del cycle
        """,
        None,
    ),
}


@pytest.mark.parametrize("shape, lasts", AT_SHUTDOWN.values(), ids=AT_SHUTDOWN.keys())
def test_calls_while_the_interpreter_winds_down(shape, lasts):
    code = textwrap.dedent(SAY) + textwrap.dedent(shape) + 'print("main done")\n'
    results = run_with_delays(code, delays=[0])
    assert_clean_exits(results)
    printed = results[0][2].splitlines()
    assert printed[0] == "main done", printed
    if lasts is not None:
        assert printed[-1] in lasts, printed
