"""rclone against the server: it lists with MLSD (exact UTC times, years included),
sets the time of every upload with MFMT and reads from an offset with REST."""

import calendar
import os

from ftpclients import rclone

OLD = calendar.timegm((2009, 6, 15, 8, 30, 59))


def _ok(r):
    out = (r.stdout + r.stderr).decode("utf-8", errors="replace")
    assert r.returncode == 0, out
    return r.stdout.decode("utf-8"), out


def test_rclone_lists_exact_times_and_reads_from_an_offset(tavix):
    (tavix.root / "cam").mkdir()
    (tavix.root / "cam" / "门口.jpg").write_bytes(b"0123456789" * 100)
    os.utime(tavix.root / "cam" / "门口.jpg", (OLD, OLD))
    listing, _ = _ok(rclone(tavix.port, tavix.user, tavix.password, ["lsl", "REMOTE:"]))
    assert listing.split() == ["1000", "2009-06-15", "08:30:59.000000000", "cam/门口.jpg"]
    tail, _ = _ok(rclone(tavix.port, tavix.user, tavix.password,
                         ["cat", "--offset", "995", "REMOTE:cam/门口.jpg"]))
    assert tail == "56789"
    assert "> REST 995" in tavix.log_text()


def test_rclone_copy_keeps_modification_times_and_sync_sees_same_size_edits(tavix, tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    (src / "a.jpg").write_bytes(b"a" * 5000)
    (src / "b.jpg").write_bytes(b"b" * 7)
    os.utime(src / "a.jpg", (OLD, OLD))
    _, out = _ok(rclone(tavix.port, tavix.user, tavix.password, ["copy", str(src), "REMOTE:dst"]))
    assert "ERROR" not in out
    assert (tavix.root / "dst" / "a.jpg").stat().st_mtime == OLD
    assert (tavix.root / "dst" / "b.jpg").stat().st_mtime == int((src / "b.jpg").stat().st_mtime)
    # A same-size edit with a new time is told apart and sent again.
    (src / "a.jpg").write_bytes(b"A" * 5000)
    os.utime(src / "a.jpg", (OLD + 3600, OLD + 3600))
    _ok(rclone(tavix.port, tavix.user, tavix.password, ["sync", str(src), "REMOTE:dst"]))
    assert (tavix.root / "dst" / "a.jpg").read_bytes() == b"A" * 5000
    assert (tavix.root / "dst" / "a.jpg").stat().st_mtime == OLD + 3600
