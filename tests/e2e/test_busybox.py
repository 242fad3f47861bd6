"""BusyBox ftpput/ftpget: the client inside much camera firmware. It names the
target by a full path into folders that already exist and tries EPSV before PASV."""

import os

import pytest

from ftpclients import busybox


def _put_then_get(tavix, tmp_path, remote, payload):
    src = tmp_path / "src.bin"
    src.write_bytes(payload)
    r = busybox("ftpput", tavix.port, tavix.user, tavix.password, [remote, str(src)])
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    back = tmp_path / "back.bin"
    r = busybox("ftpget", tavix.port, tavix.user, tavix.password, [str(back), remote])
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    assert back.read_bytes() == payload


@pytest.mark.parametrize("remote", [
    "/cam/2025/a.jpg",
    "/cam/2025/大门_通道1.jpg",
    "/cam/2025/🐱 cat.jpg",
])
def test_busybox_puts_by_full_path_and_gets_it_back(tavix, tmp_path, remote):
    (tavix.root / "cam" / "2025").mkdir(parents=True)
    payload = os.urandom(300 * 1024)
    _put_then_get(tavix, tmp_path, remote, payload)
    assert (tavix.root / remote.lstrip("/")).read_bytes() == payload
    tavix.wait_log("(%d 字节)" % len(payload), count=2)


def test_busybox_put_into_missing_folder_fails_and_creates_nothing(tavix, tmp_path):
    src = tmp_path / "a.jpg"
    src.write_bytes(b"x" * 1000)
    r = busybox("ftpput", tavix.port, tavix.user, tavix.password, ["/nosuch/a.jpg", str(src)])
    assert r.returncode != 0
    assert b"550" in r.stderr
    assert list(tavix.root.iterdir()) == []


def test_busybox_get_of_missing_file_fails(tavix, tmp_path):
    r = busybox("ftpget", tavix.port, tavix.user, tavix.password, [str(tmp_path / "x"), "/none.jpg"])
    assert r.returncode != 0
    assert b"550" in r.stderr
