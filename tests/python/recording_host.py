"""A recording stand-in for everything a live run touches.

Every host call, chart call, sleep, clock read, Tk call and printed line
lands in one shared event log as (name, args, kwargs), so a test can check
the exact order of what the run did. Answers are scripted; when a script
that has no default runs out, ScriptEnd is raised, which ends the run
wherever it stands (handy for tests that look only at the first passes).
"""

import ast
import datetime as _datetime
import sys
import types


class ScriptEnd(Exception):
    """A scripted answer was asked for after its script ran out."""


class Log(list):
    """The shared event log, with hooks run on each event before it answers."""

    def __init__(self):
        super().__init__()
        self.hooks = {}

    def add(self, name, *args, **kwargs):
        self.append((name, args, kwargs))
        hook = self.hooks.get(name)
        if hook is not None:
            hook(*args, **kwargs)

    def named(self, *names):
        return [e for e in self if e[0] in names]


class Script:
    """Answers given one by one; then `default`, or ScriptEnd without one."""

    _NONE = object()

    def __init__(self, name, answers=(), default=_NONE):
        self.name = name
        self.answers = list(answers)
        self.default = default

    def next(self):
        if self.answers:
            return self.answers.pop(0)
        if self.default is Script._NONE:
            raise ScriptEnd(f"{self.name}: script ran out")
        return self.default


class Duration:
    """What format_time hands back: a marker the run must pass on unread."""

    def __init__(self, seconds):
        self.seconds = seconds

    def __eq__(self, other):
        return isinstance(other, Duration) and other.seconds == self.seconds

    def __repr__(self):
        return f"Duration({self.seconds!r})"


class Spinwright(types.ModuleType):
    def __init__(self, log):
        super().__init__("Spinwright")
        self._log = log
        self.light = Script("is_light", default=False)
        self.can_bet = Script("can_I_bet", default=True)
        self.closed = Script("bet_time_closed", default=True)
        self.results = Script("result_check")
        # amount -> breakdown; a callable is asked with the amount.
        self.breakdown = lambda amount: {amount: 1}
        self.base_units = [0.5, 1, 2, 5]
        self.saved_lists = []  # the list objects save_balance received
        self.durations = []  # what format_time handed back

    def is_light(self, casino, table):
        self._log.add("is_light", casino, table)
        return self.light.next()

    def mute(self, casino, table):
        self._log.add("mute", casino, table)

    def speak_message(self):
        self._log.add("speak_message")

    def can_I_bet(self, casino, table):
        self._log.add("can_I_bet", casino, table)
        return self.can_bet.next()

    def bet_time_closed(self, casino, table):
        self._log.add("bet_time_closed", casino, table)
        return self.closed.next()

    def result_check(self, casino, table, flag):
        self._log.add("result_check", casino, table, flag)
        return self.results.next()

    def click_at_repeat(self, casino, table, initial_balance, version):
        self._log.add("click_at_repeat", casino, table, initial_balance, version)

    def find_best_combination(self, casino, table, currency, amount, version):
        self._log.add("find_best_combination", casino, table, currency, amount, version)
        b = self.breakdown
        return b(amount) if callable(b) else b[amount]

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self._log.add("click_at_base_unit", casino, table, currency, chip, balance,
                      initial_balance, version)

    def click_on_square(self, casino, table, corner):
        self._log.add("click_on_square", casino, table, corner)

    def click_on_triple(self, casino, table, row):
        self._log.add("click_on_triple", casino, table, row)

    def click_at_double(self, casino, table, initial_balance, version):
        self._log.add("click_at_double", casino, table, initial_balance, version)

    def get_base_units(self, casino, table, currency):
        self._log.add("get_base_units", casino, table, currency)
        return list(self.base_units)

    def format_time(self, seconds):
        self._log.add("format_time", seconds)
        self.durations.append(Duration(seconds))
        return self.durations[-1]

    def save_balance(self, values):
        self.saved_lists.append(values)
        self._log.add("save_balance", list(values))

    def save_data(self, record):
        self._log.add("save_data", list(record))

    def send_email(self, *args, **kwargs):
        self._log.add("send_email", *args, **kwargs)


