"""Run from the source folder, the package there (which has no engine built
beside it) shadows the installed one: the import says so and how to get one,
rather than failing on a missing _engine. An engine that is there but won't
load says why itself. With a build folder named in QUORVEX_MODULE_DIR, the
source's Python runs with that build's engine."""

import importlib.machinery
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("named", [False, True], ids=["no-build-named", "build-without-engine"])
def test_the_unbuilt_source_folder_says_what_to_do(named, tmp_path):
    if any((SOURCE / "quorvex_lab").glob("_engine*")):
        pytest.skip("an engine is built into the source folder")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QUORVEX_MODULE_DIR")}
    if named:
        env["QUORVEX_MODULE_DIR"] = str(tmp_path)
    child = subprocess.run([sys.executable, "-c", "import quorvex_lab"], cwd=SOURCE, env=env,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 1
    assert "ImportError: the Lab's engine is not built beside" in child.stderr
    assert "pip install ." in child.stderr
    assert (str(tmp_path / "quorvex_lab") in child.stderr) == named


def test_the_tests_run_the_sources_python_with_the_built_engine(lab):
    """An edit to the package's Python is what the tests run, without a
    build: the package is the source tree's, only the engine the build's.
    Without a build folder, both are the installed package's."""
    package = pathlib.Path(lab.__file__).resolve().parent
    engine = pathlib.Path(lab._engine.__file__).resolve().parent
    built = os.environ.get("QUORVEX_MODULE_DIR")
    if built:
        assert (package, engine) == (SOURCE / "quorvex_lab",
                                     pathlib.Path(built).resolve() / "quorvex_lab")
    else:
        assert package != SOURCE / "quorvex_lab" and engine == package


def test_an_engine_that_does_not_load_says_why(tmp_path):
    shutil.copytree(SOURCE / "quorvex_lab", tmp_path / "quorvex_lab",
                    ignore=shutil.ignore_patterns("_engine*", "__pycache__"),
                    copy_function=shutil.copyfile)  # copy2's CopyFile2 is not in wine
    engine = tmp_path / "quorvex_lab" / ("_engine" + importlib.machinery.EXTENSION_SUFFIXES[0])
    engine.write_bytes(b"not a module")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QUORVEX_MODULE_DIR")}
    child = subprocess.run([sys.executable, "-c", "import quorvex_lab"], cwd=tmp_path, env=env,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 1
    assert "not built" not in child.stderr
    # The loader's own words (they differ by platform) name the engine.
    last = child.stderr.rstrip().splitlines()[-1]
    assert last.startswith("ImportError: ") and "_engine" in last, child.stderr
