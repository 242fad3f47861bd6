"""The control session over a real socket: greeting, login gate, line assembly,
the small commands answered by the session itself, and what the log shows."""
import random
import re
import socket
import subprocess
import threading

import pytest

from ftpclients import RawFtp, read_until_closed, wait_for

STAMP = r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] "
LOGIN_GATE = "530 Please login with USER and PASS."


def wait_log(tavix, needle):
    """The log text with LF line ends, once `needle` is in it."""
    return tavix.wait_log(needle).replace("\r\n", "\n")



def test_ftplib_login_with_configured_account(tavix):
    f = tavix.ftp(login=False)
    assert f.getwelcome() == "220 Tavix Server Ready."
    assert f.login(tavix.user, tavix.password) == "230 User logged in."
    assert f.sendcmd("NOOP") == "200 OK"
    assert f.quit() == "221 Goodbye."
    tavix.wait_log("[登录成功] 127.0.0.1:")


@pytest.mark.parametrize("user,password", [("admin", "wrong"), ("nobody", "kelpo"), ("ADMIN", "kelpo"),
                                           ("admin", "KELPO"), ("", "")])
def test_wrong_account_is_refused_and_logged(tavix, user, password):
    with RawFtp(tavix.port) as c:
        c.cmd("USER " + user)
        assert c.cmd("PASS " + password) == "530 Login incorrect."
        # A refused session is still gated, and may try again at once.
        assert c.cmd("NOOP") == LOGIN_GATE
        c.login(tavix.user, tavix.password)
    log = wait_log(tavix, "[登录失败] 127.0.0.1:")
    assert re.search(STAMP + r"\[登录失败\] 127\.0\.0\.1:\d+ 用户 " + re.escape(user) + "$", log, re.M)


def test_pass_before_user_fails(tavix):
    with RawFtp(tavix.port) as c:
        assert c.cmd("PASS " + tavix.password) == "530 Login incorrect."


def test_curl_login(tavix):
    ok = subprocess.run(["timeout", "60", "curl", "-v", "-s", "-Q", "NOOP", "--list-only", tavix.url()],
                        capture_output=True)
    bad = subprocess.run(["timeout", "60", "curl", "-s", "--list-only",
                          "ftp://admin:nope@127.0.0.1:%d/" % tavix.port], capture_output=True)
    assert bad.returncode == 67  # curl: login denied
    trace = ok.stderr.decode(errors="replace")
    assert "< 230 User logged in." in trace and "< 200 OK" in trace, trace


def test_only_five_commands_pass_the_login_gate(tavix):
    gated = ["NOOP", "OPTS UTF8 ON", "TYPE I", "PWD", "XPWD", "CWD /", "CDUP", "PASV", "EPSV",
             "PORT 127,0,0,1,4,1", "LIST", "NLST", "RETR a", "STOR a", "APPE a", "DELE a", "MKD a",
             "RMD a", "RNFR a", "RNTO b", "SIZE a", "MDTM a", "XYZZY", "  NOOP", "REST 0", "ABOR",
             "MLSD", "MLST", "MFMT 20090615083059 a"]
    with RawFtp(tavix.port) as c:
        for line in gated:
            assert c.cmd(line) == LOGIN_GATE, line
        assert c.cmd("SYST") == "215 UNIX Type: L8"
        assert c.cmd("FEAT").startswith("211-")
        assert c.cmd("USER admin") == "331 Password required for admin."
        assert c.cmd("QUIT") == "221 Goodbye."


def test_commands_after_login(tavix):
    cases = [("TYPE a", "200 Type set to A."), ("TYPE", "200 Type set to I."), ("type i", "200 Type set to I."),
             ("TYPE A N", "200 Type set to A."), ("TYPE E", "504 Unsupported type."),
             ("TYPE L 8", "504 Unsupported type."), ("TYPE  A", "504 Unsupported type."),
             ("NOOP", "200 OK"), ("OPTS UTF8 ON", "200 OK"), ("opts anything", "200 OK"),
             ("XYZZY", "500 Unknown command."), ("  NOOP", "500 Unknown command."),
             ("SITE CHMOD 644 a", "500 Unknown command."), ("SYST", "215 UNIX Type: L8")]
    with RawFtp(tavix.port) as c:
        c.login(tavix.user, tavix.password)
        for line, want in cases:
            assert c.cmd(line) == want, line
        # Another USER and a wrong PASS do not log the session out.
        assert c.cmd("USER other") == "331 Password required for other."
        assert c.cmd("PASS x") == "530 Login incorrect."
        assert c.cmd("NOOP") == "200 OK"


