"""The command set through Python's ftplib and a raw control connection: transfers in
passive, extended passive and active mode, listings, the file-system commands, and the
faults the data channel and the path screen must keep out (port theft, device names,
NUL in paths, uploads that never get a data connection)."""
import calendar
import concurrent.futures
import ftplib
import io
import os
import re
import socket
import time

import pytest

from ftpclients import RawFtp, read_until_closed, reset_close
from tavix import winpath

OPENED = "150 Opening data connection."
DONE = "226 Transfer complete."
NO_DATA = "425 Can't open data connection."


class EpsvFTP(ftplib.FTP):
    """ftplib speaks EPSV only over IPv6; this one always does."""

    def makepasv(self):
        return ftplib.parse229(self.sendcmd("EPSV"), self.sock.getpeername())


def ftplib_client(tavix, mode):
    f = (EpsvFTP if mode == "EPSV" else ftplib.FTP)(timeout=30, encoding="utf-8")
    f.connect("127.0.0.1", tavix.port)
    f.login(tavix.user, tavix.password)
    f.set_pasv(mode != "PORT")
    return f


@pytest.fixture
def raw(ftp):
    return ftp


@pytest.mark.parametrize("mode", ["PASV", "EPSV", "PORT"])
def test_ftplib_round_trip_of_a_unicode_name_in_every_data_mode(tavix, mode):
    f = ftplib_client(tavix, mode)
    payload = os.urandom(700_000)
    name, folder = "照片_😀.jpg", "子目录"
    assert f.storbinary("STOR " + name, io.BytesIO(payload)) == DONE
    assert (tavix.root / name).read_bytes() == payload
    got = bytearray()
    assert f.retrbinary("RETR " + name, got.extend) == DONE
    assert got == payload
    assert f.size(name) == len(payload)

    assert f.mkd(folder) == "/" + folder
    assert sorted(f.nlst()) == sorted([name, folder])
    lines = []
    f.dir(lines.append)
    assert len(lines) == 2, lines
    assert any(re.fullmatch(r"-rw-r--r-- 1 owner group     700000 [A-Z][a-z]{2} \d\d \d\d:\d\d " + name, x)
               for x in lines), lines
    assert any(x.startswith("drwxr-xr-x 1 owner group ") and x.endswith(" " + folder) for x in lines), lines

    assert f.rename(name, folder + "/" + name) == "250 Rename successful."
    assert f.cwd(folder) == "250 CWD command successful."
    assert f.pwd() == "/" + folder
    mtime = os.stat(tavix.root / folder / name).st_mtime
    assert f.sendcmd("MDTM " + name) == "213 " + time.strftime("%Y%m%d%H%M%S", time.gmtime(mtime))
    assert f.delete(name) == "250 File deleted."
    assert f.sendcmd("CDUP") == "250 CDUP command successful."
    assert f.rmd(folder) == "250 Directory removed."
    assert list(tavix.root.iterdir()) == []
    f.quit()

    root = winpath(tavix.root)
    log = tavix.wait_log("[删目录]")
    for expected in [
        "[上传] 127.0.0.1 -> %s\\%s (700000 字节)" % (root, name),
        "[下载] 127.0.0.1 <- %s\\%s (700000 字节)" % (root, name),
        "[建目录] 127.0.0.1 创建了 %s\\%s" % (root, folder),
        "[重命名] %s\\%s -> %s\\%s\\%s" % (root, name, root, folder, name),
        "[删除] 127.0.0.1 删除了 %s\\%s\\%s" % (root, folder, name),
        "[删目录] 127.0.0.1 删除了 %s\\%s" % (root, folder),
    ]:
        assert expected in log, log


def test_list_shows_local_time_and_mdtm_utc(tavix_factory, monkeypatch):
    monkeypatch.setenv("TZ", "Asia/Shanghai")  # eight hours ahead, no daylight saving
    t = tavix_factory()
    target = t.root / "a.jpg"
    target.write_bytes(b"x" * 1234)
    stamp = calendar.timegm((2015, 3, 5, 6, 7, 9))  # ten years back: still no year shown
    os.utime(target, (stamp, stamp))
    with RawFtp(t.port) as c:
        c.login(t.user, t.password)
        assert c.cmd("MDTM a.jpg") == "213 20150305060709"
        body, replies = c.listing("LIST")
        assert replies == [OPENED, DONE]
        assert body == b"-rw-r--r-- 1 owner group       1234 Mar 05 14:07 a.jpg\r\n"


