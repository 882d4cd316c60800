"""Pure-Python stand-in for the host's live balance chart.

With a usable display the chart is a Tk window holding a matplotlib figure;
without one it renders with Agg only and run() writes a PNG instead.
tkinter is imported only when a window is attempted, so importing this
module never fails on a headless machine.
"""

from __future__ import annotations

import math
import numbers
import os
from decimal import Decimal
from pathlib import Path

from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator

__all__ = ["TrendpaneChart", "DEFAULT_PNG", "set_run_limits"]

DEFAULT_PNG = "quorvex_balance.png"
# Lines the chart draws itself (initial balance, goal, loss floor), told apart
# from the balance series by this gid.
REFERENCE = "reference"


def _is_number(value) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _fmt(value, sign="") -> str:
    if _is_number(value):
        return f"{value:{sign},.2f}"
    return str(value)


def _limit(value, what):
    if value is None:
        return None
    if (isinstance(value, bool) or not isinstance(value, (numbers.Real, Decimal))
            or not math.isfinite(value) or value < 0):
        raise ValueError(f"{what} must be a finite number not below 0, got {value!r}")
    return float(value)  # a line's height; the opening balance may be int or float


# The strategy opens its chart with the opening balance only; the host, which
# starts the run, knows its goal and loss limit and tells the chart module here.
_run_limits = {"goal": None, "max_loss": None}


def set_run_limits(goal=None, max_loss=None) -> None:
    """The goal (profit above the opening balance) and loss limit of the run
    about to start: charts created from now on draw the target balance and the
    loss floor.  None leaves a line out."""
    _run_limits.update(goal=_limit(goal, "goal"), max_loss=_limit(max_loss, "max_loss"))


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
    """A live chart of one or more balance series.

    goal and max_loss default to what set_run_limits() last set.
    """

    def __init__(self, title, name, icon_path, initial_balance, *, goal=..., max_loss=...):
        self.title = title
        self.name = name
        self.initial_balance = initial_balance
        self.goal = _limit(_run_limits["goal"] if goal is ... else goal, "goal")
        self.max_loss = _limit(_run_limits["max_loss"] if max_loss is ... else max_loss,
                               "max_loss")
        self.series: dict[str, tuple[list, list]] = {name: ([0], [initial_balance])}
        self.latest = name  # the series last updated, which the title tells about
        self.bet_amount = None
        self.finished = False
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

    def _references(self):
        """(label, balance, style) of the chart's own horizontal lines."""
        start = self.initial_balance
        lines = [("initial balance", start, dict(color="grey", linestyle="--"))]
        if _is_number(start) and self.goal is not None:
            target = float(start) + self.goal
            lines.append((f"goal {_fmt(target)}", target, dict(color="tab:green", linestyle=":")))
        if _is_number(start) and self.max_loss is not None:
            floor = float(start) - self.max_loss
            lines.append((f"loss floor {_fmt(floor)}", floor, dict(color="tab:red", linestyle=":")))
        return lines

    def _title(self):
        xs, ys = self.series[self.latest]
        if self.bet_amount and not self.finished:
            return f"{self.name}  |  current bet {_fmt(self.bet_amount)}"
        # No bet on the table: at the start, and once the run is over.
        spins = xs[-1] if xs else 0
        balance = ys[-1] if ys else self.initial_balance
        if not spins and not self.finished:
            return f"{self.name}  |  opening balance {_fmt(balance)}"
        words = "final balance" if self.finished else "balance"
        text = f"{self.name}  |  {words} {_fmt(balance)}"
        if _is_number(balance) and _is_number(self.initial_balance):
            text += f" ({_fmt(balance - self.initial_balance, '+')})"
        if _is_number(spins):
            text += f" after {spins:g} spin{'' if spins == 1 else 's'}"
        return text

    def _redraw(self):
        ax = self.axes
        ax.clear()
        for label, balance, style in self._references():
            ax.axhline(balance, linewidth=1, label=label, gid=REFERENCE, **style)
        for label, (xs, ys) in self.series.items():
            ax.plot(xs, ys, marker=".", label=label)
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))  # spins are whole
        ax.set_xlabel("spin")
        ax.set_ylabel("balance")
        ax.set_title(self._title())
        ax.legend(loc="best", fontsize="small")
        ax.grid(True, alpha=0.3)
        if self._root is not None:
            self._canvas.draw_idle()  # painted when Tk next services the window

    def update_graph(self, name, xs, ys, bet_amount):
        """Replace series `name` with (xs, ys) and show the current bet."""
        xs, ys = list(xs), list(ys)
        if len(xs) != len(ys):
            raise ValueError(f"xs and ys differ in length ({len(xs)} != {len(ys)})")
        self.series[name] = (xs, ys)
        self.latest = name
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
        """Hand control to the window until it closes; headless, write the PNG.
        The run is over by then: the title tells its final balance."""
        self.finished = True
        self._redraw()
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
