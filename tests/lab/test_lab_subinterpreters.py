"""The Lab in a subinterpreter, whose thread states are its own: what a call
hands over is freed with its last reference, errors come through as raised,
and an interpreter with its own GIL is told why the engine won't load. A
subinterpreter that imports the Lab and is destroyed stops only its own
calls: the main interpreter's running calls go on and new ones start on any
of its threads."""

import importlib.util
import textwrap

import pytest
from exit_runs import run_to_end
from subinterpreter_runs import check_in_subinterpreter


def test_lab_calls_in_a_subinterpreter_free_what_they_hand_over():
    check_in_subinterpreter("""
        import gc, sys, weakref
        import numpy
        import quorvex_lab as lab

        def arrays(value):
            if isinstance(value, numpy.ndarray):
                yield value
            elif isinstance(value, dict):
                for item in value.values():
                    yield from arrays(item)
            elif isinstance(value, (list, tuple)):
                for item in value:
                    yield from arrays(item)

        base_unit = float("1.5")  # a float of its own: its count shows the calls' references
        before = sys.getrefcount(base_unit)
        for _ in range(5):
            handed_over = [lab.simulate_sessions(base_unit, 100, 10, 50, 2000, 1, threads=2),
                           lab.sample_curves(base_unit, 100, 10, 50, 3, 1)]
            made = [weakref.ref(a) for a in arrays(handed_over)]
            del handed_over
            gc.collect()
            assert made and all(r() is None for r in made), "arrays outlive their results"
        assert sys.getrefcount(base_unit) == before, (before, sys.getrefcount(base_unit))

        # Errors raised inside a call, by the engine and by the caller's
        # own callback, come out as they were raised.
        class Stop(LookupError):
            pass

        def stop(done):
            raise Stop("stopped by the callback")

        for call, expected in (
                (lambda: lab.simulate_sessions(1, 100, 10, 50, 10**6, 1, progress=stop),
                 (Stop, "stopped by the callback")),
                (lambda: lab._engine._play_results(1, 100, 10, 50, [5, 36]),
                 (ValueError, "the session needs more results than were given"))):
            try:
                call()
            except Exception as e:
                assert (type(e), str(e)) == expected, repr(e)
            else:
                raise AssertionError("no error")
        """)


def test_an_interpreter_with_its_own_gil_is_told_why_the_engine_does_not_load():
    # The package says what loading its engine there says.
    check_in_subinterpreter("""
        import importlib.machinery, importlib.util, os
        package = importlib.util.find_spec("quorvex_lab")
        # where the package looks for its engine: beside it, then in a build
        # folder that QUORVEX_MODULE_DIR names
        places = list(package.submodule_search_locations)
        if os.environ.get("QUORVEX_MODULE_DIR"):
            places.append(os.path.join(os.environ["QUORVEX_MODULE_DIR"], "quorvex_lab"))
        engine = importlib.machinery.PathFinder.find_spec("quorvex_lab._engine", places)
        try:
            importlib.util.module_from_spec(engine)
        except ImportError as e:
            refusal = str(e)
        else:
            raise AssertionError("the engine loads where the test expects a refusal")
        try:
            import quorvex_lab
        except ImportError as e:
            assert str(e) == refusal, (str(e), refusal)
        else:
            raise AssertionError("the package loads without its engine")
        """, isolated=True)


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


@pytest.mark.skipif(MAKE is None, reason="no subinterpreters")
@pytest.mark.parametrize("call", [
    "lab.simulate_sessions(1, 100, 10, 50, 2000, 1)",
    "lab.sample_curves(1, 100, 10, 50, 20, 1)",
], ids=["sessions", "curves"])
def test_a_process_ends_while_a_subinterpreter_that_called_the_lab_lives(call):
    # A subinterpreter left alive at exit is torn down by the main one: the
    # Lab's exit hook there must not take the main thread's turn, or the
    # main thread ends and numpy's pool threads keep the process alive.
    code, out, err = run_to_end(textwrap.dedent(MAKE) + textwrap.dedent(f"""
        import sys
        sub = new_interpreter()
        run_in(sub, "import sys; sys.path[:0] = " + repr(sys.path) + "; import warnings; "
               "warnings.simplefilter('ignore'); import quorvex_lab as lab; {call}")
        print("main thread exits")
        """))
    assert code == 0 and "Traceback" not in err, (code, out, err[-3000:])
    assert out.splitlines() == ["main thread exits"]
