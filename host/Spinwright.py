"""Pure-Python stand-in for the host's table automation, storage and e-mail module.

Every table is simulated: the wheel moves forward only when the strategy calls
in, so a run never waits for real time to pass.  Money is kept in integer
cents, so a wallet never drifts, and is handed out as floats.
"""

from __future__ import annotations

import collections
import dataclasses
import datetime
import email.message
import email.utils
import functools
import json
import math
import numbers
import os
import random
import re
import smtplib
import sqlite3
import ssl
import threading
import uuid
from contextlib import contextmanager
from decimal import Decimal
from pathlib import Path

__all__ = [
    "DEFAULT_CASINO", "DEFAULT_TABLE", "DEFAULT_CHIPS", "DEFAULT_BASE_UNITS", "DEFAULT_BANKROLL",
    "SpinwrightError", "UnknownTableError", "TableStateError", "BettingClosedError",
    "InsufficientFundsError", "ChipError", "SpinRecord", "TableState",
    "configure_table", "reset", "wallet", "history", "table_state", "events",
    "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed", "result_check",
    "click_at_repeat", "find_best_combination", "click_at_base_unit", "click_on_square",
    "click_on_triple", "click_at_double", "get_base_units", "format_time",
    "save_balance", "save_data", "load_balances", "load_runs", "send_email",
]

DEFAULT_CASINO = "Demo Casino"
DEFAULT_TABLE = "Table 1"
DEFAULT_CHIPS = (0.2, 0.5, 1, 2, 5, 25, 100)
DEFAULT_BASE_UNITS = (0.2, 0.5, 1, 2, 5)
DEFAULT_BANKROLL = 1000

CORNER_PAYS = 8
STREET_PAYS = 11

# Corner 0 is the zero corner; any other id k is the square whose top-left is k.
CORNERS = {0: frozenset({0, 1, 2, 3})} | {
    k: frozenset({k, k + 1, k + 3, k + 4}) for k in range(1, 33) if k % 3 != 0
}
STREETS = {row: frozenset({3 * row - 2, 3 * row - 1, 3 * row}) for row in range(1, 13)}


class SpinwrightError(Exception):
    """Base of every error this module raises on purpose."""


class UnknownTableError(SpinwrightError, KeyError):
    """No table is configured under that casino and table name."""

    def __str__(self):  # KeyError would quote the whole message
        return str(self.args[0]) if self.args else ""


class TableStateError(SpinwrightError, RuntimeError):
    """The table cannot take that action right now."""


class BettingClosedError(TableStateError):
    """A bet was clicked while betting is closed."""


class InsufficientFundsError(TableStateError):
    """The wallet cannot pay for the bet."""


class ChipError(SpinwrightError, ValueError):
    """The chip value is not one the table offers."""


# ---------------------------------------------------------------- money

