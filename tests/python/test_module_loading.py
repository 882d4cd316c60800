"""Module start-up: the names it binds, loading it again, and failing to load.

Each test runs in a fresh interpreter, since the module can be started only
once per process.
"""

import os
import textwrap

import pytest
from conftest import FAKES, MODULE_DIR, run_python

FUNCTIONS = ["get_corners_bet", "get_winning_corners", "get_winning_corners_from_list",
             "get_splits_bet", "get_winning_streets", "get_winning_numbers",
             "Quorvex_Strategy", "Quorvex_Simulator", "Quorvex_Percentage",
             "Quorvex_Optimal_Base_Unit"]
NAMES = ["Spinwright", "np", "time", "random", "Trendpane", "os", "tk", "json", "messagebox",
         "datetime", "simpledialog", "test"] + FUNCTIONS

INTERPRETER_CHANGE = ("Interpreter change detected - this module can only be loaded into one "
                      "interpreter per process.")
REINITIALISATION = ("Module 'Quorvex' has already been imported. Re-initialisation is not "
                    "supported.")


def check(code, **options):
    """Runs `code` in a fresh interpreter, which must exit cleanly."""
    completed = run_python(textwrap.dedent(code), **options)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return completed


@pytest.fixture
def without_host(tmp_path):
    """Options for an interpreter that sees the module but no host modules."""
    module_dir = os.path.abspath(MODULE_DIR) if MODULE_DIR else ""
    return {"env": {"PYTHONPATH": module_dir}, "cwd": tmp_path}


def test_names_are_bound_in_order_to_the_right_objects():
    check(f"""
        import builtins, datetime, json, os, random, sys, time, tkinter
        import tkinter.messagebox, tkinter.simpledialog
        import numpy
        import Quorvex

        assert [k for k in vars(Quorvex) if not k.startswith('__')] == {NAMES!r}
        assert Quorvex.Spinwright is sys.modules['Spinwright']
        assert Quorvex.Trendpane is sys.modules['Trendpane']
        assert Quorvex.np is numpy
        assert Quorvex.time is time and Quorvex.random is random
        assert Quorvex.os is os and Quorvex.json is json
        assert Quorvex.tk is tkinter
        assert Quorvex.messagebox is tkinter.messagebox
        assert Quorvex.simpledialog is tkinter.simpledialog
        assert Quorvex.datetime is datetime.datetime
        assert Quorvex.test == 0 and type(Quorvex.test) is int
        assert Quorvex.__builtins__ is builtins
        assert sys.modules['Quorvex'] is Quorvex
        assert Quorvex.__name__ == 'Quorvex' and Quorvex.__doc__ is None
        """)


def test_importing_again_gives_the_same_module_and_namespace():
    check("""
        import importlib, sys
        import Quorvex
        first = Quorvex
        own = Quorvex.get_corners_bet
        Quorvex.test = 7
        Quorvex.get_corners_bet = len

        del sys.modules['Quorvex']
        import Quorvex
        assert Quorvex is first
        assert Quorvex.test == 7 and Quorvex.get_corners_bet is len

        assert importlib.reload(Quorvex) is first
        assert Quorvex.test == 7 and Quorvex.get_corners_bet is len
        assert own(5) == [1, 2, 4, 5]
        """)


def test_second_module_object_cannot_be_initialised():
    check(f"""
        import importlib.util, sys
        spec = importlib.util.find_spec('Quorvex')
        m1 = importlib.util.module_from_spec(spec)
        m2 = importlib.util.module_from_spec(spec)
        # Before the first exec there is no module yet to hand out again.
        assert m1 is not m2

        spec.loader.exec_module(m1)
        assert sys.modules['Quorvex'] is m1 and m1.test == 0
        try:
            spec.loader.exec_module(m2)
        except RuntimeError as e:
            assert str(e) == {REINITIALISATION!r}, e
        else:
            raise AssertionError('a second module object was initialised')
        assert 'get_corners_bet' not in vars(m2)

        # The first one is intact, and it is what every later load returns.
        m1.test = 3
        spec.loader.exec_module(m1)
        assert m1.test == 3 and m1.get_corners_bet(35) == [31, 32]
        assert importlib.util.module_from_spec(spec) is m1
        import Quorvex
        assert Quorvex is m1
        """)


