"""Explicit FTPS (AUTH TLS) with real clients: the certificate made at the first start, uploads and
downloads byte-exact over TLS 1.2 and 1.3, the 加密 setting's three modes, and clients that break
the handshake or the TLS stream."""
import ftplib
import os
import ssl
import subprocess

import pytest

from ftpclients import url


def curl(*args, timeout=60):
    r = subprocess.run(["timeout", str(timeout), "curl", "-sS", "-v", "--connect-timeout", "10", "--ssl-reqd", "-k"]
                       + list(args), capture_output=True)
    r.trace = r.stderr.decode("utf-8", errors="replace")
    return r


def at(tavix, path=""):
    return url(tavix.user, tavix.password, tavix.port, path)


@pytest.mark.parametrize("version", [["--tlsv1.2", "--tls-max", "1.2"], ["--tlsv1.3"]], ids=["tls12", "tls13"])
def test_curl_uploads_and_downloads_over_tls(tavix, tmp_path, version):
    src = tmp_path / "shot.jpg"
    src.write_bytes(os.urandom(2_000_000))
    up = curl(*version, "--ftp-create-dirs", "-T", str(src), at(tavix, "cam/shot.jpg"))
    assert up.returncode == 0, up.trace
    assert (tavix.root / "cam" / "shot.jpg").read_bytes() == src.read_bytes()
    out = tmp_path / "back.jpg"
    down = curl(*version, "-o", str(out), at(tavix, "cam/shot.jpg"))
    assert down.returncode == 0, down.trace
    assert out.read_bytes() == src.read_bytes()
    log = tavix.wait_log("[上传]")
    want = "TLS 1.2" if "1.2" in version[0] else "TLS 1.3"
    assert f"{want} 已建立（TLS_" in log, log
