"""Stand-in for tkinter in the wine leg only: the embeddable CPython ships
without Tk. The module tests never open a window; they give the strategy
their own fakes for what a run calls."""


class TclError(Exception):
    pass


def _missing(*args, **kwargs):
    raise TclError("no Tk in the embeddable CPython under wine")


Tk = Toplevel = _missing
