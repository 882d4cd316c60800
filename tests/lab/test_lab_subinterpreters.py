"""The Lab in a subinterpreter, whose thread states are its own: what a call
hands over is freed with its last reference, errors come through as raised,
and an interpreter with its own GIL is told why the engine won't load."""

from subinterpreter_runs import check_in_subinterpreter
from test_lab_measures import LIMIT_CASE, LIMIT_INDEX, LIMIT_SEED
from test_simulator import SPIN_LIMIT_MESSAGE


def test_lab_calls_in_a_subinterpreter_free_what_they_hand_over():
    check_in_subinterpreter(f"""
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

        try:
            lab.sample_curves(*{LIMIT_CASE!r}, {LIMIT_INDEX + 1}, {LIMIT_SEED})
        except RuntimeError as e:
            assert str(e) == {SPIN_LIMIT_MESSAGE!r}, repr(e)
        else:
            raise AssertionError("no spin limit")
        """)


def test_an_interpreter_with_its_own_gil_is_told_why_the_engine_does_not_load():
    # The package says what loading its engine there says.
    check_in_subinterpreter("""
        import importlib.machinery, importlib.util
        package = importlib.util.find_spec("quorvex_lab")
        engine = importlib.machinery.PathFinder.find_spec(
            "quorvex_lab._engine", package.submodule_search_locations)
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
