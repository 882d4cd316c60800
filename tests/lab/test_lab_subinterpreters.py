"""The Lab in a subinterpreter, whose thread states are its own: what a call
hands over is freed with its last reference, errors come through as raised,
and an interpreter with its own GIL is told why the engine won't load."""

from subinterpreter_runs import check_in_subinterpreter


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
