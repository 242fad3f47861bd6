"""Commands beyond the base set, over a raw control connection: the REST marker
with RETR, STOR and APPE, wildcards in listings, MLST/MLSD facts, MFMT and ABOR
in the middle of a transfer."""

import calendar
import os
import re
import socket
import time

import pytest

from ftpclients import read_until_closed, wait_for

OPENED = "150 Opening data connection."
DONE = "226 Transfer complete."
ABORTED = "426 Connection closed; transfer aborted."
ABORT_OK = "226 Abort successful."
PAST_END = "554 Restart offset past end of file."


def restarted(c, offset, verb, name, payload=None):
    """REST between PASV and the transfer command, as clients send it: (body, [replies])."""
    data = c.open_data()
    assert c.cmd("REST %d" % offset) == "350 Restarting at %d." % offset
    first = c.cmd("%s %s" % (verb, name))
    if first != OPENED:
        data.close()
        return None, [first]
    if payload is None:
        body = read_until_closed(data)
    else:
        data.sendall(payload)
        body = None
    data.close()
    return body, [first, c.reply()]


def names(body):
    return sorted(body.decode("utf-8").split("\r\n")[:-1])


def set_mtime(path, stamp):
    """Sets a file's time from a UTC "YYYYMMDDHHMMSS" stamp."""
    t = calendar.timegm(time.strptime(stamp, "%Y%m%d%H%M%S"))
    os.utime(path, (t, t))


def test_rest_moves_the_start_of_retr_and_is_used_up_by_the_next_transfer(tavix, ftp):
    (tavix.root / "f.bin").write_bytes(b"0123456789")
    for arg in ["abc", "-1", "", " 5", "18446744073709551616"]:
        assert ftp.cmd("REST " + arg) == "501 Bad restart offset.", arg
    assert restarted(ftp, 4, "RETR", "f.bin") == (b"456789", [OPENED, DONE])
    assert "(6 字节)" in tavix.wait_log("[下载]")
    # The transfer used the marker up: the next RETR starts at 0 again.
    assert ftp.retr("f.bin")[0] == b"0123456789"
    # Any transfer command uses it up, a listing included.
    assert ftp.cmd("REST 4") == "350 Restarting at 4."
    assert ftp.listing("NLST")[1] == [OPENED, DONE]
    assert ftp.retr("f.bin")[0] == b"0123456789"
    # An offset at the end sends nothing; one past it is refused before any data connection.
    assert restarted(ftp, 10, "RETR", "f.bin") == (b"", [OPENED, DONE])
    assert restarted(ftp, 11, "RETR", "f.bin") == (None, [PAST_END])
    assert ftp.nothing_pending()


def test_rest_before_stor_keeps_the_head_and_appe_ignores_it(tavix, ftp):
    (tavix.root / "f.bin").write_bytes(b"0123456789")
    assert restarted(ftp, 4, "STOR", "f.bin", b"ab")[1] == [OPENED, DONE]
    assert (tavix.root / "f.bin").read_bytes() == b"0123ab"
    # Past the end of the stored file, or of a file that is not there: refused, nothing changed.
    assert restarted(ftp, 7, "STOR", "f.bin", b"zz")[1] == [PAST_END]
    assert restarted(ftp, 1, "STOR", "new.bin", b"zz")[1] == [PAST_END]
    assert sorted(p.name for p in tavix.root.iterdir()) == ["f.bin"]
    assert (tavix.root / "f.bin").read_bytes() == b"0123ab"
    assert restarted(ftp, 2, "APPE", "f.bin", b"XY")[1] == [OPENED, DONE]
    assert (tavix.root / "f.bin").read_bytes() == b"0123abXY"