def test_listing_arguments_options_files_and_missing_targets(tavix, raw):
    (tavix.root / "raw").mkdir()
    (tavix.root / "a.jpg").write_bytes(b"a" * 10)
    (tavix.root / "raw" / "b.jpg").write_bytes(b"")
    (tavix.root / "empty").mkdir()

    def names(line):
        body, replies = raw.listing(line)
        assert replies == [OPENED, DONE], line
        return sorted(body.decode("utf-8").split("\r\n"))

    assert names("NLST") == ["", "a.jpg", "empty", "raw"]
    assert names("NLST -l") == ["", "a.jpg", "empty", "raw"]
    assert names("NLST raw") == ["", "b.jpg"]
    long_lines = names("LIST -la")
    assert len(long_lines) == 4 and all(x == "" or x.startswith(("-rw-r--r--", "drwxr-xr-x")) for x in long_lines)
    assert names("LIST -l raw")[1].endswith(" b.jpg")
    # A file target gives its bare name, whatever the command.
    assert raw.listing("LIST a.jpg") == (b"a.jpg\r\n", [OPENED, DONE])
    assert raw.listing("NLST /raw/b.jpg") == (b"b.jpg\r\n", [OPENED, DONE])
    assert raw.listing("LIST empty") == (b"", [OPENED, DONE])
    # Only one option word is dropped: "-a -l" lists the path "-l", which is not there.
    for missing in ["LIST nosuch", "NLST nosuch/x", "LIST -a -l"]:
        assert raw.listing(missing) == (None, ["550 Not found."]), missing
    # A wildcard selects entries; no match is an empty listing, not an error.
    assert raw.listing("NLST *.jpg") == (b"a.jpg\r\n", [OPENED, DONE])
    assert raw.listing("NLST raw/*.png") == (b"", [OPENED, DONE])


def test_listing_whose_data_connection_breaks_answers_426(tavix, raw):
    for i in range(4000):  # several 64 KiB pieces, so a send after the reset must fail
        (tavix.root / ("upload_%05d_with_a_long_camera_name.jpg" % i)).write_bytes(b"")
    data = raw.open_data()
    assert raw.cmd("LIST") == OPENED
    reset_close(data)
    assert raw.reply() == "426 Connection closed; transfer aborted."
    assert raw.cmd("NOOP") == "200 OK"


def test_file_system_commands_and_their_failures(tavix, raw):
    (tavix.root / "a" / "b").mkdir(parents=True)
    (tavix.root / "a" / "full").mkdir()
    (tavix.root / "a" / "full" / "x.jpg").write_bytes(b"x")
    (tavix.root / "f.jpg").write_bytes(b"12345")
    steps = [
        ("CWD f.jpg", "550 Directory not found."),
        ("CWD nosuch", "550 Directory not found."),
        ("CWD ..", "250 CWD command successful."),
        ("PWD", '257 "/" is current directory.'),
        ("CDUP", "250 CDUP command successful."),
        ("PWD", '257 "/" is current directory.'),
        ("SIZE f.jpg", "213 5"),
        ("SIZE a", "213 0"),
        ("SIZE nosuch", "550 File not found."),
        ("MDTM nosuch", "550 File not found."),
        ("MDTM 20240101000000 f.jpg", "550 File not found."),
        ("DELE a", "550 Delete failed."),
        ("DELE nosuch", "550 Delete failed."),
        ("MKD a", "550 Create directory failed."),
        ("MKD nosuch/x", "550 Create directory failed."),
        ("MKD a:b", "553 Invalid name."),
        ("MKD x?", "553 Invalid name."),
        ("MKD q\"", "553 Invalid name."),
        ("RMD a/full", "550 Remove directory failed."),
        ("RMD nosuch", "550 Remove directory failed."),
        ("CWD \\a\\b", "250 CWD command successful."),
        ("PWD", '257 "/a/b" is current directory.'),
        ("CWD", "250 CWD command successful."),
        ("PWD", '257 "/a/b" is current directory.'),
        ("CDUP", "250 CDUP command successful."),
        ("MKD sub", '257 "/a/sub" directory created.'),
        ("XMKD ../top", '257 "/top" directory created.'),
        ("CWD sub", "250 CWD command successful."),
        ("SIZE", "213 0"),
        ("DELE", "550 Delete failed."),
        ("MKD", "550 Create directory failed."),
        ("RMD", "250 Directory removed."),
        ("XCWD /", "250 CWD command successful."),
        ("XRMD top", "250 Directory removed."),
        ("XPWD", '257 "/" is current directory.'),
    ]
    for line, reply in steps:
        assert raw.cmd(line) == reply, line
    assert sorted(p.name for p in (tavix.root / "a").iterdir()) == ["b", "full"]
    assert sorted(p.name for p in tavix.root.iterdir()) == ["a", "f.jpg"]
    assert "[建目录] 127.0.0.1 创建了 %s\\a\\sub" % winpath(tavix.root) in tavix.wait_log("[建目录]")


