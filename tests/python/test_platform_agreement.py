"""The same answers and the same `random` state on every platform.

A fixed set of simulations, estimates and searches, on the machine path and
on the Python-object path, against values recorded in
platform_expected.json. Linux and Windows (tools/windows.sh runs these tests
on Windows' CPython) check the same file, so a difference in integer width,
float evaluation or rounding between the two builds shows up here.

To record the file again after an intended change of results:
    QUORVEX_MODULE_DIR=build-dir python tests/python/test_platform_agreement.py
"""

import hashlib
import io
import json
import pathlib
import random
import sys
import types
from contextlib import redirect_stdout
from decimal import Decimal
from fractions import Fraction

import pytest
from test_paths_agree import WrappedRandom  # the Python-object path

EXPECTED = pathlib.Path(__file__).with_name("platform_expected.json")


SIMULATIONS = {
    "ints": (1, 100, 10, 50),
    "ints above 2**31": (7, 2**31 + 5, 40, 90),
    "base unit above 2**31": (2**31 + 1, 2**40, 2**33, 2**38),
    "just below 2**53": (1, 2**53 - 7, 25, 60),
    "above 2**53": (3, 2**53 + 1, 10, 50),
    "leaving the exact int range": (2**44, 2**52, 2**41, 2**52),
    "floats": (0.5, 100.37, 10, 50),
    "float cents": (0.1, 20, 3.5, 9.99),
    "large floats": (2.5, 2.0**42 + 0.123, 10.5, 60.25),
    "Decimal": (Decimal("0.5"), Decimal("100.37"), Decimal("10"), Decimal("50")),
    "Fraction": (Fraction(1, 2), Fraction(10037, 100), 10, 50),
}

ESTIMATES = {
    "ints": (1, 100, 10, 50),
    "floats": (0.5, 100.37, 10, 50),
    "ints near 2**53": (2**44, 2**52, 2**41, 2**52),
    "Decimal": (Decimal("2.5"), Decimal("100"), Decimal("20"), Decimal("50")),
}

SEARCHES = {
    "floats and ints": ([0.5, 1, 2, 5], 100, 10, 50),
    "ints above 2**31": ([2**31 + 3, 2**32], 2**40, 2**35, 2**38),
    "Fraction": ([Fraction(1, 2), Fraction(5, 4)], 60, 10, 30),
}

PATHS = ["machine", "python objects"]


def state_digest():
    return hashlib.sha256(repr(random.getstate()).encode()).hexdigest()


def play(Q, fn, args, seed):
    """repr of the answer (or error), the printed text and the final state."""
    random.seed(seed)
    out = io.StringIO()
    with redirect_stdout(out):
        try:
            answer = repr(fn(*args))
        except Exception as error:
            answer = f"{type(error).__name__}: {error}"
    return [answer, out.getvalue(), state_digest()]


def search_call(Q, candidates):
    host = types.ModuleType("Spinwright")
    host.get_base_units = lambda casino, table, currency: candidates
    previous = Q.Spinwright
    Q.Spinwright = host

    def search(*args):
        try:
            return Q.Quorvex_Optimal_Base_Unit("casino", "table", "EUR", *args, "user")
        finally:
            Q.Spinwright = previous

    return search


def cases():
    for name, args in SIMULATIONS.items():
        for seed in (0, 1, 2):
            yield f"simulation {name} seed {seed}", lambda Q, a=args: (Q.Quorvex_Simulator, a), seed
    for name, args in ESTIMATES.items():
        yield f"estimate {name}", lambda Q, a=args: (Q.Quorvex_Percentage, a + ("user", True)), 7
    for name, (candidates, *limits) in SEARCHES.items():
        yield (f"search {name}",
               lambda Q, c=candidates, lim=tuple(limits): (search_call(Q, c), lim), 5)


CASES = list(cases())


def run_case(Q, case, path):
    _, make, seed = case
    fn, args = make(Q)
    if path == "machine":
        return play(Q, fn, args, seed)
    previous = Q.random
    Q.random = WrappedRandom()
    try:
        return play(Q, fn, args, seed)
    finally:
        Q.random = previous


@pytest.fixture(scope="module")
def expected():
    return json.loads(EXPECTED.read_text(encoding="utf-8"))


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_results_and_state_match_the_record(Q, expected, case, path):
    assert run_case(Q, case, path) == expected[case[0]]


if __name__ == "__main__":
    import os

    here = pathlib.Path(__file__).resolve().parent
    sys.path[:0] = [str(here.parent / "fakes"), os.environ["QUORVEX_MODULE_DIR"]]
    import Quorvex

    record = {}
    for case in CASES:
        results = [run_case(Quorvex, case, path) for path in PATHS]
        assert results[0] == results[1], case[0]
        record[case[0]] = results[0]
    EXPECTED.write_text(json.dumps(record, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"recorded {len(record)} cases in {EXPECTED}")
