"""Durations, and runs and balances kept in SQLite."""

import re
import sqlite3
import threading

import pytest
import Spinwright as S

RUN = ["05/03/2025", "Stake_us", "Corner Climb", 0.2, 1000, 1100, 1104.6, "Won", "0:42:10"]


class TestFormatTime:
    @pytest.mark.parametrize("seconds, text", [
        (0, "0:00:00"), (59, "0:00:59"), (60, "0:01:00"), (3599, "0:59:59"),
        (3600, "1:00:00"), (3725, "1:02:05"), (90061, "25:01:01"),
    ])
    def test_formats(self, seconds, text):
        assert S.format_time(seconds) == text

    @pytest.mark.parametrize("seconds, error", [
        (-1, ValueError), (1.5, TypeError), (60.0, TypeError), ("60", TypeError),
        (True, TypeError), (None, TypeError),
    ])
    def test_refuses(self, seconds, error):
        with pytest.raises(error):
            S.format_time(seconds)


@pytest.fixture
def db(tmp_path, monkeypatch):
    path = tmp_path / "store" / "runs.sqlite3"
    monkeypatch.setenv("SPINWRIGHT_DB", str(path))
    return path


class TestUnusableRecordFile:
    RECORD = ["05/03/2025", "Stake_us", "Quorvex", 1, 100, 10, 110, "Won", "0:01:00"]

    def test_a_locked_file_waits_a_bounded_time_then_names_the_file(self, db, monkeypatch):
        import time

        S.save_data(self.RECORD)
        holder = sqlite3.connect(db)
        holder.execute("BEGIN EXCLUSIVE")
        monkeypatch.setattr(S, "DB_TIMEOUT", 0.3)
        started = time.monotonic()
        try:
            with pytest.raises(S.RecordStoreError, match=re.escape(repr(str(db)))):
                S.save_data(self.RECORD)
        finally:
            holder.rollback()
            holder.close()
        assert time.monotonic() - started < 5
        assert len(S.load_runs()) == 1

    def test_a_corrupt_file_is_named(self, db):
        db.parent.mkdir(parents=True)
        db.write_bytes(b"this is no database, " * 100)
        for call in (lambda: S.save_data(self.RECORD), S.load_runs, lambda: S.save_balance([1])):
            with pytest.raises(S.RecordStoreError, match=re.escape(repr(str(db)))):
                call()

    def test_a_file_that_cannot_be_made_is_named(self, tmp_path, monkeypatch):
        blocked = tmp_path / "file"
        blocked.write_text("x")
        path = blocked / "runs.sqlite3"
        monkeypatch.setenv("SPINWRIGHT_DB", str(path))
        with pytest.raises(S.RecordStoreError, match=re.escape(repr(str(path)))):
            S.save_balance([1])


class TestStorage:
    def test_runs_round_trip_in_typed_columns(self, db, tmp_path):
        lost = ["06/03/2025", "Demo Casino", "Street Walk", 1, 500.5, 600, 0, "Lost", "1:00:00"]
        ids = [S.save_data(RUN), S.save_data(tuple(lost))]
        runs = S.load_runs()
        assert [r["id"] for r in runs] == ids
        assert [[r[f] for f in S.RUN_FIELDS] for r in runs] == [RUN, lost]
        assert all(r["saved_at"] for r in runs)
        with sqlite3.connect(db) as conn:
            types = conn.execute(
                "SELECT typeof(run_date), typeof(base_unit), typeof(goal), typeof(final_balance),"
                " typeof(total_time) FROM runs").fetchall()
        assert set(types) == {("text", "real", "real", "real", "text")}
        assert not (tmp_path / "spinwright.sqlite3").exists()

    def test_balances_round_trip(self, db):
        S.save_balance([1000, 998.6, 1012.2])
        S.save_balance([])
        S.save_balance((5, 6))
        assert [b["balances"] for b in S.load_balances()] == [[1000, 998.6, 1012.2], [], [5, 6]]

    def test_default_file_is_in_the_working_folder(self, tmp_path):
        S.save_balance([1])
        S.save_data(RUN)
        assert (tmp_path / "spinwright.sqlite3").is_file()
        assert len(S.load_runs()) == 1 and len(S.load_balances()) == 1

    def test_empty_store_reads_back_nothing(self, db):
        assert S.load_runs() == [] and S.load_balances() == []

    def test_text_is_stored_verbatim_not_run_as_sql(self, db):
        hostile = RUN[:1] + ["x'); DROP TABLE runs; --"] + RUN[2:]
        S.save_data(hostile)
        assert S.load_runs()[0]["casino"] == hostile[1]

    def test_total_time_in_seconds_is_formatted(self, db):
        S.save_data(RUN[:-1] + [3725])
        assert S.load_runs()[0]["total_time"] == "1:02:05"

    @pytest.mark.parametrize("record, error", [
        (RUN[:8], ValueError),
        (RUN + ["extra"], ValueError),
        ("x" * 9, ValueError),
        ([], ValueError),
        (["2025-03-05"] + RUN[1:], ValueError),
        (["31/02/2025"] + RUN[1:], ValueError),
        (RUN[:7] + ["Win"] + RUN[8:], ValueError),
        (RUN[:3] + ["0.2"] + RUN[4:], TypeError),
        (RUN[:6] + [None] + RUN[7:], TypeError),
    ])
    def test_bad_run_record_is_refused_and_not_stored(self, db, record, error):
        with pytest.raises(error):
            S.save_data(record)
        assert S.load_runs() == []

    @pytest.mark.parametrize("value, error", [({"a": 1}, TypeError), ("1,2", TypeError),
                                              ([object()], TypeError)])
    def test_bad_balance_list_is_refused(self, db, value, error):
        with pytest.raises(error):
            S.save_balance(value)
        assert S.load_balances() == []


