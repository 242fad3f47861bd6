"""Resumed transfers with real clients (the npm package `ftp` run by node, which sends REST
before PASV; ncftpget -z and ncftpput -z) and over a raw connection with REST among the commands
that prepare a transfer: the file on each side ends up exactly the original, never the whole
file again behind the part already there."""
import fcntl
import os
import pathlib
import shutil
import subprocess

import pytest

from ftpclients import HOST, run

NODE_DIR = pathlib.Path(__file__).parent / "node"
OPENED = "150 Opening data connection."
DONE = "226 Transfer complete."


@pytest.fixture(scope="session")
def node_ftp():
    """The npm `ftp` package in tests/e2e/node, installed there on first use (scripts/setup.sh
    installs it too); workers take turns so that only one runs npm."""
    if not shutil.which("node") or not shutil.which("npm"):
        pytest.skip("node and npm are not installed")
    with open(NODE_DIR / ".install-lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (NODE_DIR / "node_modules" / "ftp" / "package.json").exists():
            r = subprocess.run(["timeout", "300", "npm", "install", "--no-audit", "--no-fund"], cwd=NODE_DIR,
                               capture_output=True, text=True)
            assert r.returncode == 0, r.stderr
    return NODE_DIR / "resume.js"


def halves(tmp_path, size, cut):
    """A file of `size` random bytes and a copy of its first `cut` bytes."""
    whole = os.urandom(size)
    part = tmp_path / "part.bin"
    part.write_bytes(whole[:cut])
    return whole, part


def node_resume(script, tavix, verb, remote, local):
    return run(["node", str(script), str(tavix.port), tavix.user, tavix.password, verb, remote, str(local)])


def ncftp(tool, tavix, args, cwd):
    """ncftpget or ncftpput with resume on (-z); `args` start with the tool's own flags."""
    flags = [a for a in args if a.startswith("-")]
    rest = [a for a in args if not a.startswith("-")]
    return run([tool, "-z", "-t", "20", "-u", tavix.user, "-p", tavix.password, "-P", str(tavix.port)] + flags
               + [HOST] + rest, cwd=cwd)


def rest_sent_before_pasv(log, offset):
    """True when the log shows "REST offset" with a PASV or EPSV after it and before the transfer."""
    commands = [line.split(" > ", 1)[1] for line in log.splitlines() if "[命令]" in line and " > " in line]
    at = commands.index("REST %d" % offset)
    return commands[at + 1].split(" ")[0] in ("PASV", "EPSV")


def test_npm_ftp_resumes_a_download_and_an_upload(tavix, node_ftp, tmp_path):
    whole, part = halves(tmp_path, 300000, 100000)
    (tavix.root / "down.jpg").write_bytes(whole)
    r = node_resume(node_ftp, tavix, "get", "down.jpg", part)
    assert r.returncode == 0, r.stderr
    assert part.read_bytes() == whole
    log = tavix.wait_log("(200000 字节)")
    assert "[下载]" in log and rest_sent_before_pasv(log, 100000)

    whole, local = halves(tmp_path, 300000, 300000)
    (tavix.root / "up.jpg").write_bytes(whole[:120000])
    r = node_resume(node_ftp, tavix, "put", "up.jpg", local)
    assert r.returncode == 0, r.stderr
    log = tavix.wait_log("(180000 字节)")
    assert "[上传]" in log and rest_sent_before_pasv(log, 120000)
    assert (tavix.root / "up.jpg").read_bytes() == whole


def test_ncftp_resumes_a_download_and_an_upload(tavix, tmp_path):
    whole, part = halves(tmp_path, 300000, 100000)
    (tavix.root / "down.jpg").write_bytes(whole)
    part.rename(tmp_path / "down.jpg")
    r = ncftp("ncftpget", tavix, [str(tmp_path), "/down.jpg"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "down.jpg").read_bytes() == whole
    assert "> REST 100000" in tavix.wait_log("(200000 字节)")

    whole = os.urandom(300000)
    (tmp_path / "up.jpg").write_bytes(whole)
    (tavix.root / "up.jpg").write_bytes(whole[:120000])
    # -s: ncftpput's sendfile path sends the whole file from byte 0 after its own REST
    # (3.2.6 on Linux), a fault of the client that no server can mend.
    r = ncftp("ncftpput", tavix, ["-s", "/", str(tmp_path / "up.jpg")], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tavix.root / "up.jpg").read_bytes() == whole
    tavix.wait_log("(180000 字节)")


def transfer(ftp, data, line, payload=None):
    """Sends a transfer command over an open data connection: (received bytes, [replies])."""
    first = ftp.cmd(line)
    if first != OPENED:
        data.close()
        return None, [first]
    body = b""
    if payload is None:
        data.settimeout(30)
        while chunk := data.recv(65536):
            body += chunk
    else:
        data.sendall(payload)
    data.close()
    return body, [first, ftp.reply()]


# Commands a client may send between REST and its transfer; each keeps the marker.
PREPARING = ["TYPE I", "SIZE f.bin", "MDTM f.bin", "NOOP", "CWD /", "ALLO 10", "PASV", "EPSV"]


@pytest.mark.parametrize("between", PREPARING)
def test_rest_survives_what_prepares_a_transfer(tavix, ftp, between):
    (tavix.root / "f.bin").write_bytes(b"0123456789")
    assert ftp.cmd("REST 4") == "350 Restarting at 4."
    data = ftp.open_data()
    assert ftp.cmd(between)[:1] == "2", between
    if between in ("PASV", "EPSV"):
        # The listener the test opened was replaced: connect to the new one.
        data.close()
        data = ftp.open_data()
        assert ftp.cmd("REST 4") == "350 Restarting at 4."
        assert ftp.cmd(between)[:1] == "2"
        data.close()
        data = ftp.open_data()
    assert transfer(ftp, data, "RETR f.bin") == (b"456789", [OPENED, DONE])
    # Used up: the next RETR starts at 0.
    assert ftp.retr("f.bin")[0] == b"0123456789"


def test_rest_before_pasv_resumes_stor_and_a_new_login_clears_it(tavix, ftp):
    (tavix.root / "f.bin").write_bytes(b"0123456789")
    assert ftp.cmd("REST 6") == "350 Restarting at 6."
    assert transfer(ftp, ftp.open_data(), "STOR f.bin", b"ab")[1] == [OPENED, DONE]
    assert (tavix.root / "f.bin").read_bytes() == b"012345ab"
    # The old order, REST right before RETR, still works.
    data = ftp.open_data()
    assert ftp.cmd("REST 2") == "350 Restarting at 2."
    assert transfer(ftp, data, "RETR f.bin") == (b"2345ab", [OPENED, DONE])
    assert ftp.cmd("REST 3") == "350 Restarting at 3."
    ftp.login(tavix.user, tavix.password)
    assert ftp.retr("f.bin")[0] == b"012345ab"
