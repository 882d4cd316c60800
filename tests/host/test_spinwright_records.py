"""Durations, and runs and balances kept in SQLite."""

import re
import sqlite3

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