def _cents(value, what="amount") -> int:
    """Exact integer cents for a number with at most two decimals."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, Decimal)):
        raise TypeError(f"{what} must be a number, got {value!r}")
    if isinstance(value, numbers.Integral):
        exact = Decimal(int(value))
    elif isinstance(value, Decimal):
        exact = value
    else:
        # repr() of a float is its shortest round-trip text: 0.2 stays 0.2.
        exact = Decimal(repr(float(value)))
    if not exact.is_finite():
        raise ValueError(f"{what} must be a finite number, got {value!r}")
    scaled = exact * 100
    if scaled != scaled.to_integral_value():
        raise ValueError(f"{what} {value!r} has more than two decimals")
    return int(scaled)


def _money(cents: int) -> float:
    return cents / 100


def _count(value, what) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 0:
        raise ValueError(f"{what} must be a non-negative int, got {value!r}")
    return int(value)


# ---------------------------------------------------------------- fewest chips

class _ChangeMaker:
    """Fewest-chip breakdowns of amounts in cents for one chip set."""

    def __init__(self, chips: tuple[int, ...]):
        self.chips = chips  # distinct, largest first
        top = chips[0]
        # Holding top // gcd(c, top) chips of a smaller value c is never optimal:
        # they can be swapped for fewer top chips.  So the part of a best breakdown
        # not paid in top chips is at most this, and the table never grows beyond.
        self.limit = sum((top // math.gcd(c, top) - 1) * c for c in chips[1:])
        self.fewest: list[int | None] = [0]
        self.last: list[int | None] = [None]

    def _grow(self, upto: int) -> None:
        for value in range(len(self.fewest), upto + 1):
            best, best_chip = None, None
            for chip in self.chips:  # largest first, so ties keep the larger chip
                if chip <= value and self.fewest[value - chip] is not None:
                    n = self.fewest[value - chip] + 1
                    if best is None or n < best:
                        best, best_chip = n, chip
            self.fewest.append(best)
            self.last.append(best_chip)

    def breakdown(self, cents: int) -> dict[int, int] | None:
        top = self.chips[0]
        reach = min(cents, self.limit)
        self._grow(reach)
        best = None
        for rest in range(cents % top, reach + 1, top):
            if self.fewest[rest] is not None:
                n = self.fewest[rest] + (cents - rest) // top
                if best is None or n < best[0]:
                    best = (n, rest)
        if best is None:
            return None
        rest = best[1]
        counts = collections.Counter({top: (cents - rest) // top})
        while rest:
            chip = self.last[rest]
            counts[chip] += 1
            rest -= chip
        return {chip: counts[chip] for chip in self.chips if counts[chip]}


@functools.lru_cache(maxsize=None)
def _change_maker(chips: tuple[int, ...]) -> _ChangeMaker:
    return _ChangeMaker(chips)


# ---------------------------------------------------------------- tables

@dataclasses.dataclass(frozen=True)
class SpinRecord:
    """One settled spin: the bets that were down and what they returned."""

    spin: int
    number: int
    corners: dict[int, float]
    streets: dict[int, float]
    stake: float
    payout: float
    wallet: float


@dataclasses.dataclass(frozen=True)
class TableState:
    """A snapshot of one table, for demos and tests."""

    betting_open: bool
    chip: object
    corners: dict[int, float]
    streets: dict[int, float]
    previous_corners: dict[int, float]
    previous_streets: dict[int, float]
    wallet: float
    last_result: int | None
    spins: int


def _as_money(bets: dict[int, int]) -> dict[int, float]:
    return {spot: _money(c) for spot, c in sorted(bets.items())}


class _Table:
    """One simulated single-zero table, driven by the strategy's calls."""

    def __init__(self, *, chips, base_units, bankroll, seed, forced_results,
                 light_polls, open_delay_polls, close_delay_polls):
        self.chip_values = {}  # cents -> the value as the table lists it
        for value in chips:
            cents = _cents(value, "chip value")
            if cents <= 0 or cents in self.chip_values:
                raise ValueError(f"chip values must be positive and distinct, got {chips!r}")
            self.chip_values[cents] = value
        if not self.chip_values:
            raise ValueError("a table needs at least one chip value")
        self.base_units = list(base_units)
        if not self.base_units or any(_cents(u, "base unit") <= 0 for u in self.base_units):
            raise ValueError(f"base units must be positive numbers, got {base_units!r}")
        self.wallet = _cents(bankroll, "bankroll")
        if self.wallet < 0:
            raise ValueError(f"bankroll must not be negative, got {bankroll!r}")
        self.forced = collections.deque(forced_results)
        if any(isinstance(n, bool) or not isinstance(n, numbers.Integral) or not 0 <= n <= 36
               for n in self.forced):
            raise ValueError(f"forced results must be ints 0..36, got {forced_results!r}")
        # A private generator: the global one belongs to the strategy's own simulator.
        self.rng = random.Random(seed)
        self.light_polls = _count(light_polls, "light_polls")
        self.open_delay_polls = _count(open_delay_polls, "open_delay_polls")
        self.close_delay_polls = _count(close_delay_polls, "close_delay_polls")
        self.open_wait = self.open_delay_polls
        self.close_wait = 0
        self.betting_open = False
        self.chip: int | None = None
        self.corners: dict[int, int] = {}
        self.streets: dict[int, int] = {}
        self.prev_corners: dict[int, int] = {}
        self.prev_streets: dict[int, int] = {}
        self.last_result: int | None = None
        self.history: list[SpinRecord] = []

    # -- betting window

    def can_bet(self) -> bool:
        if self.betting_open:
            return True
        if self.open_wait:
            self.open_wait -= 1
            return False
        self.betting_open = True
        self.close_wait = self.close_delay_polls
        return True

    def close_betting(self) -> bool:
        if not self.betting_open:
            return False
        if self.close_wait:
            self.close_wait -= 1
            return False
        self.betting_open = False
        self._spin()
        self.open_wait = self.open_delay_polls
        return True

    def _spin(self) -> None:
        number = self.forced.popleft() if self.forced else self.rng.randrange(37)
        payout = sum(stake * (CORNER_PAYS + 1)
                     for spot, stake in self.corners.items() if number in CORNERS[spot])
        payout += sum(stake * (STREET_PAYS + 1)
                      for spot, stake in self.streets.items() if number in STREETS[spot])
        self.wallet += payout
        self.last_result = number
        self.history.append(SpinRecord(
            spin=len(self.history) + 1, number=number,
            corners=_as_money(self.corners), streets=_as_money(self.streets),
            stake=_money(self._layout_total()), payout=_money(payout), wallet=_money(self.wallet)))
        self.prev_corners, self.prev_streets = self.corners, self.streets
        self.corners, self.streets = {}, {}

    # -- clicks

    def _require_open(self, action: str) -> None:
        if not self.betting_open:
            raise BettingClosedError(f"cannot {action}: betting is closed")

    def _pay(self, cents: int, action: str) -> None:
        if cents > self.wallet:
            raise InsufficientFundsError(
                f"cannot {action}: it costs {_money(cents):.2f}, "
                f"the wallet holds {_money(self.wallet):.2f}")
        self.wallet -= cents

    def _layout_total(self) -> int:
        return sum(self.corners.values()) + sum(self.streets.values())

    def select_chip(self, value) -> None:
        # Picking a chip lays no money down, so it is allowed while betting is closed.
        cents = _cents(value, "chip value")
        if cents not in self.chip_values:
            offered = ", ".join(map(str, self.chip_values.values()))
            raise ChipError(f"chip {value!r} is not on this table (chips: {offered})")
        self.chip = cents

    def place(self, bets: dict[int, int], spot: int, action: str) -> None:
        self._require_open(action)
        if self.chip is None:
            raise TableStateError(f"cannot {action}: no chip selected")
        self._pay(self.chip, action)
        bets[spot] = bets.get(spot, 0) + self.chip

    def repeat(self) -> None:
        self._require_open("repeat the previous bets")
        if self.corners or self.streets:
            raise TableStateError("cannot repeat the previous bets: the layout already holds bets")
        self._pay(sum(self.prev_corners.values()) + sum(self.prev_streets.values()),
                  "repeat the previous bets")
        self.corners, self.streets = dict(self.prev_corners), dict(self.prev_streets)

    def double(self) -> None:
        self._require_open("double the bets")
        self._pay(self._layout_total(), "double the bets")
        self.corners = {spot: 2 * stake for spot, stake in self.corners.items()}
        self.streets = {spot: 2 * stake for spot, stake in self.streets.items()}

    def state(self) -> TableState:
        return TableState(
            betting_open=self.betting_open,
            chip=None if self.chip is None else self.chip_values[self.chip],
            corners=_as_money(self.corners), streets=_as_money(self.streets),
            previous_corners=_as_money(self.prev_corners),
            previous_streets=_as_money(self.prev_streets),
            wallet=_money(self.wallet), last_result=self.last_result, spins=len(self.history))