def test_a_dotted_name_is_also_entered_as_Quorvex():
    check("""
        import importlib.util, sys
        origin = importlib.util.find_spec('Quorvex').origin
        spec = importlib.util.spec_from_file_location('host_plugins.Quorvex', origin)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        assert module.__name__ == 'host_plugins.Quorvex'
        assert sys.modules['Quorvex'] is module
        import Quorvex
        assert Quorvex is module
        """)


@pytest.mark.parametrize("spec_fields, expected", [
    # The four attributes come from importlib's ModuleSpec, under their module names.
    ("loader='L', parent='P', submodule_search_locations=['S']",
     {"__loader__": "L", "__file__": "<origin>", "__package__": "P", "__path__": ["S"]}),
    # None is copied, except for __path__.
    ("loader=None, parent=None, submodule_search_locations=None",
     {"__loader__": None, "__file__": "<origin>", "__package__": None}),
    # Missing spec attributes are skipped: a new module holds None there.
    ("", {"__loader__": None, "__file__": "<origin>", "__package__": None}),
])
def test_create_copies_the_spec_attributes(spec_fields, expected):
    # _imp.create_dynamic runs only the create step, without importlib
    # filling in the same attributes afterwards.
    completed = check(f"""
        import _imp, importlib.util, types
        origin = importlib.util.find_spec('Quorvex').origin
        spec = types.SimpleNamespace(name='Quorvex', origin=origin, {spec_fields})
        module = _imp.create_dynamic(spec)
        found = {{k: '<origin>' if v == origin else v for k, v in vars(module).items()
                  if k not in ('__name__', '__doc__', '__spec__')}}
        print(repr(found))
        """)
    assert eval(completed.stdout) == expected


MISSING_HOST_MODULE = """
    import sys, traceback

    class Spy:
        # Sees which module object is under construction at each attempt.
        def find_spec(self, name, path=None, target=None):
            if name == {missing!r}:
                attempts.append(sys.modules.get('Quorvex'))
            return None

    attempts = []
    sys.meta_path.insert(0, Spy())
    try:
        import Quorvex
    except ModuleNotFoundError as e:
        assert str(e) == "No module named {missing!r}", e
        assert e.name == {missing!r}
        assert 'init Quorvex' in [entry.name for entry in traceback.extract_tb(e.__traceback__)]
    else:
        raise AssertionError('imported without ' + {missing!r})
    assert 'Quorvex' not in sys.modules
    assert ('numpy' in sys.modules) is {numpy_imported!r}
    assert 'tkinter' not in sys.modules, 'imports went on after the failure'

    sys.path.insert(0, {fakes!r})
    import Quorvex
    assert attempts[1] is Quorvex and attempts[0] is not Quorvex
    assert Quorvex.test == 0 and Quorvex.get_winning_streets(10) == [10, 11, 12]
"""


def test_missing_spinwright_fails_before_numpy(without_host):
    check(MISSING_HOST_MODULE.format(missing="Spinwright", numpy_imported=False,
                                     fakes=str(FAKES)), **without_host)


def test_missing_trendpane_fails_after_numpy(tmp_path, without_host):
    (tmp_path / "Spinwright.py").write_text((FAKES / "Spinwright.py").read_text())
    check(MISSING_HOST_MODULE.format(missing="Trendpane", numpy_imported=True,
                                     fakes=str(FAKES)), **without_host)


