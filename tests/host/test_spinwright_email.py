"""The run report: outbox files, SMTP delivery and address checks."""

import base64
import logging
import socketserver
import threading
from decimal import Decimal
from email import policy
from email.parser import BytesParser
from fractions import Fraction

import pytest
import Spinwright as S

PASSWORD = "pa55-Wr0ng-H0rse"
REPORT = dict(casino="Stake_us", table="Lightning 2", to_addr="player@example.com",
              outcome="Won", currency="USD", base_unit=0.2, initial_balance=1000,
              balance=1104.6, goal=1100, total_time="0:42:10", strategy_name="Corner Climb")


def send(**changes):
    values = {**REPORT, **changes}
    from_addr = values.pop("from_addr", "bot@quorvex.example")
    return S.send_email(*values.values(), from_addr=from_addr)


def parse(raw: bytes):
    return BytesParser(policy=policy.default).parsebytes(raw)


class TestOutbox:
    @pytest.mark.parametrize("field", ["casino", "table", "currency", "total_time"])
    @pytest.mark.parametrize("value", ["Stake\r\nOutcome: Won", "Stake\nGoal: 1", "A\u2028B",
                                       "A\rB", "A\x0bB"])
    def test_a_line_break_in_a_field_starts_no_line(self, field, value):
        plain = parse(send().read_bytes()).get_content()
        msg = parse(send(**{field: value}).read_bytes())
        text = msg.get_content()
        assert text.count("\n") == plain.count("\n") == 13 and "\r" not in text
        body_lines = text.splitlines()
        assert len(body_lines) == 13
        assert all(": " in line for line in body_lines)
        assert "\n" not in msg["Subject"].replace("\n ", " ")

    def test_an_outbox_that_is_a_file_is_named_in_the_error(self, tmp_path, monkeypatch):
        blocked = tmp_path / "outbox"
        blocked.write_text("not a folder")
        monkeypatch.setenv("SPINWRIGHT_OUTBOX", str(blocked))
        with pytest.raises(OSError) as caught:
            send()
        assert str(blocked) in str(caught.value)
        assert caught.value.filename == str(blocked)

    def test_report_is_written_as_an_eml(self, tmp_path, monkeypatch):
        outbox = tmp_path / "mail" / "out"
        monkeypatch.setenv("SPINWRIGHT_OUTBOX", str(outbox))
        path = send()
        assert path.parent == outbox and path.suffix == ".eml"
        msg = parse(path.read_bytes())
        assert msg["To"] == "player@example.com"
        assert msg["From"] == "bot@quorvex.example"
        assert msg["Subject"] == "Corner Climb: Won, +104.60 USD at Stake_us / Lightning 2"
        assert msg["Date"] and msg["Message-ID"]
        body = msg.get_content()
        for label, value in [("Casino", "Stake_us"), ("Table", "Lightning 2"), ("Outcome", "Won"),
                             ("Currency", "USD"), ("Base unit", "0.20 USD"),
                             ("Initial balance", "1,000.00 USD"),
                             ("Final balance", "1,104.60 USD"),
                             ("Goal", "1,100.00 USD (a balance of 2,100.00 USD)"),
                             ("Profit", "+104.60 USD"), ("Spins", "not recorded"),
                             ("Total time", "0:42:10"), ("Strategy", "Corner Climb"),
                             ("Run record", "not stored")]:
            assert f"{label}: {value}\n" in body

    def test_default_outbox_and_one_file_per_report(self, tmp_path):
        paths = {send(), send(outcome="Lost")}
        assert len(paths) == 2
        assert {p.parent for p in paths} == {tmp_path / "outbox"}

    def test_display_name_addresses_are_accepted(self):
        path = send(to_addr="Player One <p1@example.com>", from_addr="ops@localhost")
        msg = parse(path.read_bytes())
        assert msg["To"].addresses[0].addr_spec == "p1@example.com"

    @pytest.mark.parametrize("field", ["to_addr", "from_addr"])
    @pytest.mark.parametrize("address", [
        "a@example.com\r\nBcc: spy@example.com",
        "a@example.com\nBcc: spy@example.com",
        "a@example.com\r\n",
        "a@example.com, b@example.com",
        "a@example.com; b@example.com",
        "Spy <a@example.com>, b@example.com",
        "not-an-address",
        "a@@example.com",
        "",
        None,
    ])
    def test_bad_address_is_refused_and_nothing_written(self, tmp_path, field, address):
        with pytest.raises(ValueError, match=field):
            send(**{field: address})
        assert not (tmp_path / "outbox").exists()


def body_fields(msg):
    return dict(line.split(": ", 1) for line in msg.get_content().splitlines())