# The tables exactly as the stand-in created them before series named their run.
OLD_SCHEMA = """
CREATE TABLE balances (id INTEGER PRIMARY KEY, saved_at TEXT NOT NULL, balances TEXT NOT NULL);
CREATE TABLE runs (id INTEGER PRIMARY KEY, saved_at TEXT NOT NULL, run_date TEXT NOT NULL,
    casino TEXT NOT NULL, strategy TEXT NOT NULL, base_unit REAL NOT NULL,
    initial_balance REAL NOT NULL, goal REAL NOT NULL, final_balance REAL NOT NULL,
    outcome TEXT NOT NULL, total_time TEXT NOT NULL);
INSERT INTO balances VALUES (1, '2025-03-05T10:00:00+00:00', '[0, 1]');
INSERT INTO balances VALUES (2, '2025-03-05T10:00:00+00:00', '[100, 110]');
INSERT INTO runs VALUES (1, '2025-03-05T10:00:00+00:00', '05/03/2025', 'Stake_us', 'Quorvex',
    1.0, 100.0, 10.0, 110.0, 'Won', '0:00:30');
"""


def store_run(spins, balances, record=RUN):
    """What the strategy hands over at the close of a run, in its order."""
    S.save_balance(spins)
    S.save_balance(balances)
    return S.save_data(record)


class TestSeriesNameTheirRun:
    def test_each_run_keeps_its_own_two_series(self, db):
        first = store_run([0, 1, 2], [1000, 990, 1104.6])
        second = store_run([0, 1], [1000, 1100], RUN[:6] + [1100, "Won", "0:10:00"])
        stored = S.load_balances()
        assert [(b["run_id"], b["balances"]) for b in stored] == [
            (first, [0, 1, 2]), (first, [1000, 990, 1104.6]), (second, [0, 1]),
            (second, [1000, 1100])]
        assert [b["balances"] for b in S.load_balances(second)] == [[0, 1], [1000, 1100]]
        assert S.load_balances(second + 1) == []

    def test_a_series_not_yet_followed_by_its_record_has_no_run(self, db):
        store_run([0], [1000])
        S.save_balance([0, 1])
        assert [b["run_id"] for b in S.load_balances()] == [1, 1, None]

    def test_runs_played_on_two_threads_at_once_keep_their_series(self, db):
        # Run A stores its series, run B a whole run, then run A its record.
        a_saved, b_done = threading.Event(), threading.Event()
        ids = {}

        def run_a():
            S.save_balance([0, 1, 2])
            S.save_balance([1000, 1010, 1104.6])
            a_saved.set()
            b_done.wait(30)
            ids["a"] = S.save_data(RUN)

        def run_b():
            a_saved.wait(30)
            ids["b"] = store_run([0, 1], [500, 400], LOST)
            b_done.set()

        threads = [threading.Thread(target=run_a), threading.Thread(target=run_b)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert {b["id"]: b["run_id"] for b in S.load_balances()} == {
            1: ids["a"], 2: ids["a"], 3: ids["b"], 4: ids["b"]}
        assert ids["a"] > ids["b"]

    def test_series_of_another_record_file_are_not_claimed(self, db, tmp_path, monkeypatch):
        S.save_balance([0, 1])
        other = tmp_path / "other.sqlite3"
        monkeypatch.setenv("SPINWRIGHT_DB", str(other))
        run_id = S.save_data(RUN)
        assert S.load_balances(run_id) == []
        monkeypatch.setenv("SPINWRIGHT_DB", str(db))
        assert [b["run_id"] for b in S.load_balances()] == [None]


LOST = ["06/03/2025", "Demo Casino", "Quorvex", 1, 500, 100, 400, "Lost", "0:05:00"]


@pytest.fixture
def old_db(db):
    db.parent.mkdir(parents=True)
    with sqlite3.connect(db) as conn:
        conn.executescript(OLD_SCHEMA)
    conn.close()
    return db


class TestARecordFileFromBeforeRunIds:
    def test_it_opens_and_its_old_series_have_no_run(self, old_db):
        assert [(b["id"], b["run_id"], b["balances"]) for b in S.load_balances()] == [
            (1, None, [0, 1]), (2, None, [100, 110])]
        assert [r["final_balance"] for r in S.load_runs()] == [110.0]

    def test_new_runs_link_their_series_and_leave_the_old_ones(self, old_db):
        run_id = store_run([0, 1, 2], [1000, 990, 1104.6])
        assert run_id == 2
        assert [b["run_id"] for b in S.load_balances()] == [None, None, 2, 2]
        with sqlite3.connect(old_db) as conn:
            columns = [r[1] for r in conn.execute("PRAGMA table_info(balances)")]
        conn.close()
        assert columns == ["id", "saved_at", "balances", "run_id"]

    def test_a_file_that_can_only_be_read_still_reads(self, old_db, monkeypatch):
        connect = sqlite3.connect
        monkeypatch.setattr(S.sqlite3, "connect", lambda path, timeout: connect(
            f"{path.as_uri()}?mode=ro", uri=True, timeout=timeout))
        assert [b["run_id"] for b in S.load_balances()] == [None, None]
        assert S.load_balances(1) == []
        assert len(S.load_runs()) == 1
        with pytest.raises(S.RecordStoreError, match="readonly"):
            S.save_balance([0])