class Chart:
    """One TrendpaneChart; lists are logged as copies, the originals kept."""

    def __init__(self, log, *args):
        self._log = log
        self.series = []  # (xs, ys) objects as update_graph received them
        log.add("TrendpaneChart", *args)

    def update_graph(self, name, xs, ys, bet):
        self.series.append((xs, ys))
        self._log.add("update_graph", name, list(xs), list(ys), bet)

    def keep_alive(self):
        self._log.add("keep_alive")

    def run(self):
        self._log.add("run")


def make_trendpane(log):
    module = types.ModuleType("Trendpane")
    module.charts = []

    def TrendpaneChart(*args):
        chart = Chart(log, *args)
        module.charts.append(chart)
        return chart

    module.TrendpaneChart = TrendpaneChart
    return module


class Clock:
    """time() and sleep(); sleeping moves the clock on. `times` overrides reads."""

    def __init__(self, log, now=1000.0):
        self._log = log
        self.now = now
        self.times = []

    def time(self):
        self._log.add("time")
        return self.times.pop(0) if self.times else self.now

    def sleep(self, seconds):
        self._log.add("sleep", seconds)
        self.now += seconds


class Random:
    def __init__(self, log, first=5):
        self._log = log
        self.draws = Script("randint", [first])

    def randint(self, a, b):
        self._log.add("randint", a, b)
        return self.draws.next()


def make_tk(log):
    module = types.ModuleType("tkinter")
    module.roots = []

    class Tk:
        def __init__(self):
            self.serial = len(module.roots)
            module.roots.append(self)
            log.add("Tk", self.serial)

        def withdraw(self):
            log.add("withdraw", self.serial)

        def destroy(self):
            log.add("destroy", self.serial)

    module.Tk = Tk
    return module


def make_simpledialog(log):
    module = types.ModuleType("simpledialog")
    module.answers = Script("askstring")

    def askstring(*args, **kwargs):
        log.add("askstring", *args, **kwargs)
        return module.answers.next()

    module.askstring = askstring
    return module


class DateTime:
    """Stands for the datetime class: now() is a fixed moment."""

    def __init__(self, log, moment=_datetime.datetime(2025, 3, 5, 18, 30)):
        self._log = log
        self.moment = moment

    def now(self):
        self._log.add("now")
        return self.moment


class PrintLog:
    """sys.stdout that also logs each finished line, for print ordering."""

    def __init__(self, log, passthrough):
        self._log = log
        self._out = passthrough
        self._pending = ""

    def write(self, text):
        self._out.write(text)
        self._pending += text
        *lines, self._pending = self._pending.split("\n")
        for line in lines:
            self._log.add("print", line)
        return len(text)

    def flush(self):
        self._out.flush()


PARAMS = dict(casino="Lucky", table="T7", currency="EUR", base_unit=1, initial_balance=100,
              goal=1000, max_loss=1000, number=None, to_addr="player@example.org",
              version="v3", liveStats=False)
CT = (PARAMS["casino"], PARAMS["table"])
DEFAULT_FROM_ADDR = "reports@quorvex.local"