def test_wildcards_select_entries_of_one_folder_without_case(tavix, ftp):
    for rel in ["a.jpg", "B.JPG", "c.png", "sub/d.jpg", "sub/e.txt"]:
        p = tavix.root / rel
        p.parent.mkdir(exist_ok=True)
        p.write_bytes(b"x")
    cases = [
        ("NLST *.jpg", ["B.JPG", "a.jpg"]),
        ("NLST ?.JPG", ["B.JPG", "a.jpg"]),
        # The folder part comes back as written, so each line can be fetched as it stands.
        ("NLST sub/*.jpg", ["sub/d.jpg"]),
        ("NLST /sub/*", ["/sub/d.jpg", "/sub/e.txt"]),
        ("NLST ..\\..\\*.png", ["..\\..\\c.png"]),  # never above the root
        ("NLST *.gif", []),
    ]
    for line, want in cases:
        body, replies = ftp.listing(line)
        assert replies == [OPENED, DONE], line
        assert names(body) == want, line
    body, _ = ftp.listing("LIST -l sub/*.TXT")
    assert re.fullmatch(rb"-rw-r--r-- 1 owner group +1 \w{3} \d\d \d\d:\d\d e\.txt\r\n", body), body
    body, _ = ftp.listing("MLSD sub/?.jpg")
    assert body.decode().startswith("type=file;size=1;") and body.endswith(b" d.jpg\r\n"), body
    for line in ["NLST */d.jpg", "NLST nosuch/*.jpg", "NLST a.jpg/*", "MLSD s?b/*"]:
        assert ftp.listing(line) == (None, ["550 Not found."]), line


def test_mlst_and_mlsd_give_utc_facts(tavix, ftp):
    (tavix.root / "sub").mkdir()
    (tavix.root / "a.jpg").write_bytes(b"x" * 1234)
    (tavix.root / "照片.jpg").write_bytes(b"")
    set_mtime(tavix.root / "a.jpg", "20090615083059")
    facts = "type=file;size=1234;modify=20090615083059;perm=adfrw;"
    assert ftp.cmd("MLST a.jpg") == "250-Listing /a.jpg\r\n %s /a.jpg\r\n250 End" % facts
    assert ftp.cmd("MLST /").startswith("250-Listing /\r\n type=cdir;modify=")
    assert ftp.cmd("MLST sub").startswith("250-Listing /sub\r\n type=dir;modify=")
    assert ftp.cmd("MLST nosuch") == "550 Not found."
    assert ftp.cmd("MLST *.jpg") == "550 Not found."

    body, replies = ftp.listing("MLSD")
    assert replies == [OPENED, DONE]
    lines = body.decode("utf-8").split("\r\n")
    assert lines[-1] == ""
    assert "%s a.jpg" % facts in lines
    assert any(x.startswith("type=file;size=0;") and x.endswith(" 照片.jpg") for x in lines)
    assert any(x.startswith("type=dir;") and x.endswith(" sub") for x in lines)
    assert not any(x.startswith("type=pdir") for x in lines)  # nothing above the root
    body, _ = ftp.listing("MLSD sub")
    assert sorted(x.split(";")[0] for x in body.decode().split("\r\n")[:-1]) == ["type=cdir", "type=pdir"]
    assert ftp.listing("MLSD a.jpg") == (None, ["501 Not a directory."])


def test_mfmt_sets_the_time_or_changes_nothing(tavix, ftp):
    (tavix.root / "sub").mkdir()
    target = tavix.root / "a.jpg"
    target.write_bytes(b"x")
    set_mtime(target, "20200101000000")
    before = target.stat().st_mtime
    assert ftp.cmd("MFMT 20090615083059 a.jpg") == "213 Modify=20090615083059; a.jpg"
    assert target.stat().st_mtime == calendar.timegm((2009, 6, 15, 8, 30, 59))
    assert ftp.cmd("MDTM a.jpg") == "213 20090615083059"
    set_mtime(target, "20200101000000")
    for line, reply in [("MFMT 20090230083059 a.jpg", "501 Bad MFMT syntax."),
                        ("MFMT 2009061508305 a.jpg", "501 Bad MFMT syntax."),
                        ("MFMT 20090615083059", "501 Bad MFMT syntax."),
                        ("MFMT a.jpg", "501 Bad MFMT syntax."),
                        ("MFMT 20090615083059 nosuch.jpg", "550 File not found."),
                        ("MFMT 20090615083059 sub", "550 File not found."),
                        ("MFMT 20090615083059 nul", "550 File not found.")]:
        assert ftp.cmd(line) == reply, line
    assert target.stat().st_mtime == before
    assert not (tavix.root / "nosuch.jpg").exists()


