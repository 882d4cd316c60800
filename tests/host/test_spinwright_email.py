"""The run report: outbox files, SMTP delivery and address checks."""

import base64
import logging
import socketserver
import threading
from email import policy
from email.parser import BytesParser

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
        text = parse(send(**{field: value}).read_bytes()).get_content()
        assert text.count("\n") == 10 and "\r" not in text
        body_lines = text.splitlines()
        assert len(body_lines) == 10
        assert all(": " in line for line in body_lines)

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
        assert "Corner Climb" in msg["Subject"] and "Won" in msg["Subject"]
        assert msg["Date"] and msg["Message-ID"]
        body = msg.get_content()
        for label, value in [("Casino", "Stake_us"), ("Table", "Lightning 2"), ("Outcome", "Won"),
                             ("Currency", "USD"), ("Base unit", "0.2"), ("Initial balance", "1000"),
                             ("Final balance", "1104.6"), ("Goal", "1100"),
                             ("Total time", "0:42:10"), ("Strategy", "Corner Climb")]:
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
        assert parse(raw)["Subject"] == "Quorvex Corner Climb: Won"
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
