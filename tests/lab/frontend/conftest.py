"""The Lab's engine for the front-end tests, real or a stand-in."""

import frontend_env  # noqa: F401  (puts the built Lab on the path first)
import lab_double
import pytest

import quorvex_lab

ENGINE_CALLS = ("simulate_sessions", "summarize", "sample_curves")


@pytest.fixture
def double(monkeypatch):
    """The stand-in engine in place of the real one, for front-end behaviour."""
    for name in ENGINE_CALLS:
        monkeypatch.setattr(quorvex_lab, name, getattr(lab_double, name))
    return lab_double


@pytest.fixture
def engine():
    """The real engine (importing quorvex_lab fails without it): numbers that
    must mean something need it."""
    return quorvex_lab


@pytest.fixture
def drawn_texts(monkeypatch):
    """Every text of the figures the Lab turns into pictures, as a list
    that fills as they are drawn."""
    from matplotlib.text import Text

    from quorvex_lab import figures, heatmaps

    texts = []
    real = figures.png_bytes

    def drawing(fig):
        texts.extend(fig.findobj(Text))
        return real(fig)

    monkeypatch.setattr(figures, "png_bytes", drawing)
    monkeypatch.setattr(heatmaps, "png_bytes", drawing)
    return texts