_tables: dict[tuple, _Table] = {}
_events: list[tuple] = []
# The strategy may call in from more than one thread; table updates must not interleave.
_lock = threading.RLock()


def _locked(fn):
    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        with _lock:
            return fn(*args, **kwargs)
    return wrapper


@_locked
def configure_table(casino, table, *, chips=DEFAULT_CHIPS, base_units=DEFAULT_BASE_UNITS,
                    bankroll=DEFAULT_BANKROLL, seed=None, forced_results=(), light_polls=0,
                    open_delay_polls=0, close_delay_polls=0) -> None:
    """Set up (or start afresh) the simulated table `table` of `casino`.

    forced_results: numbers the wheel lands on, in order, before the RNG takes over.
    light_polls: how many is_light() polls answer True first.
    open_delay_polls / close_delay_polls: False answers of can_I_bet() before each
    betting window opens, and of bet_time_closed() before each window closes.
    """
    _tables[(casino, table)] = _Table(
        chips=tuple(chips), base_units=base_units, bankroll=bankroll, seed=seed,
        forced_results=tuple(forced_results), light_polls=light_polls,
        open_delay_polls=open_delay_polls, close_delay_polls=close_delay_polls)


@_locked
def reset() -> None:
    """Forget every table and recorded event."""
    _tables.clear()
    _events.clear()