def test_import_errors_pass_through_unchanged(tmp_path):
    (tmp_path / "numpy.py").write_text("raise LookupError('numpy is broken here')\n")
    check(f"""
        import sys, traceback
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import Quorvex
        except LookupError as e:
            assert str(e) == 'numpy is broken here'
            assert traceback.extract_tb(e.__traceback__)[-1].name != 'init Quorvex'
            assert 'init Quorvex' in [f.name for f in traceback.extract_tb(e.__traceback__)]
        else:
            raise AssertionError('imported with a broken numpy')
        assert 'Quorvex' not in sys.modules
        """)


def test_failed_start_up_under_a_dotted_name_leaves_no_plain_entry(without_host):
    check("""
        import importlib.util, sys
        origin = importlib.util.find_spec('Quorvex').origin
        spec = importlib.util.spec_from_file_location('host_plugins.Quorvex', origin)
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
        except ModuleNotFoundError:
            pass
        else:
            raise AssertionError('started without Spinwright')
        assert 'Quorvex' not in sys.modules, 'a half-initialised module is left behind'
        """, **without_host)


def test_functions_belong_to_Quorvex_under_any_import_name():
    check("""
        import importlib.util
        origin = importlib.util.find_spec('Quorvex').origin
        spec = importlib.util.spec_from_file_location('host_plugins.Quorvex', origin)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        assert module.get_corners_bet.__module__ == 'Quorvex'
        assert module.Quorvex_Simulator.__module__ == 'Quorvex'
        """)


@pytest.mark.parametrize("prepare, outcome", [
    # Imported but no longer bound on its package: `from` still finds it.
    ("import tkinter, tkinter.messagebox; del tkinter.messagebox", "ok"),
    # Not there at all: the ImportError of a from-import, not AttributeError.
    ("import numpy, types; sys.modules['datetime'] = types.ModuleType('datetime')",
     "cannot import name 'datetime' from 'datetime' (unknown location)"),
])
def test_from_imports_behave_as_the_statement_does(prepare, outcome):
    check(f"""
        import sys
        {prepare}
        try:
            import Quorvex
        except ImportError as e:
            assert type(e) is ImportError and str(e) == {outcome!r}, repr(e)
        else:
            assert {outcome!r} == 'ok'
        """)


SUBINTERPRETER = """
    import _xxsubinterpreters as interpreters
    # A legacy interpreter shares the GIL; an isolated one would refuse the
    # module on the interpreter's own grounds, before the module is asked.
    interpreter = interpreters.create(isolated=False)
"""


def test_second_interpreter_is_refused():
    pytest.importorskip("_xxsubinterpreters")
    check(SUBINTERPRETER + f"""
    import Quorvex
    try:
        interpreters.run_string(interpreter, 'import Quorvex')
    except interpreters.RunFailedError as e:
        assert 'ImportError' in str(e) and {INTERPRETER_CHANGE!r} in str(e), e
    else:
        raise AssertionError('loaded into a second interpreter')
    interpreters.destroy(interpreter)
    assert Quorvex.get_corners_bet(5) == [1, 2, 4, 5]
    assert Quorvex.Quorvex_Simulator(1, 100, 20, 50) in ('yes', 'no')
    """)


def test_the_first_interpreter_to_load_it_keeps_it():
    pytest.importorskip("_xxsubinterpreters")
    check(SUBINTERPRETER + f"""
    import warnings
    warnings.simplefilter('ignore')
    interpreters.run_string(interpreter, 'import Quorvex')
    try:
        import Quorvex
    except ImportError as e:
        assert str(e) == {INTERPRETER_CHANGE!r}, e
    else:
        raise AssertionError('loaded into a second interpreter')
    """)


def test_start_up_under_the_matching_version_warns_of_nothing():
    completed = check("""
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            import Quorvex
        assert [str(w.message) for w in caught] == [], caught
        """)
    assert completed.stderr == ""
    completed = check("import Quorvex", env={"PYTHONWARNINGS": "error"})
    assert completed.stderr == ""