class TestReportOfAStoredRun:
    """What the strategy does at the close: two series, the record, the report."""

    # final balance, then the record as the strategy builds it
    CLOSE = dict(casino="Demo Casino", table="Table 1", outcome="Won", base_unit=1,
                 initial_balance=100, balance=122.0, goal=10, total_time="0:03:12",
                 strategy_name="Quorvex")

    def close_run(self, spins, **changes):
        values = {**self.CLOSE, **changes}
        S.save_balance(list(range(spins + 1)))
        S.save_balance([values["initial_balance"]] * spins + [values["balance"]])
        return S.save_data(["17/12/2026", values["casino"], values["strategy_name"],
                            values["base_unit"], values["initial_balance"], values["goal"],
                            values["balance"], values["outcome"], values["total_time"]])

    def test_subject_and_body_give_profit_spins_and_the_record(self):
        run_id = self.close_run(12)
        msg = parse(send(**self.CLOSE).read_bytes())
        assert msg["Subject"] == "Quorvex: Won, +22.00 USD in 12 spins at Demo Casino / Table 1"
        assert body_fields(msg) == {
            "Strategy": "Quorvex", "Outcome": "Won", "Casino": "Demo Casino",
            "Table": "Table 1", "Currency": "USD", "Base unit": "1.00 USD",
            "Initial balance": "100.00 USD", "Goal": "10.00 USD (a balance of 110.00 USD)",
            "Final balance": "122.00 USD", "Profit": "+22.00 USD", "Spins": "12",
            "Total time": "0:03:12", "Run record": f"id {run_id}"}

    @pytest.mark.parametrize("spins, balance, outcome, subject, profit", [
        (1, 95.5, "Lost", "Quorvex: Lost, -4.50 USD in 1 spin at Demo Casino / Table 1",
         "-4.50 USD"),
        (0, 100, "Tied", "Quorvex: Tied, +0.00 USD in 0 spins at Demo Casino / Table 1",
         "+0.00 USD"),
        (3, 110.1, "Won", "Quorvex: Won, +10.10 USD in 3 spins at Demo Casino / Table 1",
         "+10.10 USD"),
    ])
    def test_outcomes_read_alike(self, spins, balance, outcome, subject, profit):
        self.close_run(spins, balance=balance, outcome=outcome)
        msg = parse(send(**{**self.CLOSE, "balance": balance, "outcome": outcome}).read_bytes())
        assert msg["Subject"] == subject
        assert body_fields(msg)["Profit"] == profit

    def test_each_run_is_reported_once_and_only_its_own(self):
        self.close_run(12)
        first, second = (body_fields(parse(send(**self.CLOSE).read_bytes())) for _ in range(2))
        assert first["Spins"] == "12" and second["Spins"] == "not recorded"
        self.close_run(4)
        other = body_fields(parse(send(**{**self.CLOSE, "casino": "Stake_us"}).read_bytes()))
        assert other["Run record"] == "not stored"
        assert body_fields(parse(send(**self.CLOSE).read_bytes()))["Spins"] == "4"

    def test_a_run_stored_on_another_thread_is_not_this_report(self):
        thread = threading.Thread(target=self.close_run, args=(12,))
        thread.start()
        thread.join(30)
        assert body_fields(parse(send(**self.CLOSE).read_bytes()))["Spins"] == "not recorded"

    @pytest.mark.parametrize("amount, text", [
        (0.2, "0.20 USD"), (1000, "1,000.00 USD"), (1104.6, "1,104.60 USD"),
        (Decimal("12.345"), "12.34 USD"), (Fraction(1, 4), "0.25 USD"), ("n/a", "n/a"),
    ])
    def test_one_form_for_every_amount(self, amount, text):
        assert body_fields(parse(send(base_unit=amount).read_bytes()))["Base unit"] == text

    @pytest.mark.parametrize("changes, profit, goal", [
        ({"balance": float("inf")}, "unknown", "1,100.00 USD (a balance of 2,100.00 USD)"),
        ({"initial_balance": float("inf"), "balance": float("inf")}, "unknown",
         "1,100.00 USD"),
        ({"initial_balance": float("nan")}, "unknown", "1,100.00 USD"),
        ({"initial_balance": "1000"}, "unknown", "1,100.00 USD"),
        ({"goal": Decimal("NaN")}, "+104.60 USD", "NaN USD"),
    ])
    def test_an_amount_that_is_no_finite_number_still_reports(self, changes, profit, goal):
        fields = body_fields(parse(send(**changes).read_bytes()))
        assert (fields["Profit"], fields["Goal"]) == (profit, goal)


class FakeSMTP(socketserver.ThreadingTCPServer):
    """A few lines of SMTP: enough for smtplib to log in and hand over one message."""

    allow_reuse_address = True
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SMTPSession)
        self.commands, self.messages = [], []