def _table(casino, table) -> _Table:
    key = (casino, table)
    if key not in _tables:
        if key != (DEFAULT_CASINO, DEFAULT_TABLE):
            raise UnknownTableError(
                f"no table {table!r} at casino {casino!r}; call configure_table() first")
        configure_table(casino, table)
    return _tables[key]


@_locked
def wallet(casino, table) -> float:
    """The money the table holds for the player."""
    return _money(_table(casino, table).wallet)


@_locked
def history(casino, table) -> list[SpinRecord]:
    """Every settled spin of the table, oldest first."""
    return list(_table(casino, table).history)


@_locked
def table_state(casino, table) -> TableState:
    return _table(casino, table).state()


@_locked
def events() -> list[tuple]:
    """The mute and speak calls seen so far, in order."""
    return list(_events)


# ---------------------------------------------------------------- strategy calls

@_locked
def is_light(casino, table) -> bool:
    """True while the table is still busy; the caller polls again."""
    t = _table(casino, table)
    if t.light_polls:
        t.light_polls -= 1
        return True
    return False


@_locked
def mute(casino, table) -> None:
    _table(casino, table)
    _events.append(("mute", casino, table))


@_locked
def speak_message() -> None:
    # Kept silent: runs happen in test sessions and demos, so it is only recorded.
    _events.append(("speak",))


@_locked
def can_I_bet(casino, table) -> bool:
    """True when betting on the next spin is open (opening it if due)."""
    return _table(casino, table).can_bet()


@_locked
def bet_time_closed(casino, table) -> bool:
    """Close the open window, spin and settle; False when no window is open."""
    return _table(casino, table).close_betting()


@_locked
def result_check(casino, table, poll=1) -> int:
    """The latest winning number.  `poll` is accepted for call compatibility."""
    number = _table(casino, table).last_result
    if number is None:
        raise TableStateError(f"no spin has been played yet at {casino!r} / {table!r}")
    return number


@_locked
def click_at_repeat(casino, table, initial_balance, version) -> None:
    _table(casino, table).repeat()


@_locked
def find_best_combination(casino, table, currency, amount, version) -> dict:
    """Fewest chips adding up to `amount` exactly, as {chip value: count}, largest first."""
    t = _table(casino, table)
    cents = _cents(amount)
    if cents < 0:
        raise ValueError(f"amount must not be negative, got {amount!r}")
    chips = tuple(sorted(t.chip_values, reverse=True))
    counts = _change_maker(chips).breakdown(cents)
    if counts is None:
        offered = ", ".join(map(str, t.chip_values.values()))
        raise ValueError(f"amount {amount!r} cannot be made exactly from chips {offered}")
    return {t.chip_values[c]: n for c, n in counts.items()}


