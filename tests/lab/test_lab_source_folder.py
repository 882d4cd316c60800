"""Run from the source folder, the package there (which has no engine built
beside it) shadows the installed one: the import says so and how to get one,
rather than failing on a missing _engine. An engine that is there but won't
load says why itself."""

import importlib.machinery
import os
import pathlib
import shutil
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def test_the_unbuilt_source_folder_says_what_to_do():
    if any((SOURCE / "quorvex_lab").glob("_engine*")):
        import pytest

        pytest.skip("an engine is built into the source folder")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    child = subprocess.run([sys.executable, "-c", "import quorvex_lab"], cwd=SOURCE, env=env,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 1
    assert "ImportError: the Lab's engine is not built beside" in child.stderr
    assert "pip install ." in child.stderr


def test_an_engine_that_does_not_load_says_why(tmp_path):
    shutil.copytree(SOURCE / "quorvex_lab", tmp_path / "quorvex_lab",
                    ignore=shutil.ignore_patterns("_engine*", "__pycache__"))
    engine = tmp_path / "quorvex_lab" / ("_engine" + importlib.machinery.EXTENSION_SUFFIXES[0])
    engine.write_bytes(b"not a module")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    child = subprocess.run([sys.executable, "-c", "import quorvex_lab"], cwd=tmp_path, env=env,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 1
    assert "not built" not in child.stderr
    # The loader's own words (they differ by platform) name the engine.
    last = child.stderr.rstrip().splitlines()[-1]
    assert last.startswith("ImportError: ") and "_engine" in last, child.stderr
