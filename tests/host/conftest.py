"""Shared set-up for the host stand-in tests."""

import sys
from pathlib import Path

import pytest

HOST_DIR = Path(__file__).resolve().parents[2] / "host"
sys.path.insert(0, str(HOST_DIR))

import Spinwright  # noqa: E402

HOST_ENV = (
    "SPINWRIGHT_DB", "SPINWRIGHT_OUTBOX", "SPINWRIGHT_SMTP_HOST", "SPINWRIGHT_SMTP_PORT",
    "SPINWRIGHT_SMTP_USER", "SPINWRIGHT_SMTP_PASSWORD", "SPINWRIGHT_SMTP_STARTTLS",
    "TRENDPANE_PNG", "TRENDPANE_AUTOCLOSE_MS", "TRENDPANE_HEADLESS", "DISPLAY",
)


@pytest.fixture(autouse=True)
def clean_host(tmp_path, monkeypatch):
    """Fresh tables, no host settings from the developer's shell, files in tmp."""
    for name in HOST_ENV:
        monkeypatch.delenv(name, raising=False)
    # Default file locations are relative to the working folder; keep them in tmp.
    monkeypatch.chdir(tmp_path)
    Spinwright.reset()
    yield
    Spinwright.reset()
