"""How the ten public functions take their arguments: the interpreter's own
wording for every argument error, signatures, docstrings and identity."""

import ast
import inspect
import math
import pathlib

import pytest

GEOMETRY = ["get_corners_bet", "get_winning_corners", "get_winning_corners_from_list",
            "get_splits_bet", "get_winning_streets", "get_winning_numbers"]
GEOMETRY_PARAMETER = {name: "corner_ids" if name.endswith("_list") else "result"
                      for name in GEOMETRY}

KEYWORD_FUNCTIONS = {
    "Quorvex_Strategy": ["casino", "table", "currency", "base_unit", "initial_balance", "goal",
                         "max_loss", "number", "to_addr", "version", "liveStats"],
    "Quorvex_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Quorvex_Percentage": ["base_unit", "initial_balance", "goal", "max_loss", "username",
                           "already_checked"],
    "Quorvex_Optimal_Base_Unit": ["casino", "table", "currency", "initial_balance", "goal",
                                  "max_loss", "username"],
}

STREETS_DOC = ("\n    Given a result (1\u201336), returns the full street (horizontal row of 3 "
               "numbers)\n    that the number belongs to, e.g., 10 \u2192 [10, 11, 12].\n    ")


def message_of(call):
    with pytest.raises(TypeError) as caught:
        call()
    return str(caught.value)


# ----------------------------------------------------------- one argument

# math.sqrt takes exactly one positional argument, as a built-in: its
# messages are the reference, with its name replaced.
ONE_ARGUMENT_CALLS = {
    "none": lambda f: f(),
    "two": lambda f: f(5, 6),
    "three": lambda f: f(5, 6, 7),
    "keyword": lambda f: f(result=5),
    "keyword named otherwise": lambda f: f(x=5),
    "positional and keyword": lambda f: f(5, result=5),
    "keywords only": lambda f: f(**{"a": 1, "b": 2}),
}


@pytest.mark.parametrize("name", GEOMETRY)
@pytest.mark.parametrize("call", ONE_ARGUMENT_CALLS.values(), ids=ONE_ARGUMENT_CALLS.keys())
def test_geometry_argument_errors_read_like_a_builtins(Q, name, call):
    expected = message_of(lambda: call(math.sqrt)).replace("math.sqrt", f"Quorvex.{name}")
    assert message_of(lambda: call(getattr(Q, name))) == expected


def test_geometry_messages_name_the_module(Q):
    assert message_of(lambda: Q.get_corners_bet()) == \
        "Quorvex.get_corners_bet() takes exactly one argument (0 given)"
    assert message_of(lambda: Q.get_corners_bet(result=5)) == \
        "Quorvex.get_corners_bet() takes no keyword arguments"


@pytest.mark.parametrize("name", GEOMETRY)
def test_geometry_accepts_an_empty_keyword_mapping(Q, name):
    f = getattr(Q, name)
    argument = [5] if name == "get_winning_corners_from_list" else 5
    assert f(*[argument], **{}) == f(argument)


# ------------------------------------------------------ keyword functions

# PyArg_ParseTupleAndKeywords' wording. With every parameter required, a
# stray or repeated keyword always leaves a parameter missing or the count
# too high, and the parser reports that first.
MISSING = "{f}() missing required argument '{p}' (pos {i})"
TOO_MANY = "{f}() takes at most {n} arguments ({g} given)"
TOO_MANY_KEYWORDS = "{f}() takes at most {n} keyword arguments ({g} given)"


def wrong_calls(params):
    """(description, args, kwargs, expected template and its fields)."""
    n = len(params)
    by_name = {p: 0 for p in params}
    last = dict(p=params[-1], i=n)
    too_many = (TOO_MANY, dict(n=n, g=n + 1))
    return [
        ("nothing", (), {}, (MISSING, dict(p=params[0], i=1))),
        ("one short", range(n - 1), {}, (MISSING, last)),
        ("second missing", (0,), {p: 0 for p in params[2:]}, (MISSING, dict(p=params[1], i=2))),
        ("one too many", range(n + 1), {}, too_many),
        ("all and a stray keyword", range(n), {"extra": 0}, too_many),
        ("all by name and a stray one", (), {**by_name, "extra": 0},
         (TOO_MANY_KEYWORDS, dict(n=n, g=n + 1))),
        ("stray keyword for the last", range(n - 1), {"foo": 0}, (MISSING, last)),
        ("misspelt last", range(n - 1), {params[-1].upper(): 0}, (MISSING, last)),
        ("first again by name", range(n - 1), {params[0]: 0}, (MISSING, last)),
        ("all and the first again", range(n), {params[0]: 0}, too_many),
        ("second twice", (0, 0), {p: 0 for p in params[1:]}, too_many),
        ("non-string keyword", (), {1: 2}, (MISSING, dict(p=params[0], i=1))),
    ]


KEYWORD_CASES = [
    pytest.param(name, params, tuple(args), kwargs, template.format(f=name, **fields),
                 id=f"{name}-{what}")
    for name, params in KEYWORD_FUNCTIONS.items()
    for what, args, kwargs, (template, fields) in wrong_calls(params)
]