def test_rename_needs_a_source_and_keeps_the_first_one(tavix, raw):
    for name in ["one.jpg", "two.jpg", "taken.jpg"]:
        (tavix.root / name).write_bytes(name.encode())
    (tavix.root / "dir").mkdir()
    steps = [
        ("RNTO x.jpg", "503 Need RNFR first."),
        ("RNFR nosuch", "550 File not found."),
        ("RNTO x.jpg", "503 Need RNFR first."),
        ("RNFR one.jpg", "350 Ready for RNTO."),
        ("RNFR nosuch", "550 File not found."),  # keeps one.jpg as the source
        ("NOOP", "200 OK"),
        ("RNTO renamed.jpg", "250 Rename successful."),
        ("RNFR two.jpg", "350 Ready for RNTO."),
        ("RNTO taken.jpg", "550 Rename failed."),  # never replaces, and forgets the source
        ("RNTO other.jpg", "503 Need RNFR first."),
        ("RNFR dir", "350 Ready for RNTO."),
        ("RNTO dir2", "250 Rename successful."),
        ("RNFR", "350 Ready for RNTO."),  # the current folder is a valid source
        ("RNTO dir2", "550 Rename failed."),
    ]
    for line, reply in steps:
        assert raw.cmd(line) == reply, line
    # A listing between RNFR and RNTO does not cancel the rename.
    assert raw.cmd("RNFR two.jpg") == "350 Ready for RNTO."
    assert raw.listing("NLST")[1] == [OPENED, DONE]
    assert raw.cmd("RNTO three.jpg") == "250 Rename successful."
    assert sorted(p.name for p in tavix.root.iterdir()) == ["dir2", "renamed.jpg", "taken.jpg", "three.jpg"]
    assert (tavix.root / "renamed.jpg").read_bytes() == b"one.jpg"
    assert (tavix.root / "taken.jpg").read_bytes() == b"taken.jpg"


def test_device_names_and_nul_never_reach_the_file_system(tavix, raw):
    (tavix.root / "keep.jpg").write_bytes(b"keep")
    def beside_exe():
        # Tavix's own device record may be written meanwhile (once a minute at most).
        return sorted(p.name for p in tavix.dir.iterdir() if p.name != "Tavix.devices")

    beside = beside_exe()
    steps = [
        (b"STOR CON", "553 Invalid file name."),
        (b"STOR nul.jpg", "553 Invalid file name."),
        (b"APPE aux .txt", "553 Invalid file name."),
        (b"STOR LPT1/a.jpg", "553 Invalid file name."),
        (b"STOR a.jpg\x00.txt", "553 Invalid file name."),
        (b"MKD com1", "553 Invalid name."),
        (b"MKD new\x00junk", "553 Invalid name."),
        (b"CWD con", "550 Directory not found."),
        (b"CWD ..\x00", "550 Directory not found."),
        (b"RETR NUL", "550 File not found."),
        (b"RETR conin$", "550 File not found."),
        (b"SIZE CONOUT$", "550 File not found."),
        (b"SIZE ..\x00", "550 File not found."),
        (b"MDTM prn.", "550 File not found."),
        (b"RNFR Com9.log", "550 File not found."),
        (b"RNFR ..\x00", "550 File not found."),
        (b"DELE nul", "550 Delete failed."),
        (b"RMD lpt9", "550 Remove directory failed."),
        (b"RMD ..\x00x", "550 Remove directory failed."),
        (b"LIST con", "550 Not found."),
        (b"NLST ..\x00", "550 Not found."),
        (b"RNFR keep.jpg", "350 Ready for RNTO."),
        (b"RNTO nul.jpg", "550 Rename failed."),
        (b"RNTO other.jpg", "503 Need RNFR first."),
        (b"RNFR keep.jpg", "350 Ready for RNTO."),
        (b"RNTO ..\x00x", "550 Rename failed."),
        (b"RNTO other.jpg", "503 Need RNFR first."),
        (b"PWD", '257 "/" is current directory.'),
    ]
    for line, reply in steps:
        assert raw.cmd(line) == reply, line
    # Names that only look like devices are ordinary files.
    assert raw.cmd("MKD console") == '257 "/console" directory created.'
    assert raw.stor("COM0.jpg", b"zero") == [OPENED, DONE]
    assert sorted(p.name for p in tavix.root.iterdir()) == ["COM0.jpg", "console", "keep.jpg"]
    assert (tavix.root / "keep.jpg").read_bytes() == b"keep"
    assert beside_exe() == beside


