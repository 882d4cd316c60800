"""Puts the built package (QUORVEX_MODULE_DIR, which holds quorvex_lab with
its engine and the Quorvex module), the fake host modules and the
reference model on the path; without QUORVEX_MODULE_DIR the installed
package is used."""

import os
import pathlib
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parent.parent
MODULE_DIR = os.environ.get("QUORVEX_MODULE_DIR")

for folder in (str(TESTS / "python"), str(TESTS / "fakes"), MODULE_DIR):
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