class Host:
    """Every fake, wired to one log and installed on the Quorvex module."""

    def __init__(self, monkeypatch, module, first=5):
        self.module = module
        self.log = Log()
        self.spinwright = Spinwright(self.log)
        self.trendpane = make_trendpane(self.log)
        self.clock = Clock(self.log)
        self.random = Random(self.log, first)
        self.tk = make_tk(self.log)
        self.simpledialog = make_simpledialog(self.log)
        self.datetime = DateTime(self.log)
        for name, fake in (("Spinwright", self.spinwright), ("Trendpane", self.trendpane),
                           ("time", self.clock), ("random", self.random), ("tk", self.tk),
                           ("simpledialog", self.simpledialog), ("datetime", self.datetime),
                           ("test", 0)):
            monkeypatch.setattr(module, name, fake)

    @property
    def charts(self):
        return self.trendpane.charts

    def script(self, *, first=None, results=(), can_bet=(), closed=(), light=(), answers=()):
        """Sets the scripted answers; can_bet and closed default to True after."""
        if first is not None:
            self.random.draws.answers = [first]
        self.spinwright.results.answers = list(results)
        self.spinwright.can_bet.answers = list(can_bet)
        self.spinwright.closed.answers = list(closed)
        self.spinwright.light.answers = list(light)
        self.simpledialog.answers.answers = list(answers)
        return self

    def play(self, **params):
        """One run with PARAMS and these changes; printed lines join the log.

        stdout is wrapped only for the call, because pytest's capturing
        rebinds sys.stdout between a fixture's set-up and the test.
        """
        outer = sys.stdout
        sys.stdout = PrintLog(self.log, outer)
        try:
            return self.module.Quorvex_Strategy(**{**PARAMS, **params})
        finally:
            sys.stdout = outer

    def play_out(self, **params):
        """Plays until a script runs out; the run must not close by itself first."""
        try:
            self.play(**params)
        except ScriptEnd:
            return self
        raise AssertionError("the run closed before its script ran out")

    def prints(self):
        return [e[1][0] for e in self.log if e[0] == "print"]

    def passes(self):
        return passes(self.log)


# ---- reading the log ----

def ev(name, *args, **kwargs):
    return (name, args, kwargs)


def passes(log):
    """The events of each pass of the main loop, from its first can_I_bet on.

    Every pass sleeps 1 second once, after its stake; the can_I_bet last
    before that sleep opens the pass. The last segment runs to the end of
    the log (the close, if any).
    """
    starts, last_ask = [], None
    for i, (name, args, _) in enumerate(log):
        if name == "can_I_bet":
            last_ask = i
        elif name == "sleep" and args == (1,):
            starts.append(last_ask)
    return [log[a:b] for a, b in zip(starts, starts[1:] + [len(log)], strict=True)]


def placement(segment):
    """The bet placement of one pass, in short: what was clicked where, in order."""
    short = []
    for name, args, _ in segment:
        if name == "click_at_repeat":
            short.append("repeat")
        elif name == "click_at_double":
            short.append("double")
        elif name == "find_best_combination":
            short.append(("chips", args[3]))
        elif name == "click_on_square":
            short.append(("square", args[2]))
        elif name == "click_on_triple":
            short.append(("triple", args[2]))
        elif name == "sleep" and args[0] == 1:
            break
    return short


REPORT_LABELS = (
    ("result", "The last result is "),
    ("corners_history", "The corners history is "),
    ("splits_history", "The Splts history is "),
    ("winning_corners", "The winning corners until now are "),
    ("winning_streets", "The winning streets until now are "),
    ("balance", "Balance after result check is "),
    ("bet", "The next bet amount is "),
    ("level", "The next level is "),
)


def report(result, corners_history, splits_history, winning_corners, winning_streets,
           balance, bet, level):
    """The ten lines of a progress report."""
    values = [result, corners_history, splits_history, winning_corners, winning_streets,
              balance, bet, level]
    lines = [label + str(v) for (_, label), v in zip(REPORT_LABELS, values, strict=True)]
    return lines[:3] + ["-" * 20] + lines[3:] + ["*" * 61]


def reports(lines):
    """Each progress report among printed lines, as a dict of its values."""
    found = []
    for i, line in enumerate(lines):
        if line.startswith(REPORT_LABELS[0][1]):
            block = lines[i:i + 3] + lines[i + 4:i + 9]
            values = {}
            for (key, label), text in zip(REPORT_LABELS, block, strict=True):
                assert text.startswith(label), text
                values[key] = ast.literal_eval(text[len(label):])
            found.append(values)
    return found