def test_pasv_twice_closes_the_first_port(tavix, raw):
    _, first = raw.pasv()
    host, second = raw.pasv()
    assert first != second
    with pytest.raises(OSError):
        socket.create_connection((host, first), timeout=5).close()
    data = socket.create_connection((host, second), timeout=10)
    assert raw.cmd("NLST") == OPENED
    assert read_until_closed(data) == b""
    assert raw.reply() == DONE


def test_unused_pasv_answers_425_after_20s_and_stays_usable(tavix, raw):
    start = time.monotonic()
    assert raw.cmd("LIST") == NO_DATA  # neither PASV nor PORT: at once
    assert time.monotonic() - start < 15  # not after the 20 s data wait
    host, port = raw.pasv()
    start = time.monotonic()
    assert raw.cmd("NLST") == NO_DATA
    waited = time.monotonic() - start
    assert 19 <= waited < 30, waited
    data = socket.create_connection((host, port), timeout=10)
    assert raw.cmd("NLST") == OPENED
    data.close()
    assert raw.reply() == DONE


def test_stor_without_data_connection_keeps_old_file_and_leaves_no_new_one(tavix):
    old = os.urandom(4096)
    (tavix.root / "old.jpg").write_bytes(old)
    (tavix.root / "appended.jpg").write_bytes(old)

    def stor_unconnected(line):
        with RawFtp(tavix.port) as c:
            c.login(tavix.user, tavix.password)
            c.pasv()
            return c.cmd(line), c.cmd("NOOP")

    lines = ["STOR old.jpg", "STOR new.jpg", "APPE appended.jpg", "APPE fresh.jpg"]
    with concurrent.futures.ThreadPoolExecutor(len(lines)) as pool:
        results = list(pool.map(stor_unconnected, lines))
    assert results == [(NO_DATA, "200 OK")] * len(lines)
    assert sorted(p.name for p in tavix.root.iterdir()) == ["appended.jpg", "old.jpg"]
    assert (tavix.root / "old.jpg").read_bytes() == old
    assert (tavix.root / "appended.jpg").read_bytes() == old
    assert "[上传]" not in tavix.log_text()


def bound_to(address, target):
    s = socket.socket()
    s.bind((address, 0))
    s.settimeout(10)
    s.connect(target)
    return s


def test_passive_port_refuses_another_host(tavix, raw):
    """Another machine racing the client to the announced port gets nothing in
    and nothing out; the client's own connection then carries the transfer."""
    secret = os.urandom(200_000)
    (tavix.root / "secret.jpg").write_bytes(secret)

    host, port = raw.pasv()
    thief = bound_to("127.0.0.2", (host, port))
    raw.send("RETR secret.jpg")
    time.sleep(0.5)  # the server takes the thief first and must drop it
    client = socket.create_connection((host, port), timeout=10)
    assert raw.reply() == OPENED
    assert read_until_closed(client) == secret
    assert raw.reply() == DONE
    try:
        assert read_until_closed(thief, timeout=5) == b""
    except ConnectionResetError:
        pass
    thief.close()

    thief = bound_to("127.0.0.2", (host, port))
    try:
        thief.sendall(b"EVIL" * 1000)
    except OSError:
        pass
    raw.send("STOR upload.jpg")
    time.sleep(0.5)
    client = socket.create_connection((host, port), timeout=10)
    assert raw.reply() == OPENED
    client.sendall(b"GOOD")
    client.close()
    assert raw.reply() == DONE
    thief.close()
    assert (tavix.root / "upload.jpg").read_bytes() == b"GOOD"