def test_abor_without_a_transfer(ftp):
    assert ftp.cmd("ABOR") == "225 No transfer to abort."


@pytest.mark.parametrize("urgent", [False, True])
def test_abor_in_the_middle_of_a_1_gib_retr(tavix, ftp, urgent):
    with open(tavix.root / "big.bin", "wb") as f:
        f.truncate(1024 ** 3)  # sparse
    data = ftp.open_data()
    assert ftp.cmd("RETR big.bin") == OPENED
    got = 0
    while got < 8 * 1024 ** 2:
        got += len(data.recv(1 << 20))
    if urgent:
        # Telnet IP and Synch, the last byte urgent, as clients that follow RFC 959 send it.
        ftp.sock.sendall(b"\xff\xf4\xff")
        ftp.sock.send(b"\xf2", socket.MSG_OOB)
        ftp.sock.sendall(b"ABOR\r\n")
    else:
        ftp.send("ABOR")
    # Keep reading, as a client would until the server closes the data connection.
    while True:
        chunk = data.recv(1 << 20)
        if not chunk:
            break
        got += len(chunk)
    data.close()
    assert got < 1024 ** 3
    assert [ftp.reply(), ftp.reply()] == [ABORTED, ABORT_OK]
    assert ftp.cmd("NOOP") == "200 OK"
    log = tavix.wait_log("[下载中断]")
    assert "> ABOR " in log and "[下载] " not in log


def test_abor_during_stor_keeps_what_arrived_and_logs_the_upload_as_cut(tavix, ftp):
    data = ftp.open_data()
    assert ftp.cmd("STOR cut.bin") == OPENED
    block = os.urandom(64 * 1024)
    for _ in range(16):
        data.sendall(block)
    assert wait_for(lambda: (tavix.root / "cut.bin").stat().st_size > 0)
    ftp.send("ABOR")
    sent = 16
    data.settimeout(10)
    try:
        while sent < 16 * 1024:  # until the server stops reading: at most 1 GiB
            data.sendall(block)
            sent += 1
    except OSError:
        pass
    data.close()
    assert [ftp.reply(), ftp.reply()] == [ABORTED, ABORT_OK]
    assert sent < 16 * 1024
    log = tavix.wait_log("[上传中断]")
    # The file holds what was written before the abort: a whole prefix of what was sent.
    stored = (tavix.root / "cut.bin").read_bytes()
    assert 0 < len(stored) <= sent * len(block) and "(%d 字节)" % len(stored) in log
    assert stored == (block * (len(stored) // len(block) + 1))[:len(stored)]
    assert ftp.cmd("NOOP") == "200 OK"


def test_abor_sent_before_a_clean_close_of_the_data_cuts_the_upload(tavix, ftp):
    # All bytes arrive and the data connection ends normally, but the ABOR came first.
    data = ftp.open_data()
    assert ftp.cmd("STOR short.bin") == OPENED
    data.sendall(b"x" * 1000)
    ftp.send("ABOR")
    data.close()
    assert [ftp.reply(), ftp.reply()] == [ABORTED, ABORT_OK]
    assert "short.bin (1000 字节)" in tavix.wait_log("[上传中断]")
    assert "[上传] " not in tavix.log_text()
    assert ftp.cmd("NOOP") == "200 OK"
