"""Puts the Lab, the fake host modules and the reference model on the path.

QUORVEX_MODULE_DIR names a build folder, which holds the Quorvex module and
the Lab's engine: quorvex_lab then comes from this source tree, whose
package finds the engine there. Without it the installed package is used.
"""

import os
import pathlib
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parent.parent
MODULE_DIR = os.environ.get("QUORVEX_MODULE_DIR")
SOURCE = TESTS.parent

for folder in (str(TESTS / "python"), str(TESTS / "fakes"), MODULE_DIR,
               MODULE_DIR and str(SOURCE)):
    if folder and folder not in sys.path:
        sys.path.insert(0, folder)


@pytest.fixture(scope="session")
def Q():
    import Quorvex

    return Quorvex


@pytest.fixture(scope="session")
def lab():
    import quorvex_lab

    return quorvex_lab