@_locked
def click_at_base_unit(casino, table, currency, chip_value, balance, initial_balance,
                       version) -> None:
    """Select the chip that the next clicks lay down."""
    _table(casino, table).select_chip(chip_value)


def _spot(value, valid, what):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} must be an int, got {value!r}")
    if value not in valid:
        raise ValueError(f"{value!r} is not a valid {what}")
    return int(value)


@_locked
def click_on_square(casino, table, corner_id) -> None:
    """Lay the selected chip on a corner (0: 0-1-2-3; k: k, k+1, k+3, k+4)."""
    spot = _spot(corner_id, CORNERS, "corner id (0, or 1..32 not a multiple of 3)")
    t = _table(casino, table)
    t.place(t.corners, spot, f"bet on corner {spot}")


@_locked
def click_on_triple(casino, table, row) -> None:
    """Lay the selected chip on the street of row 1..12."""
    spot = _spot(row, STREETS, "street row (1..12)")
    t = _table(casino, table)
    t.place(t.streets, spot, f"bet on street {spot}")


@_locked
def click_at_double(casino, table, initial_balance, version) -> None:
    _table(casino, table).double()


@_locked
def get_base_units(casino, table, currency) -> list:
    # A copy, so a caller that edits its list cannot change the table.
    return list(_table(casino, table).base_units)