def test_feat_lists_the_extensions_after_the_base_features_in_crlf_lines(tavix):
    with socket.create_connection(("127.0.0.1", tavix.port), timeout=10) as s:
        s.sendall(b"FEAT\r\nQUIT\r\n")
        data = read_until_closed(s)
    assert data == (b"220 Tavix Server Ready.\r\n211-Features:\r\n UTF8\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n"
                    b" MLST type*;size*;modify*;perm*;\r\n MFMT\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n211 End\r\n"
                    b"221 Goodbye.\r\n")


def test_lower_case_words_are_served_and_logged_upper_case(tavix):
    with RawFtp(tavix.port) as c:
        assert c.cmd("user admin") == "331 Password required for admin."
        assert c.cmd("pass " + tavix.password) == "230 User logged in."
        assert c.cmd("nOoP") == "200 OK"
    log = wait_log(tavix, "> NOOP ")
    assert "> USER admin\n" in log
    assert "> PASS ******" in log
    assert tavix.password not in log


def test_pipelined_commands_answered_in_order_and_nothing_after_quit(tavix):
    with socket.create_connection(("127.0.0.1", tavix.port), timeout=10) as s:
        s.sendall(b"SYST\r\nUSER admin\nNOOP\r\n\r\n\nQUIT\r\nSYST\r\nUSER late\r\n")
        data = read_until_closed(s)
    assert data == (b"220 Tavix Server Ready.\r\n215 UNIX Type: L8\r\n331 Password required for admin.\r\n"
                    + LOGIN_GATE.encode() + b"\r\n221 Goodbye.\r\n")
    log = tavix.wait_log("[断开]")
    assert "USER late" not in log


def test_line_split_over_several_sends(tavix):
    with RawFtp(tavix.port) as c:
        for part in [b"US", b"ER ad", b"min", b"\r"]:
            c.sock.sendall(part)
            assert c.nothing_pending(0.2)
        c.sock.sendall(b"\n")
        assert c.reply() == "331 Password required for admin."


def test_cr_cr_lf_keeps_one_cr_in_the_argument(tavix):
    with RawFtp(tavix.port) as c:
        c.sock.sendall(b"USER admin\r\r\n")
        assert c.reply() == "331 Password required for admin\r."
        # The user name now ends in CR, so the account does not match.
        assert c.cmd("PASS " + tavix.password) == "530 Login incorrect."


def test_overlong_line_is_discarded_then_service_goes_on(tavix):
    with RawFtp(tavix.port) as c:
        c.sock.sendall(b"A" * 9000)
        assert c.nothing_pending(1.0)
        c.sock.sendall(b"\r\nSYST\r\n")
        # Whatever followed the discard is a line of its own (gated), then SYST.
        replies = [c.reply()]
        if replies[0] != "215 UNIX Type: L8":
            replies.append(c.reply())
        assert replies[-1] == "215 UNIX Type: L8"
        assert all(r == LOGIN_GATE for r in replies[:-1])
        c.login(tavix.user, tavix.password)


def test_long_user_reply_is_cut_to_1023_units(tavix):
    with RawFtp(tavix.port) as c:
        for name in ["u" * 2000, "门" * 2000]:
            r = c.cmd("USER " + name)
            assert len(r.encode("utf-16-le")) // 2 == 1023
            assert r == ("331 Password required for " + name)[:1023]


def test_client_text_is_never_a_format_string(tavix):
    with RawFtp(tavix.port) as c:
        assert c.cmd("USER %n%s%s%s%d") == "331 Password required for %n%s%s%s%d."
        assert c.cmd("PASS %n%n") == "530 Login incorrect."
    log = tavix.wait_log("用户 %n%s%s%s%d")
    assert "> USER %n%s%s%s%d" in log


def test_gbk_user_is_logged_and_answered_in_chinese(tavix):
    with RawFtp(tavix.port) as c:
        assert c.cmd("USER 大门".encode("gbk")) == "331 Password required for 大门."
        assert c.cmd("USER 后门".encode("gbk")) == "331 Password required for 后门."
        assert c.cmd("PASS x") == "530 Login incorrect."
    log = wait_log(tavix, "[登录失败]")
    assert "> USER 大门" in log and "> USER 后门" in log
    assert re.search(r"\[登录失败\] 127\.0\.0\.1:\d+ 用户 后门$", log, re.M)


def test_control_characters_cannot_forge_log_lines(tavix):
    forged = "[2026-01-01 00:00:00] [登录成功] 6.6.6.6:21 用户 admin"
    with RawFtp(tavix.port) as c:
        r = c.cmd(b"USER x\r" + forged.encode() + b"\x01\x7f")
        assert r.startswith("331 Password required for x\r[2026")
        assert c.cmd("PASS x") == "530 Login incorrect."
    log = tavix.wait_log("[登录失败]")
    assert "6.6.6.6" in log
    for line in log.splitlines():
        assert "\r" not in line
        if "6.6.6.6" in line:
            assert re.match(STAMP + r"\[(命令|登录失败)\] 127\.0\.0\.1:", line), line
            assert line.endswith("admin??"), line


