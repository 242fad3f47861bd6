"""Transfer edges over a raw control connection: empty files, appends, refused
targets, no line-end conversion, data connections that end early, files past
4 GiB and a volume that fills up mid-upload."""

import os
import re
import time

import pytest

from ftpclients import reset_close
from tavix import winpath

OPENED = "150 Opening data connection."
DONE = "226 Transfer complete."
ABORTED = "426 Connection closed; transfer aborted."


def test_retr_of_empty_file_sends_nothing_and_logs_zero_bytes(tavix, ftp):
    (tavix.root / "empty.jpg").write_bytes(b"")
    data, replies = ftp.retr("empty.jpg")
    assert (data, replies) == (b"", [OPENED, DONE])
    log = tavix.wait_log("[下载]")
    assert re.search(r"\[下载\] 127\.0\.0\.1 <- .*empty\.jpg \(0 字节\)", log), log


def test_appe_adds_after_the_old_bytes(tavix, ftp):
    old, new = os.urandom(100), os.urandom(50)
    (tavix.root / "a.bin").write_bytes(old)
    assert ftp.stor("a.bin", new, verb="APPE") == [OPENED, DONE]
    assert (tavix.root / "a.bin").read_bytes() == old + new
    assert re.search(r"\[上传\] 127\.0\.0\.1 -> .*a\.bin \(50 字节\)", tavix.wait_log("[上传]"))
    # APPE of a missing name creates it.
    assert ftp.stor("b.bin", new, verb="APPE") == [OPENED, DONE]
    assert (tavix.root / "b.bin").read_bytes() == new


@pytest.mark.parametrize("line", [
    "STOR nosuch/a.jpg",   # parent folder missing
    "STOR",                # no argument: the current folder itself
    "STOR sub",            # an existing folder
])
def test_stor_without_a_file_target_cannot_create(tavix, ftp, line):
    (tavix.root / "sub").mkdir()
    ftp.pasv()
    assert ftp.cmd(line) == "550 Can't create file."
    assert ftp.nothing_pending()
    assert [p.name for p in tavix.root.iterdir()] == ["sub"]
    assert list((tavix.root / "sub").iterdir()) == []


def test_type_a_retr_keeps_bytes_unchanged(tavix, ftp):
    body = b"one\ntwo\n\nthree\r\nfour\rfive\n\x00\xff\n"
    (tavix.root / "lf.txt").write_bytes(body)
    assert ftp.cmd("TYPE A") == "200 Type set to A."
    data, replies = ftp.retr("lf.txt")
    assert replies == [OPENED, DONE]
    assert data == body
    # and the other way round: an ASCII-mode upload is stored as sent.
    assert ftp.stor("up.txt", body) == [OPENED, DONE]
    assert (tavix.root / "up.txt").read_bytes() == body


def test_client_closing_data_mid_retr_aborts_and_session_goes_on(tavix, ftp):
    big = tavix.root / "big.bin"
    with open(big, "wb") as f:
        f.truncate(256 * 1024 * 1024)
    data = ftp.open_data()
    assert ftp.cmd("RETR big.bin") == OPENED
    assert len(data.recv(65536)) > 0
    data.close()  # unread bytes pending: Linux answers further data with a reset
    assert ftp.reply() == ABORTED
    assert re.search(r"\[下载中断\] 127\.0\.0\.1 <- .*big\.bin", tavix.wait_log("[下载中断]"))
    assert "[下载] " not in tavix.log_text()
    assert ftp.cmd("NOOP") == "200 OK"
    (tavix.root / "small.bin").write_bytes(b"still works")
    assert ftp.retr("small.bin") == (b"still works", [OPENED, DONE])


@pytest.mark.parametrize("reset, reply, topic", [(False, DONE, "[上传]"), (True, ABORTED, "[上传中断]")])
def test_stor_reply_tells_orderly_close_from_reset(tavix, ftp, reset, reply, topic):
    payload = os.urandom(512 * 1024)
    data = ftp.open_data()
    assert ftp.cmd("STOR part.bin") == OPENED
    data.sendall(payload)
    if reset:
        time.sleep(0.3)  # let the bytes land before the reset
        reset_close(data)
    else:
        data.close()
    assert ftp.reply() == reply
    # Log readers count "[上传]" lines as delivered files.
    log = tavix.wait_log(topic)
    uploads = [line for line in log.splitlines() if "[上传" in line]
    assert len(uploads) == 1 and f"{topic} 127.0.0.1 -> " in uploads[0], log
    if not reset:
        assert (tavix.root / "part.bin").read_bytes() == payload
    assert ftp.cmd("NOOP") == "200 OK"


def test_five_gib_file_downloads_whole(tavix, ftp):
    size = 5 * 1024 ** 3
    with open(tavix.root / "huge.bin", "wb") as f:
        f.truncate(size)  # sparse: no disk used
    assert ftp.cmd("SIZE huge.bin") == "213 %d" % size
    start = time.monotonic()
    count, replies = ftp.retr("huge.bin", sink=True)
    took = time.monotonic() - start
    print("5 GiB RETR: %.1f s, %.0f MiB/s" % (took, size / took / 2 ** 20))
    assert replies == [OPENED, DONE]
    assert count == size
    assert "(5368709120 字节)" in tavix.wait_log("[下载]")


@pytest.fixture
def tiny_volume(tavix, tmpfs):
    """A 2 MiB tmpfs mounted on the folder `full` inside the root."""
    return tmpfs(tavix.root / "full", "2m")


def test_upload_to_full_volume_reports_insufficient_storage(tavix, ftp, tiny_volume):
    data = ftp.open_data()
    assert ftp.cmd("STOR full/big.bin") == OPENED
    try:
        data.sendall(os.urandom(3 * 1024 * 1024))
    except OSError:
        pass  # the server may stop reading and close once the disk is full
    data.close()
    assert ftp.reply() == "452 Insufficient storage space."
    # The error line follows the upload line.
    log = tavix.wait_log("[错误] 写入文件失败")
    assert "[上传中断]" in log and "[上传]" not in log, log
    errors = [line for line in log.splitlines() if "[错误]" in line]
    assert errors, log
    line = errors[-1]
    target = winpath(tiny_volume / "big.bin")
    assert target in line
    assert re.search(r"\d+", line[22:].replace(target, "")), line  # the platform's error code
    assert ftp.cmd("NOOP") == "200 OK"
