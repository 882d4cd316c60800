"""Stand-in for tkinter.messagebox in the wine leg only (see tkinter/__init__.py)."""

from tkinter import _missing

showinfo = showwarning = showerror = askyesno = _missing