def test_garbage_input_leaves_the_server_serving(tavix):
    rng = random.Random(1234)
    blobs = [bytes(rng.randrange(256) for _ in range(3000)) for _ in range(3)]
    blobs += [b"\x00" * 100 + b"\r\n", b"USER \x00ad\x00min\r\n", b"USER \xff\xfe\xc0\xaf\xed\xa0\x80\r\n",
              b"\xe5\xa4\r\n", b"\r\n" * 500]
    for blob in blobs:
        with socket.create_connection(("127.0.0.1", tavix.port), timeout=10) as s:
            s.recv(100)
            s.sendall(blob)
            s.sendall(b"\r\nQUIT\r\n")
            assert read_until_closed(s).endswith(b"221 Goodbye.\r\n")
    with RawFtp(tavix.port) as c:
        assert c.cmd(b"USER \xff\xfe") == "331 Password required for \ufffd\ufffd."
        c.login(tavix.user, tavix.password)


def test_200_concurrent_connections_then_a_new_login(tavix):
    socks, lock = [], threading.Lock()

    def connect(source):
        s = socket.create_connection(("127.0.0.1", tavix.port), timeout=30, source_address=(source, 0))
        with lock:
            socks.append(s)

    # From several addresses: one address may hold only 64 connections.
    threads = [threading.Thread(target=connect, args=(f"127.0.0.{10 + i // 50}",)) for i in range(200)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert len(socks) == 200
        greeted = 0
        for s in socks:
            s.settimeout(30)
            if s.recv(100).startswith(b"220"):
                greeted += 1
        assert greeted == 200
        tavix.wait_log("(当前连接 200)")
        with RawFtp(tavix.port) as c:
            c.login(tavix.user, tavix.password)
    finally:
        for s in socks:
            s.close()
    assert wait_for(lambda: "(当前连接 0)" in tavix.log_text(), timeout=30)
    f = tavix.ftp()
    assert f.sendcmd("NOOP") == "200 OK"
    f.quit()


def test_log_file_shows_a_whole_session(tavix):
    tavix.wait_log("(当前连接 0)")  # the harness's readiness probe has gone
    mark = len(tavix.log_lines())

    def wait_new(needle):
        assert wait_for(lambda: any(needle in line for line in tavix.log_lines()[mark:]))

    with RawFtp(tavix.port) as a:
        wait_new("(当前连接 1)")
        with RawFtp(tavix.port) as b:
            wait_new("(当前连接 2)")
            b.cmd("USER admin")
            b.cmd("PASS wrong")
            b.cmd("pass " + tavix.password)
            b.cmd("QUIT")
        wait_new("[断开]")
        a.cmd("QUIT")
    wait_new("(当前连接 0)")
    assert tavix.close()

    raw = tavix.log_path.read_bytes()
    assert raw.startswith(b"\xef\xbb\xbf")
    text = raw[3:].decode("utf-8")
    assert text.endswith("\r\n")
    lines = text[:-2].split("\r\n")
    for line in lines:
        assert re.match(STAMP, line), line
    body = [line[22:] for line in lines]
    peer = r"127\.0\.0\.1:\d+"
    want = [r"\[服务\] FTP 服务已启动，端口 %d，根目录 .+root$" % tavix.port,
            r"\[连接\] %s \(当前连接 1\)$" % peer,
            r"\[连接\] %s \(当前连接 2\)$" % peer,
            r"\[命令\] %s > USER admin$" % peer,
            r"\[命令\] %s > PASS \*\*\*\*\*\*$" % peer,
            r"\[登录失败\] %s 用户 admin$" % peer,
            r"\[命令\] %s > PASS \*\*\*\*\*\*$" % peer,
            r"\[登录成功\] %s 用户 admin$" % peer,
            r"\[命令\] %s > QUIT $" % peer,
            r"\[断开\] %s \(当前连接 1\)$" % peer,
            r"\[命令\] %s > QUIT $" % peer,
            r"\[断开\] %s \(当前连接 0\)$" % peer,
            r"\[服务\] FTP 服务已停止$"]
    topics = ("[服务]", "[连接]", "[断开]", "[命令]", "[登录成功]", "[登录失败]")
    start = [b for b in body[:mark] if b.startswith("[服务] FTP 服务已启动")]
    got = start + [b for b in body[mark:] if b.startswith(topics)]
    assert len(got) == len(want), "\n".join(got)
    for pattern, line in zip(want, got):
        assert re.match(pattern, line), (pattern, line)
    assert tavix.password not in text
