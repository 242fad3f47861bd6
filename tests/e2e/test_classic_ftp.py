"""The classic command-line client (tnftp, as the BSD/Windows-style `ftp` users type
into): mget expands its wildcard through NLST on the server, reget resumes with REST."""

import os

from ftpclients import classic_ftp


def test_mget_fetches_the_files_the_wildcard_names(tavix, tmp_path):
    files = {"a.jpg": os.urandom(3000), "B.JPG": os.urandom(10), "照片.jpg": os.urandom(70_000),
             "c.png": b"png", "a.jpg.part": b"part"}
    for name, body in files.items():
        (tavix.root / name).write_bytes(body)
    (tavix.root / "raw").mkdir()
    (tavix.root / "raw" / "d.jpg").write_bytes(b"deeper")
    got = tmp_path / "got"
    got.mkdir()
    r = classic_ftp(tavix.port, tavix.user, tavix.password, "prompt\nmget *.jpg\n", cwd=got)
    trace = r.stdout.decode("utf-8", errors="replace")
    assert "---> NLST *.jpg" in trace, trace
    assert sorted(os.listdir(got)) == ["B.JPG", "a.jpg", "照片.jpg"], trace
    for name in ["B.JPG", "a.jpg", "照片.jpg"]:
        assert (got / name).read_bytes() == files[name], name


def test_reget_continues_a_partial_download(tavix, tmp_path):
    body = os.urandom(200_000)
    (tavix.root / "clip.mp4").write_bytes(body)
    (tmp_path / "clip.mp4").write_bytes(body[:65_000])
    r = classic_ftp(tavix.port, tavix.user, tavix.password, "reget clip.mp4\n", cwd=tmp_path)
    trace = r.stdout.decode("utf-8", errors="replace")
    assert "---> REST 65000" in trace and "350 Restarting at 65000." in trace, trace
    assert (tmp_path / "clip.mp4").read_bytes() == body
    assert "(135000 字节)" in tavix.wait_log("[下载]")
