"""One address cannot take the service from the others: at most 64 control connections
per address, and an address that keeps guessing passwords is shut out for a while.
127.0.0.2 and up look like other hosts to the server (a socket bound to them before
connect). The default password is called out in the log at each start."""
import itertools
import socket
import threading
import time

from ftpclients import RawFtp
from test_server import press_start, stop_service

PER_ADDRESS = 64
FLOOD = 300
FROM_ADDRESS = "421 Too many connections from your address."
BLOCKED = "421 Too many failed logins, try again later."
DEFAULT_PASS_WARNING = "[警告] 仍在使用默认密码，任何知道它的人都能登录，请在窗口中修改密码"


def connect_from(source, port, timeout=30):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def first_line(s):
    buf = b""
    while b"\r\n" not in buf:
        chunk = s.recv(256)
        if not chunk:
            break
        buf += chunk
    return buf.split(b"\r\n")[0].decode()


class RawFtpFrom(RawFtp):
    """RawFtp from a given local address."""

    def __init__(self, source, port):
        self.sock = connect_from(source, port)
        self.buf = b""
        self.greeting = self.reply()


def test_flooding_address_cannot_lock_out_a_second_address(tavix):
    held = []
    try:
        greetings = []
        for _ in range(FLOOD):
            s = connect_from("127.0.0.1", tavix.port)
            held.append(s)
            greetings.append(first_line(s))
        assert greetings.count("220 Tavix Server Ready.") == PER_ADDRESS, greetings[:3]
        assert greetings[PER_ADDRESS:] == [FROM_ADDRESS] * (FLOOD - PER_ADDRESS)
        with RawFtpFrom("127.0.0.2", tavix.port) as other:
            other.login(tavix.user, tavix.password)
            assert other.cmd("NOOP") == "200 OK"
        lines = [line for line in tavix.log_lines() if "同一地址的连接数已达上限" in line]
        assert lines and lines[0].endswith(tuple(f"127.0.0.1:{s.getsockname()[1]}" for s in held[PER_ADDRESS:]))
        assert "[连接] 同一地址的连接数已达上限 64，拒绝 127.0.0.1:" in lines[0]
        # A flood is logged at most once a second.
        assert len(lines) <= 3, lines
    finally:
        for s in held:
            s.close()
    # The connections it held are given back: the address is served again.
    deadline = time.time() + 20
    while "(当前连接 0)" not in tavix.log_lines()[-1] and time.time() < deadline:
        time.sleep(0.2)
    with RawFtpFrom("127.0.0.1", tavix.port) as again:
        again.login(tavix.user, tavix.password)


GUESSES = itertools.count()


def wrong_logins(source, port, count, replies):
    """One connection from `source` that sends `count` different wrong passwords (3 close it)."""
    try:
        with RawFtpFrom(source, port) as c:
            for _ in range(count):
                c.cmd("USER admin")
                replies.append(c.cmd(f"PASS guess{next(GUESSES)}"))
    except (OSError, ConnectionError) as e:
        replies.append(type(e).__name__)


def test_guessing_address_is_blocked_for_a_while_and_others_log_in(tavix_factory):
    t = tavix_factory(settings={"LoginBlockTime": 8})
    guesser = "127.0.0.3"
    with RawFtpFrom(guesser, t.port) as logged_in, RawFtpFrom(guesser, t.port) as waiting:
        logged_in.login(t.user, t.password)
        replies = []
        threads = [threading.Thread(target=wrong_logins, args=(guesser, t.port, 3, replies)) for _ in range(12)]
        for th in threads:
            th.start()
        for th in threads:
            th.join(60)
        log = t.wait_log("已封锁至")
        blocked_at = time.monotonic()
        lines = [line for line in log.splitlines() if "已封锁至" in line]
        assert len(lines) == 1, lines
        assert "[登录失败] 127.0.0.3 在 60 秒内登录失败 31 次，已封锁至 " in lines[0], lines[0]
        # Its connection that had not logged in was closed; the one that had stays.
        waiting.sock.settimeout(10)
        assert waiting.sock.recv(64) == b""
        assert logged_in.cmd("NOOP") == "200 OK"
        # New connections from it are refused, while another address logs in.
        s = connect_from(guesser, t.port)
        assert first_line(s) == BLOCKED
        assert s.recv(64) == b""
        s.close()
        with RawFtpFrom("127.0.0.2", t.port) as other:
            other.login(t.user, t.password)
    # The block ends on time (8 s here instead of 10 minutes).
    time.sleep(max(0.0, blocked_at + 6 - time.monotonic()))
    s = connect_from(guesser, t.port)
    assert first_line(s) == BLOCKED
    s.close()
    time.sleep(max(0.0, blocked_at + 9.5 - time.monotonic()))
    with RawFtpFrom(guesser, t.port) as back:
        back.login(t.user, t.password)
    assert "[登录失败] 127.0.0.3 的封锁已结束" in t.log_text()


def test_slow_camera_with_a_wrong_password_is_never_blocked(tavix_factory):
    """About one wrong password a second (each answered after 1 s) for longer than the
    threshold: never 31 within the 5 s window the test gives."""
    t = tavix_factory(settings={"LoginFailWindow": 5})
    for attempt in range(36):
        with RawFtpFrom("127.0.0.4", t.port) as camera:
            assert camera.greeting == "220 Tavix Server Ready.", attempt
            camera.cmd("USER admin")
            assert camera.cmd("PASS wrong") == "530 Login incorrect."
    assert "已封锁至" not in t.log_text()


def test_default_password_is_called_out_at_each_start_until_changed(tavix_factory):
    t = tavix_factory()
    assert t.wait_log("[服务] FTP 服务已启动").count(DEFAULT_PASS_WARNING) == 1
    stop_service(t)
    press_start(t, password="n3w-Secret")
    t.wait_log("[服务] FTP 服务已启动", count=2)
    assert t.log_text().count(DEFAULT_PASS_WARNING) == 1
    with RawFtp(t.port) as c:
        c.login(t.user, "n3w-Secret")
