"""wget: a single download, and a recursive fetch that only works when wget's
Unix listing parser understands every LIST line (type, size, date, name)."""

import os

from ftpclients import read_tree, url, wget, write_tree


def test_wget_downloads_one_file(tavix, tmp_path):
    payload = os.urandom(150 * 1024 + 3)
    write_tree(tavix.root, {"pics/one.jpg": payload})
    out = tmp_path / "one.jpg"
    r = wget(["-O", str(out), url(tavix.user, tavix.password, tavix.port, "pics/one.jpg")])
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    assert out.read_bytes() == payload
    tavix.wait_log("(%d 字节)" % len(payload))


def test_wget_recursive_fetch_walks_the_long_listing(tavix, tmp_path):
    tree = {
        "a.jpg": os.urandom(4096),
        "zero.bin": b"",
        "big.bin": os.urandom(3 * 1024 * 1024 + 1),
        "sub/b.txt": b"b\n",
        "sub/more/c.txt": b"c" * 999,
        "通道2/抓拍 01.jpg": os.urandom(777),
        "🚗/plate 🎉.jpg": b"emoji",
    }
    write_tree(tavix.root / "dir", tree)
    r = wget(["-r", "-nH", "-P", str(tmp_path / "got"),
              url(tavix.user, tavix.password, tavix.port, "dir/")], timeout=120)
    assert r.returncode == 0, r.stderr.decode(errors="replace")[-3000:]
    assert read_tree(tmp_path / "got" / "dir") == tree


def test_wget_missing_file_fails(tavix, tmp_path):
    r = wget(["-O", str(tmp_path / "x"), url(tavix.user, tavix.password, tavix.port, "nope.jpg")])
    assert r.returncode != 0
    assert b"nope.jpg" in r.stderr
