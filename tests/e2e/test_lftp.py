"""lftp against the server: single transfers, mirroring a small tree both ways
(which rides on LIST parsing, MKD and CWD), listings and the rename/delete pair."""

import calendar
import os
import time

import pytest

from ftpclients import lftp, read_tree, write_tree

TREE = {
    "a.jpg": os.urandom(70 * 1024),
    "empty.txt": b"",
    "raw/b.bin": os.urandom(200 * 1024 + 7),
    "raw/deep/c.txt": b"line one\nline two\r\n",
    "图片/大门.jpg": os.urandom(5000),
    "🐱/emoji 🎉.txt": "名字 🎉\n".encode("utf-8"),
}


def _ok(r):
    assert r.returncode == 0, (r.stdout + r.stderr).decode(errors="replace")
    return r.stdout.decode("utf-8")


@pytest.mark.parametrize("passive", ["on", "off"])
def test_lftp_put_and_get_round_trip_with_utf8_names(tavix, tmp_path, passive):
    mode = "set ftp:passive-mode %s; " % passive
    local = tmp_path / "local"
    write_tree(local, {"plain.bin": TREE["raw/b.bin"], "门禁 🚪.jpg": TREE["a.jpg"]})
    _ok(lftp(tavix.port, tavix.user, tavix.password,
             mode + 'put plain.bin; put "门禁 🚪.jpg"', cwd=local))
    assert (tavix.root / "plain.bin").read_bytes() == TREE["raw/b.bin"]
    assert (tavix.root / "门禁 🚪.jpg").read_bytes() == TREE["a.jpg"]

    back = tmp_path / "back"
    back.mkdir()
    _ok(lftp(tavix.port, tavix.user, tavix.password,
             mode + 'get plain.bin; get "门禁 🚪.jpg"', cwd=back))
    assert read_tree(back) == read_tree(local)
    # the data connections really went the way asked for
    assert ("> PORT " in tavix.log_text()) == (passive == "off")


def test_lftp_mirror_downloads_the_tree(tavix, tmp_path):
    write_tree(tavix.root / "site", TREE)
    _ok(lftp(tavix.port, tavix.user, tavix.password, "mirror site copy", cwd=tmp_path))
    assert read_tree(tmp_path / "copy") == TREE


def test_lftp_reverse_mirror_uploads_the_tree(tavix, tmp_path):
    write_tree(tmp_path / "up", TREE)
    _ok(lftp(tavix.port, tavix.user, tavix.password, "mirror -R up site", cwd=tmp_path))
    assert read_tree(tavix.root / "site") == TREE
    assert (tavix.root / "site" / "raw" / "deep").is_dir()


def test_lftp_cls_lists_names_sizes_times_and_folders(tavix):
    write_tree(tavix.root, {"a.jpg": b"x" * 1234, "sub/b.jpg": b"y", "中文.jpg": b"z" * 5})
    when = int(time.time()) // 60 * 60 - 3 * 86400  # recent enough that no year is shown
    for name in ("a.jpg", "sub", "中文.jpg"):
        os.utime(tavix.root / name, (when, when))
    stamp = time.strftime("%b %d %H:%M", time.localtime(when)).split()

    # LIST itself, not the machine listing lftp prefers once FEAT offers it.
    plain = "set ftp:use-mlsd off; "
    out = _ok(lftp(tavix.port, tavix.user, tavix.password, plain + "cls -1 --sort=name"))
    assert out.split("\n") == ["a.jpg", "sub/", "中文.jpg", ""]
    out = _ok(lftp(tavix.port, tavix.user, tavix.password, plain + "cls -l --sort=name"))
    assert [line.split() for line in out.splitlines()] == [
        ["-rw-r--r--", "1", "owner", "group", "1234"] + stamp + ["a.jpg"],
        ["drwxr-xr-x", "1", "owner", "group", "0"] + stamp + ["sub/"],
        ["-rw-r--r--", "1", "owner", "group", "5"] + stamp + ["中文.jpg"],
    ]


def test_lftp_reads_mlsd_with_years_and_resumes_an_upload_with_its_time(tavix, tmp_path):
    old = calendar.timegm((2009, 6, 15, 8, 30, 59))
    write_tree(tavix.root, {"old.jpg": b"x" * 1234, "sub/b.jpg": b"y"})
    os.utime(tavix.root / "old.jpg", (old, old))
    out = _ok(lftp(tavix.port, tavix.user, tavix.password, "set cmd:time-style %Y-%m-%dT%H:%M:%SZ; "
                   "set cmd:cls-default; cls -l --sort=name old.jpg sub", cwd=tmp_path))
    assert "> MLSD" in tavix.log_text()
    lines = [line.split() for line in out.splitlines()]
    assert lines[0][-3:] == ["1234", time.strftime("%Y-%m-%dT%H:%M:%SZ", time.localtime(old)), "old.jpg"], out

    body = os.urandom(300_000)
    (tavix.root / "up.bin").write_bytes(body[:100_000])
    (tmp_path / "up.bin").write_bytes(body)
    os.utime(tmp_path / "up.bin", (old, old))
    _ok(lftp(tavix.port, tavix.user, tavix.password, "put -c up.bin", cwd=tmp_path))
    log = tavix.wait_log("[上传]")
    assert "> REST 100000" in log and "(200000 字节)" in log
    assert (tavix.root / "up.bin").read_bytes() == body
    assert "> MFMT 20090615083059 up.bin" in log
    assert (tavix.root / "up.bin").stat().st_mtime == old


def test_lftp_mv_renames_and_rm_deletes(tavix):
    write_tree(tavix.root, {"old.jpg": b"abc", "gone.jpg": b"d", "dir/keep.txt": b"k"})
    _ok(lftp(tavix.port, tavix.user, tavix.password,
             "mv old.jpg dir/新.jpg; rm gone.jpg"))
    assert read_tree(tavix.root) == {"dir/keep.txt": b"k", "dir/新.jpg": b"abc"}
    log = tavix.wait_log("[删除]")
    assert "[重命名]" in log

    r = lftp(tavix.port, tavix.user, tavix.password, "rm gone.jpg")
    assert r.returncode != 0
    assert b"550" in r.stderr


def test_lftp_lists_thousands_of_entries_each_once(tavix):
    # Long-form lines of ~100 bytes: the listing goes out in several 64 KiB pieces.
    names = {"抓拍_%05d_通道%d_abcdefghijklmnopqrstuvwxyz.jpg" % (i, i % 4) for i in range(3000)}
    for n in names:
        (tavix.root / n).touch()
    out = _ok(lftp(tavix.port, tavix.user, tavix.password, "cls -1"))
    lines = out.splitlines()
    assert len(lines) == len(names)
    assert set(lines) == names
