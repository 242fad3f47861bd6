"""What a hostile host on the cameras' network gets: a flood over the connection
cap is turned away at once, a connection that does not log in is closed at the
login deadline, and password guessing is slow and ends the connection."""
import math
import re
import socket
import threading
import time

from ftpclients import RawFtp, read_until_closed, wait_for

CAP = 256
PER_ADDRESS = 64
TOO_MANY = b"421 Too many connections, try again later.\r\n"
INCORRECT = "530 Login incorrect."



def open_idle(port, count):
    """`count` greeted control connections that never say a word, from 127.0.0.10 and up
    (one address may hold only 64)."""
    socks, lock = [], threading.Lock()

    def connect(source):
        s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
        with lock:
            socks.append(s)

    threads = [threading.Thread(target=connect, args=(f"127.0.0.{10 + i // PER_ADDRESS}",)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    for s in socks:
        s.settimeout(30)
        assert s.recv(100).startswith(b"220")
    return socks


def wait_left(t, count, timeout=15):
    """Waits for a disconnect line that leaves `count` connections."""
    assert wait_for(lambda: any("[断开]" in line and line.endswith("(当前连接 %d)" % count)
                                for line in t.log_lines()), timeout=timeout), t.log_text()[-2000:]


def test_connections_over_the_cap_are_refused_until_one_leaves(tavix):
    tavix.wait_log("(当前连接 0)")  # the harness's readiness probe has gone
    keeper = RawFtp(tavix.port)
    socks = []
    try:
        keeper.login(tavix.user, tavix.password)
        socks = open_idle(tavix.port, CAP - 1)
        assert len(socks) == CAP - 1
        tavix.wait_log("(当前连接 %d)" % CAP)

        began = time.monotonic()
        for _ in range(10):
            with socket.create_connection(("127.0.0.1", tavix.port), timeout=30) as s:
                assert read_until_closed(s) == TOO_MANY
        elapsed = time.monotonic() - began
        assert keeper.cmd("NOOP") == "200 OK"

        refused = [line for line in tavix.log_lines() if "连接数已达上限" in line]
        for line in refused:
            assert re.search(r"\[连接\] 连接数已达上限 256，拒绝 127\.0\.0\.1:\d+$", line), line
        # At most one line per second of refusals.
        assert 1 <= len(refused) <= 1 + math.ceil(elapsed), (elapsed, refused)
        assert "(当前连接 %d)" % (CAP + 1) not in tavix.log_text()

        socks.pop().close()
        wait_left(tavix, CAP - 1)
        f = tavix.ftp()
        assert f.sendcmd("NOOP") == "200 OK"
        f.quit()
    finally:
        keeper.close()
        for s in socks:
            s.close()
    tavix.wait_log("(当前连接 0)", count=2, timeout=30)


def test_login_deadline_closes_who_has_not_logged_in(tavix_factory):
    t = tavix_factory(settings={"LoginTimeout": 2})
    t.wait_log("(当前连接 0)")
    began = time.monotonic()
    silent = socket.create_connection(("127.0.0.1", t.port), timeout=30)
    talker = RawFtp(t.port)
    idle = RawFtp(t.port)
    try:
        idle.login(t.user, t.password)
        assert talker.cmd("USER " + t.user).startswith("331 ")

        # Commands before the login do not move the deadline.
        replies = []
        while time.monotonic() - began < 15:
            try:
                replies.append(talker.cmd("NOOP"))
            except ConnectionError:
                break
            time.sleep(0.3)
        assert replies[-1] == "421 Login timeout.", replies
        assert set(replies[:-1]) == {"530 Please login with USER and PASS."}
        assert time.monotonic() - began >= 1.5

        assert read_until_closed(silent) == b"220 Tavix Server Ready.\r\n421 Login timeout.\r\n"
        wait_left(t, 1)

        # Idle past the deadline, but logged in.
        time.sleep(max(0.0, 3.5 - (time.monotonic() - began)))
        assert idle.cmd("NOOP") == "200 OK"
    finally:
        for c in (silent, talker, idle):
            c.close()
    lines = t.log_lines()
    assert len([line for line in lines if "[断开]" in line]) >= 3  # probe, silent, talker
    assert not any("[错误]" in line for line in lines)


def test_wrong_passwords_are_answered_slowly_and_the_third_closes(tavix):
    with RawFtp(tavix.port) as c:
        c.cmd("USER " + tavix.user)
        for _ in range(2):
            sent = time.monotonic()
            assert c.cmd("PASS wrong") == INCORRECT
            assert time.monotonic() - sent >= 0.9
        # Two failures are forgiven by a right password.
        assert c.cmd("PASS " + tavix.password) == "230 User logged in."
        assert c.cmd("NOOP") == "200 OK"

    with socket.create_connection(("127.0.0.1", tavix.port), timeout=30) as s:
        s.recv(100)
        sent = time.monotonic()
        s.sendall(b"USER admin\r\nPASS a\r\nPASS b\r\nPASS c\r\nNOOP\r\n")
        data = read_until_closed(s)
        assert data == b"331 Password required for admin.\r\n" + b"530 Login incorrect.\r\n" * 3
        assert time.monotonic() - sent >= 2.7
    log = tavix.wait_log("[断开]", count=3)  # the harness's probe, then both clients
    assert log.count("[登录失败] 127.0.0.1:") == 5
