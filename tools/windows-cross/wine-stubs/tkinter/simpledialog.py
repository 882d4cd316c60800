"""Stand-in for tkinter.simpledialog in the wine leg only (see tkinter/__init__.py)."""

from tkinter import _missing

askstring = askinteger = askfloat = _missing