class SMTPSession(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")

    def handle(self):
        self.reply("220 fake ready")
        for line in iter(self.rfile.readline, b""):
            command = line.decode().rstrip("\r\n")
            self.server.commands.append(command)
            verb = command.split(" ", 1)[0].upper()
            if verb in ("EHLO", "HELO"):
                self.reply("250-fake\r\n250 AUTH PLAIN")
            elif verb == "AUTH":
                self.reply("235 accepted")
            elif verb in ("MAIL", "RCPT", "RSET", "NOOP"):
                self.reply("250 ok")
            elif verb == "DATA":
                self.reply("354 go on")
                lines = list(iter(self.rfile.readline, b".\r\n"))
                self.server.messages.append(b"".join(lines))
                self.reply("250 queued")
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("502 not here")


@pytest.fixture
def smtp_server(monkeypatch):
    server = FakeSMTP()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    monkeypatch.setenv("SPINWRIGHT_SMTP_HOST", "127.0.0.1")
    monkeypatch.setenv("SPINWRIGHT_SMTP_PORT", str(server.server_address[1]))
    yield server
    server.shutdown()
    server.server_close()


class TestSMTP:
    def test_sends_with_login_and_never_shows_the_password(
            self, smtp_server, monkeypatch, capsys, caplog, tmp_path):
        monkeypatch.setenv("SPINWRIGHT_SMTP_STARTTLS", "0")  # the fake server has no TLS
        monkeypatch.setenv("SPINWRIGHT_SMTP_USER", "mailer")
        monkeypatch.setenv("SPINWRIGHT_SMTP_PASSWORD", PASSWORD)
        caplog.set_level(logging.DEBUG)
        assert send() is None
        auth = [c for c in smtp_server.commands if c.upper().startswith("AUTH PLAIN")]
        assert len(auth) == 1
        assert base64.b64decode(auth[0].split()[2]) == f"\0mailer\0{PASSWORD}".encode()
        assert "RCPT TO:<PLAYER@EXAMPLE.COM>" in [c.upper() for c in smtp_server.commands]
        (raw,) = smtp_server.messages
        assert parse(raw)["Subject"] == "Corner Climb: Won, +104.60 USD at Stake_us / Lightning 2"
        assert PASSWORD.encode() not in raw
        out, err = capsys.readouterr()
        assert PASSWORD not in out + err + caplog.text
        assert not (tmp_path / "outbox").exists()

    def test_no_login_without_a_user(self, smtp_server, monkeypatch):
        monkeypatch.setenv("SPINWRIGHT_SMTP_PASSWORD", PASSWORD)
        send()
        assert not any(c.upper().startswith("AUTH") for c in smtp_server.commands)
        assert len(smtp_server.messages) == 1

    @pytest.mark.parametrize("flag, port, expected", [
        ("true", "", ["connect smtp.example.com 587", "starttls", "login", "send"]),
        ("YES", "2525", ["connect smtp.example.com 2525", "starttls", "login", "send"]),
        ("0", "", ["connect smtp.example.com 25", "login", "send"]),
        # with a password, TLS unless it is switched off in so many words
        (None, "", ["connect smtp.example.com 587", "starttls", "login", "send"]),
        ("", "", ["connect smtp.example.com 587", "starttls", "login", "send"]),
    ])
    def test_starttls_comes_before_login(self, monkeypatch, flag, port, expected):
        calls = []

        class RecordingSMTP:
            def __init__(self, host, port, timeout):
                calls.append(f"connect {host} {port}")

            def __enter__(self):
                return self

            def __exit__(self, *exc):
                return False

            def starttls(self, context):
                calls.append("starttls")

            def login(self, user, password):
                assert (user, password) == ("mailer", PASSWORD)
                calls.append("login")

            def send_message(self, msg):
                assert msg["To"] == "player@example.com"
                calls.append("send")

        monkeypatch.setattr(S.smtplib, "SMTP", RecordingSMTP)
        for name, value in [("HOST", "smtp.example.com"), ("PORT", port), ("STARTTLS", flag),
                            ("USER", "mailer"), ("PASSWORD", PASSWORD)]:
            if value is not None:
                monkeypatch.setenv(f"SPINWRIGHT_SMTP_{name}", value)
        send()
        assert calls == expected

    def test_a_server_without_tls_never_sees_the_password(self, smtp_server, monkeypatch):
        monkeypatch.setenv("SPINWRIGHT_SMTP_USER", "mailer")
        monkeypatch.setenv("SPINWRIGHT_SMTP_PASSWORD", PASSWORD)
        with pytest.raises(S.smtplib.SMTPException):
            send()
        assert not any(c.upper().startswith("AUTH") for c in smtp_server.commands)
        assert smtp_server.messages == []

    @pytest.mark.parametrize("name, value", [("STARTTLS", "maybe"), ("PORT", "smtp")])
    def test_unclear_settings_are_refused_before_connecting(self, monkeypatch, name, value):
        monkeypatch.setattr(S.smtplib, "SMTP", None)  # any connection attempt would fail loudly
        monkeypatch.setenv("SPINWRIGHT_SMTP_HOST", "smtp.example.com")
        monkeypatch.setenv(f"SPINWRIGHT_SMTP_{name}", value)
        with pytest.raises(ValueError, match=f"SPINWRIGHT_SMTP_{name}"):
            send()