@pytest.mark.parametrize("name, params, args, kwargs, expected", KEYWORD_CASES)
def test_keyword_function_argument_errors(Q, name, params, args, kwargs, expected):
    assert message_of(lambda: getattr(Q, name)(*args, **kwargs)) == expected


# The parser's test hook takes at most 8 names, too few for Quorvex_Strategy.
@pytest.mark.parametrize("name, params, args, kwargs, expected",
                         [case for case in KEYWORD_CASES if len(case.values[1]) <= 8])
def test_keyword_function_argument_errors_match_the_parser(Q, name, params, args, kwargs,
                                                           expected):
    # The interpreter's own parser, run on the same names and format.
    _testcapi = pytest.importorskip("_testcapi")
    form = "O" * len(params) + ":" + name
    reference = message_of(lambda: _testcapi.parse_tuple_and_keywords(args, kwargs, form, params))
    assert message_of(lambda: getattr(Q, name)(*args, **kwargs)) == reference


@pytest.mark.parametrize("call, expected", [
    (lambda Q: Q.Quorvex_Simulator(1, 100, 20),
     "Quorvex_Simulator() missing required argument 'max_loss' (pos 4)"),
    (lambda Q: Q.Quorvex_Simulator(1, 100, 20, 50, 5),
     "Quorvex_Simulator() takes at most 4 arguments (5 given)"),
    (lambda Q: Q.Quorvex_Simulator(1, 100, 20, 50, foo=1),
     "Quorvex_Simulator() takes at most 4 arguments (5 given)"),
    (lambda Q: Q.Quorvex_Simulator(1, 100, 20, foo=1),
     "Quorvex_Simulator() missing required argument 'max_loss' (pos 4)"),
    (lambda Q: Q.Quorvex_Simulator(1, 100, 20, goal=20),
     "Quorvex_Simulator() missing required argument 'max_loss' (pos 4)"),
    (lambda Q: Q.Quorvex_Simulator(1, 100, goal=20, max_loss=50, base_unit=1),
     "Quorvex_Simulator() takes at most 4 arguments (5 given)"),
])
def test_simulator_argument_errors_word_for_word(Q, call, expected):
    assert message_of(lambda: call(Q)) == expected


@pytest.mark.parametrize("arguments", [
    {"base_unit": 1, "initial_balance": 100, "goal": 20, "max_loss": 50},
    {"max_loss": 50, "goal": 20, "initial_balance": 100, "base_unit": 1},
])
def test_simulator_accepts_keywords(Q, arguments):
    assert Q.Quorvex_Simulator(**arguments) in ("yes", "no")


def test_simulator_accepts_a_mix_of_positions_and_keywords(Q):
    assert Q.Quorvex_Simulator(1, 100, max_loss=50, goal=20) in ("yes", "no")


# ----------------------------------------------------- what inspect shows

@pytest.mark.parametrize("name", GEOMETRY)
def test_geometry_signature_is_one_positional_only_parameter(Q, name):
    parameters = list(inspect.signature(getattr(Q, name)).parameters.values())
    assert [(p.name, p.kind, p.default) for p in parameters] == [
        (GEOMETRY_PARAMETER[name], inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.empty)]


@pytest.mark.parametrize("name, params", KEYWORD_FUNCTIONS.items())
def test_keyword_function_signature(Q, name, params):
    parameters = list(inspect.signature(getattr(Q, name)).parameters.values())
    assert [(p.name, p.kind, p.default) for p in parameters] == [
        (p, inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty) for p in params]


@pytest.mark.parametrize("name", GEOMETRY + list(KEYWORD_FUNCTIONS))
def test_functions_are_plain_builtins_of_the_module(Q, name):
    f = getattr(Q, name)
    assert type(f) is type(len)
    assert f.__module__ == "Quorvex"
    assert f.__name__ == f.__qualname__ == name
    assert f.__self__ is Q
    assert f.__doc__ == (STREETS_DOC if name == "get_winning_streets" else None)


def test_streets_docstring_byte_for_byte(Q):
    assert Q.get_winning_streets.__doc__.encode("utf-8") == (
        b"\n    Given a result (1\xe2\x80\x9336), returns the full street (horizontal row of 3 "
        b"numbers)\n    that the number belongs to, e.g., 10 \xe2\x86\x92 [10, 11, 12].\n    ")


def test_module_has_no_docstring(Q):
    assert Q.__doc__ is None


# ----------------------------------------------------- the stubs agree

STUBS = pathlib.Path(__file__).resolve().parents[2] / "stubs" / "Quorvex.pyi"


def stub_parameters():
    """name -> [(parameter, positional only)] of every function in the stubs."""
    tree = ast.parse(STUBS.read_text())
    return {node.name: [(a.arg, True) for a in node.args.posonlyargs]
            + [(a.arg, False) for a in node.args.args]
            for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_the_stubs_list_the_module_functions_with_their_parameters(Q):
    stubs = stub_parameters()
    public = [name for name, value in vars(Q).items() if type(value) is type(len)]
    assert list(stubs) == public
    for name in public:
        parameters = inspect.signature(getattr(Q, name)).parameters.values()
        assert stubs[name] == [(p.name, p.kind is inspect.Parameter.POSITIONAL_ONLY)
                               for p in parameters], name
