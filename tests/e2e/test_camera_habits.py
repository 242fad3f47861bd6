"""Habits of camera firmware met in the field, over raw sockets: ALLO before STOR, the retry
of a picture whose first upload is stuck, and an upload abandoned half-way (data closed, then
the control connection dropped without waiting for the reply)."""
import os
import socket
import subprocess
import time

import pytest

from ftpclients import RawFtp, reset_close, wait_for
from tavix import BUILD, wine_env, winpath

OPENED = "150 Opening data connection."
DONE = "226 Transfer complete."
ABORTED = "426 Connection closed; transfer aborted."
ABANDONED = "客户端未等确认即断开"
TAKEN_OVER = "同名文件有新的上传，本次上传已结束"


def upload_lines(tavix, name):
    """The [上传] and [上传中断] lines of the file `name` (without case, as Windows names it)."""
    return [line for line in tavix.log_lines()
            if ("[上传]" in line or "[上传中断]" in line) and line.split(" (")[0].lower().endswith("\\" + name)]


def test_allo_is_accepted_after_login_and_logged(tavix):
    with RawFtp(tavix.port) as c:
        assert c.cmd("ALLO 176904") == "530 Please login with USER and PASS."
        c.login(tavix.user, tavix.password)
        assert c.cmd("ALLO 176904") == "202 ALLO command ignored."
        assert c.cmd("ALLO") == "202 ALLO command ignored."
        # A camera's sequence: ALLO, then the upload goes on as usual.
        assert c.stor("cam.jpg", b"x" * 1000) == [OPENED, DONE]
        feat = c.cmd("FEAT")
    assert "ALLO" not in feat
    assert "> ALLO 176904" in tavix.wait_log("(1000 字节)")
    assert (tavix.root / "cam.jpg").read_bytes() == b"x" * 1000


def start_stuck_upload(tavix, name, head):
    """A session that sent `head` of `name` and then went silent, its data connection open."""
    stuck = RawFtp(tavix.port)
    stuck.login(tavix.user, tavix.password)
    data = stuck.open_data()
    assert stuck.cmd("STOR " + name) == OPENED
    data.sendall(head)
    path = tavix.root / name
    assert wait_for(lambda: path.exists() and path.stat().st_size == len(head))
    return stuck, data


@pytest.mark.parametrize("verb", ["STOR", "APPE"])
def test_a_new_upload_takes_over_a_stuck_upload_of_the_same_file(tavix, verb):
    head, body = os.urandom(70000), os.urandom(120000)
    stuck, stuck_data = start_stuck_upload(tavix, "retry.jpg", head)
    with RawFtp(tavix.port) as retry:
        retry.login(tavix.user, tavix.password)
        data = retry.open_data()
        began = time.monotonic()
        # The name differs in case only: on Windows it is the same file.
        assert retry.cmd(verb + " RETRY.jpg") == OPENED
        # Not the data connection's stall limit of minutes: a loaded machine still answers in seconds.
        assert time.monotonic() - began < 15
        # The stuck session hears why its upload ended, and its data connection is closed.
        assert stuck.reply() == ABORTED
        stuck_data.settimeout(10)
        assert stuck_data.recv(10) == b""
        data.sendall(body)
        data.close()
        assert retry.reply() == DONE
        assert retry.cmd("NOOP") == "200 OK"
    # The old session lives on; only its upload was ended.
    assert stuck.cmd("NOOP") == "200 OK"
    stuck.close()
    stuck_data.close()
    want = body if verb == "STOR" else head + body
    assert (tavix.root / "retry.jpg").read_bytes() == want
    tavix.wait_log("(%d 字节)" % len(body))
    lines = upload_lines(tavix, "retry.jpg")
    assert len(lines) == 2, lines
    assert "[上传中断]" in lines[0] and lines[0].endswith("(%d 字节) %s" % (len(head), TAKEN_OVER)), lines
    assert "[上传] " in lines[1] and lines[1].endswith("(%d 字节)" % len(body)), lines


def test_a_file_another_program_holds_is_still_refused(tavix, tmp_path):
    path = tavix.root / "held.jpg"
    holder = subprocess.Popen(["timeout", "60", "wine", winpath(BUILD / "tavixctl.exe"), "holdfile", winpath(path),
                               "30"], env=wine_env(tavix.display, tavix.prefix), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline().strip() == b"held"
        with RawFtp(tavix.port) as c:
            c.login(tavix.user, tavix.password)
            for verb in ("STOR", "APPE"):
                began = time.monotonic()
                assert c.cmd(verb + " held.jpg") == "550 Can't create file.", verb
                # No upload of this server to end, so nothing is waited for.
                assert time.monotonic() - began < 0.9, verb
            assert c.nothing_pending()
    finally:
        holder.kill()
        holder.wait(30)
    assert "[上传中断]" not in tavix.log_text()


def send_then_leave(tavix, name, payload, leave):
    """A camera that sends `payload`, closes the data connection and then drops the control
    connection before reading any reply: `leave` is "close" or "reset"."""
    c = RawFtp(tavix.port)
    c.login(tavix.user, tavix.password)
    data = c.open_data()
    assert c.cmd("STOR " + name) == OPENED
    data.sendall(payload)
    data.close()
    if leave == "reset":
        reset_close(c.sock)
    else:
        c.sock.close()


@pytest.mark.parametrize("leave", ["close", "reset"])
def test_an_upload_whose_client_left_before_the_reply_is_not_logged_as_received(tavix, leave):
    part = os.urandom(6891)
    send_then_leave(tavix, "gaveup.jpg", part, leave)
    tavix.wait_log("[上传中断]")
    tavix.wait_log("[断开]")
    lines = upload_lines(tavix, "gaveup.jpg")
    assert len(lines) == 1 and "[上传中断]" in lines[0], lines
    assert lines[0].endswith("(6891 字节) " + ABANDONED), lines
    # The bytes stay on disk: the camera may resume with REST or APPE.
    assert (tavix.root / "gaveup.jpg").read_bytes() == part


def test_a_pipelined_quit_and_a_plain_upload_are_received(tavix):
    payload = os.urandom(50000)
    c = RawFtp(tavix.port)
    c.login(tavix.user, tavix.password)
    data = c.open_data()
    assert c.cmd("STOR piped.jpg") == OPENED
    data.sendall(payload)
    # QUIT waits on the control connection before the data ends.
    c.send("QUIT")
    time.sleep(0.2)
    data.close()
    assert c.reply() == DONE
    assert c.reply() == "221 Goodbye."
    c.close()
    with RawFtp(tavix.port) as plain:
        plain.login(tavix.user, tavix.password)
        assert plain.stor("plain.jpg", payload) == [OPENED, DONE]
    tavix.wait_log("[上传]", count=2)
    for name in ("piped.jpg", "plain.jpg"):
        lines = upload_lines(tavix, name)
        assert len(lines) == 1 and "[上传] " in lines[0] and lines[0].endswith("(50000 字节)"), lines
        assert (tavix.root / name).read_bytes() == payload
