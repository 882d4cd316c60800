"""Run from the source folder, the package there (which has no engine built
beside it) shadows the installed one: the import says so and how to get one,
rather than failing on a missing _engine."""

import os
import pathlib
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
