"""curl against the command set: uploads and downloads in each of its path methods,
folder creation, active and plain passive mode, listings, quoted commands, and the
resume forms (upload resume works through SIZE + APPE, download resume through REST)."""
import os
import subprocess

import pytest

from ftpclients import url


def curl(*args, timeout=60):
    r = subprocess.run(["timeout", str(timeout), "curl", "-sS", "-v", "--connect-timeout", "10"] + list(args),
                       capture_output=True)
    r.trace = r.stderr.decode("utf-8", errors="replace")
    return r


def text(result):
    """curl's output with line ends folded: it turns CR LF of an ASCII listing into LF."""
    return result.stdout.decode("utf-8").replace("\r\n", "\n")


def at(tavix, path=""):
    return url(tavix.user, tavix.password, tavix.port, path)


@pytest.mark.parametrize("method", ["multicwd", "nocwd", "singlecwd"])
def test_upload_download_and_list_with_each_path_method(tavix, tmp_path, method):
    (tavix.root / "cam" / "day1").mkdir(parents=True)
    src = tmp_path / "shot.jpg"
    src.write_bytes(os.urandom(300_000))
    up = curl("--ftp-method", method, "-T", str(src), at(tavix, "cam/day1/图像.jpg"))
    assert up.returncode == 0, up.trace
    assert (tavix.root / "cam" / "day1" / "图像.jpg").read_bytes() == src.read_bytes()

    out = tmp_path / "back.jpg"
    down = curl("--ftp-method", method, "-o", str(out), at(tavix, "cam/day1/图像.jpg"))
    assert down.returncode == 0, down.trace
    assert out.read_bytes() == src.read_bytes()

    listing = curl("--ftp-method", method, at(tavix, "cam/day1/"))
    assert listing.returncode == 0, listing.trace
    line = text(listing)
    assert line.startswith("-rw-r--r-- 1 owner group     300000 ") and line.endswith(" 图像.jpg\n"), line
    names = curl("--ftp-method", method, "--list-only", at(tavix, "cam/"))
    assert text(names) == "day1\n", names.trace


def test_create_dirs_makes_the_missing_folders(tavix, tmp_path):
    src = tmp_path / "a.jpg"
    src.write_bytes(b"jpeg bytes")
    r = curl("--ftp-create-dirs", "-T", str(src), at(tavix, "2024/05/06/a.jpg"))
    assert r.returncode == 0, r.trace
    assert (tavix.root / "2024" / "05" / "06" / "a.jpg").read_bytes() == b"jpeg bytes"
    assert '< 257 "/2024/05/06" directory created.' in r.trace
    # Without the option a missing folder is an error and nothing is made.
    r = curl("-T", str(src), at(tavix, "other/a.jpg"))
    assert r.returncode != 0
    assert not (tavix.root / "other").exists()


@pytest.mark.parametrize("mode_args, expect", [
    (["--ftp-port", "127.0.0.1"], "< 200 PORT command successful."),
    (["--disable-epsv"], "< 227 Entering Passive Mode (127,0,0,1,"),
    ([], "< 229 Entering Extended Passive Mode (|||"),
])
def test_data_modes_carry_upload_and_download(tavix, tmp_path, mode_args, expect):
    src = tmp_path / "in.bin"
    src.write_bytes(os.urandom(1_000_000))
    up = curl(*mode_args, "-T", str(src), at(tavix, "in.bin"))
    assert up.returncode == 0, up.trace
    assert expect in up.trace
    out = tmp_path / "out.bin"
    down = curl(*mode_args, "-o", str(out), at(tavix, "in.bin"))
    assert down.returncode == 0, down.trace
    assert out.read_bytes() == src.read_bytes()
    if "--ftp-port" in mode_args:
        # curl tries EPRT first; it is not in the command set, and PORT takes over.
        assert "< 500 Unknown command." in up.trace


def test_quoted_commands_before_and_after_a_transfer(tavix, tmp_path):
    (tavix.root / "old.jpg").write_bytes(b"old")
    r = curl("-Q", "MKD made", "-Q", "RNFR old.jpg", "-Q", "RNTO made/new.jpg",
             "-Q", "-DELE made/new.jpg", "-Q", "-RMD made", "--list-only", at(tavix, ""))
    assert r.returncode == 0, r.trace
    # The listing ran between the two groups: it saw the folder, which is gone now.
    assert "made\n" in text(r)
    assert list(tavix.root.iterdir()) == []
    # A failing quoted command fails the run; "*" lets it pass.
    failed = curl("-Q", "DELE nosuch", "--list-only", at(tavix, ""))
    assert failed.returncode == 21, failed.trace  # quote error
    assert "< 550 Delete failed." in failed.trace
    ignored = curl("-Q", "*DELE nosuch", "--list-only", at(tavix, ""))
    assert ignored.returncode == 0, ignored.trace


def test_upload_resume_appends_the_rest(tavix, tmp_path):
    whole = os.urandom(500_000)
    (tavix.root / "big.bin").write_bytes(whole[:123_456])
    src = tmp_path / "big.bin"
    src.write_bytes(whole)
    r = curl("-C", "-", "-T", str(src), at(tavix, "big.bin"))
    assert r.returncode == 0, r.trace
    assert "< 213 123456" in r.trace and "> APPE big.bin" in r.trace
    assert (tavix.root / "big.bin").read_bytes() == whole
    assert "(376544 字节)" in tavix.wait_log("[上传]")


def test_download_resume_continues_through_rest(tavix, tmp_path):
    whole = os.urandom(300_000)
    (tavix.root / "f.bin").write_bytes(whole)
    out = tmp_path / "f.bin"
    out.write_bytes(whole[:123_456])
    r = curl("-C", "-", "-o", str(out), at(tavix, "f.bin"))
    assert r.returncode == 0, r.trace
    assert "> REST 123456" in r.trace and "< 350 Restarting at 123456." in r.trace
    assert out.read_bytes() == whole
    assert "(176544 字节)" in tavix.wait_log("[下载]")
