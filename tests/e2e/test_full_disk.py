"""A full disk leaves no wreckage: uploads that fail for want of space take back what they wrote,
the full-disk attention ends once space is freed, and a count cleanup keeps real pictures ahead
of the 0-byte leftovers of dead uploads. The root sits on a small tmpfs of its own."""

import os
import re
import time

import pytest

from ftpclients import RawFtp
from gui import wait_until
from product import ID
from tavix import winpath
from test_health import OWN_PASS  # the shipped one would colour the facts line by itself

FACTS = ID["IdFacts"]
OPENED = "150 Opening data connection."
FULL = "452 Insufficient storage space."
PICTURE = 500 * 1024


@pytest.fixture
def small_volume(tmpfs, tmp_path):
    """A 3 MiB tmpfs: six pictures of 500 KiB fit, the seventh does not."""
    return tmpfs(tmp_path / "small", "3m")


def store(c, name, payload, verb="STOR"):
    """An upload as a camera sends it; the server may stop reading once the disk is full."""
    data = c.open_data()
    first = c.cmd(f"{verb} {name}")
    if first != OPENED:
        data.close()
        return first
    try:
        data.sendall(payload)
    except OSError:
        pass
    data.close()
    return c.reply()


def picture(n):
    return bytes([n]) * PICTURE


def test_stor_into_a_full_volume_leaves_no_partial_file_and_the_attention_ends_when_space_is_freed(
        tavix_factory, small_volume):
    t = tavix_factory(settings={"Path": winpath(small_volume), "Pass": OWN_PASS})
    replies = {}
    with RawFtp(t.port) as c:
        c.login(t.user, OWN_PASS)
        for n in range(10):
            replies[n] = store(c, f"p{n}.jpg", picture(n))
    stored = [n for n, r in replies.items() if r.startswith("226")]
    failed = [n for n, r in replies.items() if r == FULL]
    assert stored == list(range(6)) and failed == list(range(6, 10)), replies
    # Only whole pictures remain: no empty or partial file of the failed uploads.
    assert sorted(p.name for p in small_volume.iterdir()) == [f"p{n}.jpg" for n in stored]
    for n in stored:
        assert (small_volume / f"p{n}.jpg").read_bytes() == picture(n)
    log = t.wait_log("磁盘已满，未写完的文件已删除", count=len(failed))
    for n in failed:
        target = re.escape(winpath(small_volume / f"p{n}.jpg"))
        assert re.search(rf"\[上传中断\] 127\.0\.0\.1 -> {target} \(\d+ 字节\) 磁盘已满，未写完的文件已删除", log), log

    wait_until(lambda: "注意：磁盘已满，上传失败" in t.text(FACTS), what=lambda: t.text(FACTS))
    # Space freed outside any upload: the full-disk reason ends; six pictures in the last hour
    # fill what is left within the hour, and the facts line says so.
    for n in stored[:3]:
        (small_volume / f"p{n}.jpg").unlink()
    text = wait_until(lambda: "磁盘已满" not in t.text(FACTS) and t.text(FACTS), what=lambda: t.text(FACTS))
    assert text.splitlines()[-1] == "注意：剩余空间不足，不到 1 小时就会写满", text
    assert t.log_text().count("[上传]") == len(stored)


def test_append_or_resume_onto_a_picture_of_a_full_volume_leaves_the_picture_as_it_was(tavix_factory, small_volume):
    t = tavix_factory(settings={"Path": winpath(small_volume), "Pass": OWN_PASS})
    with RawFtp(t.port) as c:
        c.login(t.user, OWN_PASS)
        assert store(c, "p0.jpg", picture(0)).startswith("226")
        # Fill the volume from outside to about 100 KiB short of full.
        st = os.statvfs(small_volume)
        (small_volume / "filler.bin").write_bytes(bytes(st.f_bavail * st.f_frsize - 100 * 1024))
        assert store(c, "p0.jpg", picture(1), verb="APPE") == FULL
        assert (small_volume / "p0.jpg").read_bytes() == picture(0)
        # A REST offset inside the picture: what lay before it stays, nothing of the new bytes.
        # (more than the cut frees, so that it too fills the volume)
        assert c.cmd("REST 1000").startswith("350")
        assert store(c, "p0.jpg", bytes(2 * PICTURE)) == FULL
        assert (small_volume / "p0.jpg").read_bytes() == picture(0)[:1000]
        # A plain STOR over it replaced the old bytes when its data came: what is left is its own
        # partial picture, which goes.
        assert store(c, "p0.jpg", bytes(2 * PICTURE)) == FULL
        assert not (small_volume / "p0.jpg").exists()
        assert c.cmd("NOOP") == "200 OK"
    log = t.wait_log("磁盘已满，未写完的文件已删除")
    assert log.count("磁盘已满，文件已恢复为上传前的长度") == 2


def test_count_cleanup_keeps_the_newest_pictures_ahead_of_empty_leftovers(tavix_factory, tmp_path):
    root = tmp_path / "root"
    (root / "cam1").mkdir(parents=True)
    now = time.time()

    def make(name, age_minutes, data):
        p = root / "cam1" / name
        p.write_bytes(data)
        os.utime(p, (now - age_minutes * 60, now - age_minutes * 60))

    for n in range(6):  # p5 is the newest
        make(f"p{n}.jpg", 60 - n, picture(n)[:2000])
    for n in range(3):  # newer than every picture, as a full disk left them
        make(f"broken{n}.jpg", 20 - n, b"")
    make("arriving.jpg", 0, b"")  # an upload just begun
    t = tavix_factory(settings={"AutoClean": 1, "CleanMode": 1, "Retention": 3, "RetCount": 3}, root=root)
    log = t.wait_log("[清图] 完成")
    assert sorted(p.name for p in (root / "cam1").iterdir()) == ["arriving.jpg", "p3.jpg", "p4.jpg", "p5.jpg"]
    assert "[清图] 完成，共扫描 10 个文件，删除 6 个（含 0 字节残留文件 3 个）" in log, log
