"""Pure-Python stand-in for the host's live balance chart.

With a usable display the chart is a Tk window holding a matplotlib figure;
without one it renders with Agg only and run() writes a PNG instead.
tkinter is imported only when a window is attempted, so importing this
module never fails on a headless machine.
"""

from __future__ import annotations

import numbers
import os
from pathlib import Path

from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

__all__ = ["TrendpaneChart", "DEFAULT_PNG"]

DEFAULT_PNG = "quorvex_balance.png"


def _fmt(value) -> str:
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        return f"{value:,.2f}"
    return str(value)


def _open_root(title):
    """A Tk root window, or None when there is no display Tk can use."""
    forced = os.environ.get("TRENDPANE_HEADLESS", "").strip().lower() in {"1", "true", "yes", "on"}
    if forced or not os.environ.get("DISPLAY"):
        return None
    try:
        import tkinter
    except ImportError:
        return None
    try:
        root = tkinter.Tk()
    except tkinter.TclError:
        return None
    root.title(title)
    return root


def _set_icon(root, icon_path):
    """The icon image (kept so Tk does not drop it), or None if unusable."""
    if not icon_path or not os.path.isfile(icon_path):
        return None
    import tkinter
    try:
        icon = tkinter.PhotoImage(master=root, file=str(icon_path))
        root.iconphoto(True, icon)
    except tkinter.TclError:
        return None  # a format Tk cannot read: the default icon is fine
    return icon


class TrendpaneChart:
    """A live chart of one or more balance series."""

    def __init__(self, title, name, icon_path, initial_balance):
        self.title = title
        self.name = name
        self.initial_balance = initial_balance
        self.series: dict[str, tuple[list, list]] = {name: ([0], [initial_balance])}
        self.bet_amount = None
        self.png_path: Path | None = None
        self.figure = Figure(figsize=(8, 4.5), dpi=100)
        self.axes = self.figure.add_subplot()
        self._root = _open_root(title)
        self._close_requested = False
        self.icon = None
        if self._root is None:
            self._canvas = FigureCanvasAgg(self.figure)
        else:
            self._canvas = self._embed()
            self.icon = _set_icon(self._root, icon_path)
        self._redraw()

    @property
    def has_window(self) -> bool:
        return self._root is not None

    def _embed(self):
        from matplotlib.backends.backend_tkagg import FigureCanvasTkAgg
        canvas = FigureCanvasTkAgg(self.figure, master=self._root)
        canvas.get_tk_widget().pack(fill="both", expand=True)
        self._root.protocol("WM_DELETE_WINDOW", self._request_close)
        return canvas

    def _redraw(self):
        ax = self.axes
        ax.clear()
        ax.axhline(self.initial_balance, color="grey", linestyle="--", linewidth=1,
                   label="initial balance")
        for label, (xs, ys) in self.series.items():
            ax.plot(xs, ys, marker=".", label=label)
        ax.set_xlabel("spin")
        ax.set_ylabel("balance")
        bet = "" if self.bet_amount is None else f"  |  current bet {_fmt(self.bet_amount)}"
        ax.set_title(f"{self.name}{bet}")
        ax.legend(loc="upper left")
        ax.grid(True, alpha=0.3)
        if self._root is not None:
            self._canvas.draw_idle()  # painted when Tk next services the window

    def update_graph(self, name, xs, ys, bet_amount):
        """Replace series `name` with (xs, ys) and show the current bet."""
        xs, ys = list(xs), list(ys)
        if len(xs) != len(ys):
            raise ValueError(f"xs and ys differ in length ({len(xs)} != {len(ys)})")
        self.series[name] = (xs, ys)
        self.bet_amount = bet_amount
        self._redraw()

    def keep_alive(self):
        """Let the window process its events, then return."""
        if self._root is None:
            return
        self._root.update()
        if self._close_requested:
            self._destroy()

    def run(self):
        """Hand control to the window until it closes; headless, write the PNG."""
        if self._root is None:
            return self.save_png(os.environ.get("TRENDPANE_PNG") or DEFAULT_PNG)
        delay = os.environ.get("TRENDPANE_AUTOCLOSE_MS")
        if delay:
            self._root.after(int(delay), self._request_close)
        self._root.mainloop()
        self._destroy()
        return None

    def save_png(self, path) -> Path:
        """Write the chart as a PNG and remember where."""
        path = Path(path).absolute()
        path.parent.mkdir(parents=True, exist_ok=True)
        self.figure.savefig(path, format="png")
        self.png_path = path
        return path

    def close(self):
        """Close the window now (no-op headless)."""
        if self._root is not None:
            self._destroy()

    def _request_close(self):
        # quit() ends mainloop; outside of it keep_alive sees the flag instead.
        self._close_requested = True
        self._root.quit()

    def _destroy(self):
        root, self._root = self._root, None
        self._close_requested = False
        root.destroy()
        # The figure outlives the window: later updates and save_png render with Agg.
        self._canvas = FigureCanvasAgg(self.figure)