def format_time(seconds) -> str:
    """A duration in whole seconds as H:MM:SS."""
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Integral):
        raise TypeError(f"seconds must be an int, got {seconds!r}")
    if seconds < 0:
        raise ValueError(f"seconds must not be negative, got {seconds!r}")
    minutes, secs = divmod(int(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}"


# ---------------------------------------------------------------- storage

# Each balance series names the run it belongs to.  A file written before
# runs were linked lacks the run_id column; it is added on first use
# (_add_link_column) and its older series keep run_id NULL.
_SCHEMA = """
CREATE TABLE IF NOT EXISTS runs (
    id INTEGER PRIMARY KEY,
    saved_at TEXT NOT NULL,
    run_date TEXT NOT NULL,
    casino TEXT NOT NULL,
    strategy TEXT NOT NULL,
    base_unit REAL NOT NULL,
    initial_balance REAL NOT NULL,
    goal REAL NOT NULL,
    final_balance REAL NOT NULL,
    outcome TEXT NOT NULL,
    total_time TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS balances (
    id INTEGER PRIMARY KEY,
    saved_at TEXT NOT NULL,
    balances TEXT NOT NULL,
    run_id INTEGER REFERENCES runs(id)
);
"""
RUN_FIELDS = ("run_date", "casino", "strategy", "base_unit", "initial_balance", "goal",
              "final_balance", "outcome", "total_time")
OUTCOMES = ("Won", "Lost", "Tied")


def _db_path() -> Path:
    return Path(os.environ.get("SPINWRIGHT_DB") or "spinwright.sqlite3")


# How long a write waits for another process's lock on the record file
# before it gives up, in seconds.
DB_TIMEOUT = 10.0


class RecordStoreError(sqlite3.Error):
    """The record file can't be used: locked too long, corrupt or unreachable."""


def _linked(conn) -> bool:
    return any(r["name"] == "run_id" for r in conn.execute("PRAGMA table_info(balances)"))


def _add_link_column(conn, *, write) -> None:
    """Give a file written before series were linked to runs its run_id
    column.  A file that can only be read is left as it is; its series then
    read back with run_id None."""
    if _linked(conn):
        return
    try:
        conn.execute("ALTER TABLE balances ADD COLUMN run_id INTEGER REFERENCES runs(id)")
    except sqlite3.OperationalError:
        # Another process may have added it first.
        if write and not _linked(conn):
            raise


@contextmanager
def _database(*, write=False):
    """A connection to the record file, committed on success (`write`) and
    always closed; every failure names the file."""
    path = _db_path()
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        conn = sqlite3.connect(path, timeout=DB_TIMEOUT)
    except (OSError, sqlite3.Error) as e:
        raise RecordStoreError(f"record file {str(path)!r} can't be opened: {e}") from e
    try:
        conn.row_factory = sqlite3.Row
        conn.executescript(_SCHEMA)
        _add_link_column(conn, write=write)
        if write:
            with conn:
                yield conn
        else:
            yield conn
    except sqlite3.Error as e:
        raise RecordStoreError(f"record file {str(path)!r}: {e}") from e
    finally:
        conn.close()


def _now() -> str:
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


# The host hands over a run as two balance series and then its record, all on
# the thread that played it, and names no run in the series.  So each thread
# keeps the series it stored since its last record, and the record claims
# them; the run just stored is kept for the report e-mail that follows it.
_this_thread = threading.local()


def _pending() -> list:
    if not hasattr(_this_thread, "series"):
        _this_thread.series = []  # (record file, row id, last entry) per series
        _this_thread.run = None
    return _this_thread.series


def save_balance(lst) -> int:
    """Store a list of balances; returns its row id.  The run record this
    thread stores next claims it (its run_id)."""
    if not isinstance(lst, (list, tuple)):
        raise TypeError(f"save_balance expects a list, got {type(lst).__name__}")
    text = json.dumps(list(lst))
    with _database(write=True) as conn:
        row_id = conn.execute("INSERT INTO balances (saved_at, balances) VALUES (?, ?)",
                              (_now(), text)).lastrowid
    _pending().append((_db_path().absolute(), row_id, lst[-1] if lst else None))
    return row_id


def _run_row(record) -> tuple:
    if not isinstance(record, (list, tuple)) or len(record) != len(RUN_FIELDS):
        raise ValueError(f"a run record has {len(RUN_FIELDS)} entries ({', '.join(RUN_FIELDS)}), "
                         f"got {record!r}")
    run_date, casino, strategy, base_unit, initial, goal, final, outcome, total_time = record
    try:
        datetime.datetime.strptime(run_date, "%d/%m/%Y")
    except (TypeError, ValueError):
        raise ValueError(f"run date must be dd/mm/YYYY text, got {run_date!r}") from None
    if outcome not in OUTCOMES:
        raise ValueError(f"outcome must be one of {OUTCOMES}, got {outcome!r}")
    amounts = []
    for name, value in zip(RUN_FIELDS[3:7], (base_unit, initial, goal, final), strict=True):
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise TypeError(f"{name} must be a number, got {value!r}")
        amounts.append(float(value))
    if not isinstance(total_time, str):
        total_time = format_time(total_time)  # a bare count of seconds is stored as H:MM:SS too
    return (run_date, str(casino), str(strategy), *amounts, outcome, total_time)


def _spin_count(last_entry):
    # The first series of a run holds its spin numbers, so its last entry is
    # the number of spins played.
    if isinstance(last_entry, numbers.Integral) and not isinstance(last_entry, bool) \
            and last_entry >= 0:
        return int(last_entry)
    return None


def save_data(record) -> int:
    """Store one finished run (nine entries, in RUN_FIELDS order); returns its
    row id.  The balance series this thread stored since its last run record
    are linked to this run."""
    row = _run_row(record)
    columns = ", ".join(("saved_at",) + RUN_FIELDS)
    marks = ", ".join("?" * (len(RUN_FIELDS) + 1))
    here = _db_path().absolute()
    series = [(row_id, last) for path, row_id, last in _pending() if path == here]
    with _database(write=True) as conn:
        run_id = conn.execute(f"INSERT INTO runs ({columns}) VALUES ({marks})",
                              (_now(), *row)).lastrowid
        conn.executemany("UPDATE balances SET run_id = ? WHERE id = ? AND run_id IS NULL",
                         [(run_id, row_id) for row_id, _ in series])
    _pending().clear()
    _this_thread.run = {"id": run_id, "row": row,
                        "spins": _spin_count(series[0][1]) if series else None}
    return run_id


def load_balances(run_id=None) -> list[dict]:
    """Stored balance lists, oldest first: {id, saved_at, balances, run_id}.
    run_id is the run the series belongs to (None for a series stored before
    runs were linked, or not yet claimed); with `run_id`, only that run's."""
    with _database() as conn:
        linked = _linked(conn)
        link = "run_id" if linked else "NULL AS run_id"
        query = f"SELECT id, saved_at, balances, {link} FROM balances"
        if run_id is None:
            rows = conn.execute(f"{query} ORDER BY id").fetchall()
        elif linked:
            rows = conn.execute(f"{query} WHERE run_id = ? ORDER BY id", (run_id,)).fetchall()
        else:
            rows = []
    return [{"id": r["id"], "saved_at": r["saved_at"], "balances": json.loads(r["balances"]),
             "run_id": r["run_id"]} for r in rows]


def load_runs() -> list[dict]:
    """Stored runs, oldest first: id, saved_at and the RUN_FIELDS."""
    with _database() as conn:
        rows = conn.execute("SELECT * FROM runs ORDER BY id").fetchall()
    return [dict(r) for r in rows]


# ---------------------------------------------------------------- e-mail

# One bare address, or "Display Name <address>"; nothing that could start a new header.
_ADDR = r"[^\s@<>,;:\"()\[\]\\]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?"
_ADDRESS = re.compile(rf"(?:{_ADDR}|[^<>,;@\"\x00-\x1f\x7f]*<{_ADDR}>)")
_TRUE = {"1", "true", "yes", "on"}
_FALSE = {"", "0", "false", "no", "off"}


def _check_address(value, what) -> str:
    # CR or LF anywhere, even trailing, is refused outright: they are how headers get injected.
    if (not isinstance(value, str) or "\r" in value or "\n" in value
            or not _ADDRESS.fullmatch(value.strip())):
        raise ValueError(f"{what} must be a single e-mail address, got {value!r}")
    return value.strip()


def _env_flag(name, default=False) -> bool:
    value = os.environ.get(name, "").strip().lower()
    if not value:
        return default
    if value in _TRUE:
        return True
    if value in _FALSE:
        return False
    # Guessing here could send the password in the clear.
    raise ValueError(f"{name} must be true or false, got {value!r}")


def _one_line(value) -> str:
    """str(value) with every line break shown escaped, so a field can't
    start a line of its own in the report."""
    text = str(value)
    return "".join(ascii(ch)[1:-1] if len((ch + "x").splitlines()) > 1 else ch for ch in text)


def _exact(value):
    """The amount as a Decimal, or None when it is no number."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, Decimal)):
        return None
    if isinstance(value, numbers.Integral):
        return Decimal(int(value))
    if isinstance(value, Decimal):
        return value
    return Decimal(repr(float(value)))  # 122.1 stays 122.1, not its binary expansion


def _amount(value, currency, sign="") -> str:
    """Every amount in one form: two decimals and the currency."""
    exact = _exact(value)
    if exact is None:
        return _one_line(value)
    return f"{exact:{sign},.2f} {_one_line(currency)}"


def _report(casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance,
            goal, total_time, strategy_name, from_addr, run) -> email.message.EmailMessage:
    initial, final, target = _exact(initial_balance), _exact(balance), _exact(goal)
    finite = initial is not None and initial.is_finite()
    profit = final - initial if finite and final is not None and final.is_finite() else None
    spins = None if run is None else run["spins"]
    goal_text = _amount(goal, currency)
    if finite and target is not None and target.is_finite():
        goal_text += f" (a balance of {_amount(initial + target, currency)})"

    subject = f"{_one_line(strategy_name)}: {_one_line(outcome)}"
    if profit is not None:
        subject += f", {_amount(profit, currency, '+')}"
    if spins is not None:
        subject += f" in {spins} spin{'' if spins == 1 else 's'}"
    subject += f" at {_one_line(casino)} / {_one_line(table)}"

    msg = email.message.EmailMessage()
    msg["From"] = from_addr
    msg["To"] = to_addr
    msg["Subject"] = subject
    msg["Date"] = email.utils.formatdate(localtime=True)
    msg["Message-ID"] = email.utils.make_msgid(domain=from_addr.rsplit("@", 1)[1].rstrip(">"))
    lines = [
        ("Strategy", _one_line(strategy_name)), ("Outcome", _one_line(outcome)),
        ("Casino", _one_line(casino)), ("Table", _one_line(table)),
        ("Currency", _one_line(currency)), ("Base unit", _amount(base_unit, currency)),
        ("Initial balance", _amount(initial_balance, currency)), ("Goal", goal_text),
        ("Final balance", _amount(balance, currency)),
        ("Profit", "unknown" if profit is None else _amount(profit, currency, "+")),
        ("Spins", "not recorded" if spins is None else str(spins)),
        ("Total time", _one_line(total_time)),
        ("Run record", "not stored" if run is None else f"id {run['id']}"),
    ]
    msg.set_content("".join(f"{label}: {value}\n" for label, value in lines))
    return msg


def _stored_run(casino, strategy_name, outcome, balance):
    """The run this thread stored just before, if this report is about it
    (the report follows its record)."""
    run = getattr(_this_thread, "run", None)
    if run is None:
        return None
    _, stored_casino, stored_strategy, *_, stored_final, stored_outcome, _ = run["row"]
    final = _exact(balance)
    if (stored_casino, stored_strategy, stored_outcome) != (str(casino), str(strategy_name),
                                                           outcome) \
            or final is None or float(final) != stored_final:
        return None
    return run


def _smtp_send(msg, host) -> None:
    try:
        port = int(os.environ.get("SPINWRIGHT_SMTP_PORT") or 0)
    except ValueError:
        raise ValueError("SPINWRIGHT_SMTP_PORT must be a port number") from None
    user = os.environ.get("SPINWRIGHT_SMTP_USER")
    # A password goes over TLS unless STARTTLS is switched off in so many words.
    starttls = _env_flag("SPINWRIGHT_SMTP_STARTTLS", default=bool(user))
    with smtplib.SMTP(host, port or (587 if starttls else 25), timeout=30) as smtp:
        if starttls:
            smtp.starttls(context=ssl.create_default_context())
        if user:
            # Read at the last moment and kept in no variable that outlives the call.
            smtp.login(user, os.environ.get("SPINWRIGHT_SMTP_PASSWORD", ""))
        smtp.send_message(msg)


def _write_eml(msg, strategy_name) -> Path:
    outbox = Path(os.environ.get("SPINWRIGHT_OUTBOX") or "outbox").absolute()
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%S")
    slug = re.sub(r"[^A-Za-z0-9_-]+", "_", str(strategy_name))[:40] or "report"
    path = outbox / f"{stamp}-{slug}-{uuid.uuid4().hex[:8]}.eml"
    try:
        outbox.mkdir(parents=True, exist_ok=True)
        with open(path, "xb") as fh:
            fh.write(msg.as_bytes())
    except OSError as e:
        raise OSError(e.errno, f"outbox can't take the report ({e.strerror})",
                      str(outbox)) from e
    return path


def send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance,
               goal, total_time, strategy_name, from_addr="quorvex@localhost"):
    """Send the run report to `to_addr`.

    The report of the run this thread has just stored (save_data) also gives
    its spin count and record id.  Goes through SMTP when SPINWRIGHT_SMTP_HOST
    is set (returns None); otherwise the message is written to the outbox
    folder and its path is returned.
    """
    to_addr = _check_address(to_addr, "to_addr")
    from_addr = _check_address(from_addr, "from_addr")
    run = _stored_run(casino, strategy_name, outcome, balance)
    msg = _report(casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                  balance, goal, total_time, strategy_name, from_addr, run)
    host = os.environ.get("SPINWRIGHT_SMTP_HOST", "").strip()
    if host:
        _smtp_send(msg, host)
        path = None
    else:
        path = _write_eml(msg, strategy_name)
    if run is not None:
        _this_thread.run = None  # each stored run is reported once
    return path
