"""Explicit FTPS (AUTH TLS) with real clients: the certificate made at the first start, uploads and
downloads byte-exact over TLS 1.2 and 1.3, the 加密 setting's three modes, and clients that break
the handshake or the TLS stream. Every bad client is followed by a good one: Tavix keeps serving."""
import concurrent.futures
import ftplib
import base64
import hashlib
import io
import os
import pathlib
import socket
import ssl
import subprocess

import pytest

from ftpclients import HOST, RawFtp, lftp, run, url, wait_for
from product import ID
from tavix import winpath
from test_server import message_box


def curl(*args, timeout=60):
    r = subprocess.run(["timeout", str(timeout), "curl", "-sS", "-v", "--connect-timeout", "10", "--ssl-reqd"]
                       + list(args), capture_output=True)
    r.trace = r.stderr.decode("utf-8", errors="replace")
    return r


def at(tavix, path=""):
    return url(tavix.user, tavix.password, tavix.port, path)


def trusting(tavix):
    """A client context that trusts the certificate Tavix exported beside itself."""
    return ssl.create_default_context(cafile=str(tavix.dir / "Tavix.crt"))


def tls_client(tavix, timeout=30):
    """Python's client: it never resumes the control connection's session on data connections."""
    f = ftplib.FTP_TLS(context=trusting(tavix), timeout=timeout, encoding="utf-8")
    f.connect(HOST, tavix.port)
    f.login(tavix.user, tavix.password)
    f.prot_p()
    return f


def public_key_pin(cert):
    pub = subprocess.run(["openssl", "x509", "-in", str(cert), "-pubkey", "-noout"], capture_output=True, check=True)
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pub.stdout, capture_output=True,
                         check=True).stdout
    return "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()


def cert_fingerprint(cert, digest):
    out = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout", "-fingerprint", f"-{digest}"],
                         capture_output=True, text=True, check=True).stdout
    return out.strip().split("=", 1)[1]


def assert_still_serves(tavix):
    f = tls_client(tavix)
    try:
        f.storbinary("STOR after.bin", io.BytesIO(b"still here"))
    finally:
        f.quit()
    assert (tavix.root / "after.bin").read_bytes() == b"still here"


@pytest.mark.parametrize("version", [["--tlsv1.2", "--tls-max", "1.2"], ["--tlsv1.3"]], ids=["tls12", "tls13"])
def test_curl_over_tls_with_the_exported_certificate(tavix, tmp_path, version):
    cert = tavix.dir / "Tavix.crt"
    assert cert.exists() and (tavix.dir / "Tavix.key").exists()
    assert b"PRIVATE KEY" not in (tavix.dir / "Tavix.key").read_bytes()  # kept only in its protected form
    src = tmp_path / "shot.jpg"
    src.write_bytes(os.urandom(2_000_000))
    # The certificate is its own trust anchor and names 127.0.0.1: full verification passes.
    up = curl(*version, "--cacert", str(cert), "--ftp-create-dirs", "-T", str(src), at(tavix, "cam/shot.jpg"))
    assert up.returncode == 0, up.trace
    assert (tavix.root / "cam" / "shot.jpg").read_bytes() == src.read_bytes()
    out = tmp_path / "back.jpg"
    down = curl(*version, "-k", "--pinnedpubkey", public_key_pin(cert), "-o", str(out), at(tavix, "cam/shot.jpg"))
    assert down.returncode == 0, down.trace
    assert out.read_bytes() == src.read_bytes()
    listing = curl(*version, "-k", "--list-only", at(tavix, "cam/"))
    assert listing.stdout.decode().split() == ["shot.jpg"], listing.trace
    # Resume from an offset: REST over a TLS data connection.
    part = tmp_path / "part.jpg"
    part.write_bytes(src.read_bytes()[:777_777])
    resumed = curl(*version, "-k", "-C", "-", "-o", str(part), at(tavix, "cam/shot.jpg"))
    assert resumed.returncode == 0 and "REST 777777" in resumed.trace, resumed.trace
    assert part.read_bytes() == src.read_bytes()
    # A wrong pin is refused by the client: the pin is really checked.
    wrong = curl(*version, "-k", "--pinnedpubkey", "sha256//" + "A" * 43 + "=", at(tavix, "cam/"))
    assert wrong.returncode != 0
    log = tavix.wait_log("[上传]")
    want = "TLS 1.2" if "1.2" in version[0] else "TLS 1.3"
    assert f"[加密] 127.0.0.1:" in log and f" {want} 已建立（TLS_" in log, log
    assert "未复用" not in log  # curl resumes the control connection's session
    assert cert_fingerprint(cert, "sha256") in log  # the start logs what a client shows


def test_lftp_with_the_fingerprint_pinned_uploads_lists_and_resumes(tavix, tmp_path):
    src = tmp_path / "clip.bin"
    src.write_bytes(os.urandom(1_500_000))
    fp = cert_fingerprint(tavix.dir / "Tavix.crt", "sha1")
    tls = ("set ftp:ssl-allow yes; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:verify-certificate yes; "
           f"set ssl:verify-certificate/{fp} no; ")
    r = lftp(tavix.port, tavix.user, tavix.password, tls + f"put {src} -o clip.bin; cls -l", cwd=tmp_path)
    out = (r.stdout + r.stderr).decode("utf-8", "replace")
    assert r.returncode == 0, out
    assert "clip.bin" in out
    assert (tavix.root / "clip.bin").read_bytes() == src.read_bytes()
    (tmp_path / "got.bin").write_bytes(src.read_bytes()[:400_000])
    r = lftp(tavix.port, tavix.user, tavix.password, tls + "get -c clip.bin -o got.bin", cwd=tmp_path)
    assert r.returncode == 0, (r.stdout + r.stderr).decode("utf-8", "replace")
    assert (tmp_path / "got.bin").read_bytes() == src.read_bytes()
    assert "REST 400000" in tavix.log_text()
    # Without the pin the same client refuses the self-signed certificate.
    r = lftp(tavix.port, tavix.user, tavix.password, "set ftp:ssl-allow yes; set ssl:verify-certificate yes; cls",
             cwd=tmp_path, timeout=30)
    assert r.returncode != 0


def test_python_ftplib_without_resumption_is_noted_once_and_served(tavix, tmp_path):
    data = os.urandom(600_000)
    f = tls_client(tavix)
    f.storbinary("STOR a.bin", io.BytesIO(data))
    f.storbinary("STOR b.bin", io.BytesIO(data[:1000]))
    assert f.nlst() == ["a.bin", "b.bin"]
    got = bytearray()
    f.retrbinary("RETR a.bin", got.extend, rest=100_000)
    assert bytes(got) == data[100_000:]
    f.quit()
    log = tavix.wait_log("b.bin (1000 字节)")
    assert (tavix.root / "a.bin").read_bytes() == data
    assert log.count("数据连接未复用控制连接的 TLS 会话") == 1, log


def test_twenty_parallel_tls_uploads_arrive_whole(tavix):
    payloads = {f"p{i:02d}.jpg": os.urandom(200_000 + i * 1000) for i in range(20)}

    def put(name):
        f = tls_client(tavix, timeout=120)
        try:
            f.storbinary(f"STOR {name}", io.BytesIO(payloads[name]))
        finally:
            f.quit()

    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        list(pool.map(put, payloads))
    for name, data in payloads.items():
        assert (tavix.root / name).read_bytes() == data, name
    assert tavix.wait_log("[上传]", count=20).count("[上传中断]") == 0


def test_rclone_explicit_tls_copies_and_lists(tavix, tmp_path):
    obscured = subprocess.run(["rclone", "obscure", tavix.password], capture_output=True, text=True,
                              check=True).stdout.strip()
    remote = (f":ftp,host={HOST},port={tavix.port},user={tavix.user},pass={obscured},"
              "explicit_tls=true,no_check_certificate=true:")
    src = tmp_path / "src"
    src.mkdir()
    files = {f"r{i}.jpg": os.urandom(50_000 * (i + 1)) for i in range(4)}
    for name, data in files.items():
        (src / name).write_bytes(data)
    base = ["rclone", "--config", "/dev/null", "--retries", "1", "--low-level-retries", "1"]
    r = run(base + ["copy", str(src), remote + "dst"])
    assert r.returncode == 0, r.stderr.decode("utf-8", "replace")
    for name, data in files.items():
        assert (tavix.root / "dst" / name).read_bytes() == data
    r = run(base + ["lsf", remote + "dst"])
    assert sorted(r.stdout.decode().split()) == sorted(files), r.stderr
    r = run(base + ["cat", "--offset", "1000", remote + "dst/r0.jpg"])
    assert r.stdout == files["r0.jpg"][1000:]
    assert "TLS 1.3 已建立" in tavix.log_text()


def test_required_refuses_plain_login_and_clear_transfers(tavix_factory):
    t = tavix_factory(settings={"Ftps": 2})
    with RawFtp(t.port) as c:
        assert "AUTH TLS" in c.cmd("FEAT")
        assert c.cmd(f"USER {t.user}").startswith("530 ")
        assert c.cmd(f"PASS {t.password}").startswith("530 ")
    log = t.wait_log("客户端须开启 TLS 加密")
    assert "[拒绝]" in log and "[登录成功]" not in log
    f = tls_client(t)
    with pytest.raises(ftplib.error_perm, match="^534"):
        f.sendcmd("PROT C")
    f.prot_p()
    assert f.nlst() == []
    f.quit()
    # A session that never sent PROT P cannot transfer in the clear.
    g = ftplib.FTP_TLS(context=trusting(t), timeout=30)
    g.connect(HOST, t.port)
    g.auth()
    assert g.sendcmd("PBSZ 0").startswith("200")
    with pytest.raises(ftplib.error_perm, match="^530 Please login"):
        g.sendcmd("LIST")  # the login comes first
    g.login(t.user, t.password)
    with pytest.raises(ftplib.error_perm, match="^521"):
        g.nlst()
    g.quit()


def test_off_answers_auth_with_534_and_plain_ftp_works(tavix_factory):
    t = tavix_factory(settings={"Ftps": 0})
    with RawFtp(t.port) as c:
        assert "AUTH" not in c.cmd("FEAT")
        assert c.cmd("AUTH TLS").startswith("534 ")
        assert c.cmd("AUTH KERBEROS_V4").startswith("504 ")
        assert c.cmd("PBSZ 0").startswith("503 ")
        c.login(t.user, t.password)
        assert c.stor("plain.jpg", b"plain bytes")[-1].startswith("226")
    assert (t.root / "plain.jpg").read_bytes() == b"plain bytes"
    assert not (t.dir / "Tavix.crt").exists() and not (t.dir / "Tavix.key").exists()
    curl_r = curl("-k", at(t, ""))
    assert curl_r.returncode != 0


def test_protocol_order_and_levels_follow_the_rfc(tavix):
    with RawFtp(tavix.port) as c:
        assert c.cmd("PROT P").startswith("503 ")
        assert c.cmd("CCC").startswith("503 ")
        assert c.cmd("AUTH TLS").startswith("234 ")
        c.sock = trusting(tavix).wrap_socket(c.sock, server_hostname="127.0.0.1")
        assert c.cmd("AUTH TLS").startswith("503 ")
        assert c.cmd("PROT P").startswith("503 ")  # PBSZ first
        assert c.cmd("PBSZ 1024") == "200 PBSZ=0"
        assert c.cmd("PROT S").startswith("536 ")
        assert c.cmd("PROT E").startswith("536 ")
        assert c.cmd("PROT Q").startswith("504 ")
        assert c.cmd("PROT P").startswith("200 ")
        assert c.cmd("CCC").startswith("534 ")
        assert c.cmd("PWD").startswith("530 ")  # the session starts over at USER
        c.login(tavix.user, tavix.password)
        assert c.cmd("PWD").startswith("257 ")


def tls10_client_hello():
    body = b"\x03\x01" + os.urandom(32) + b"\x00" + b"\x00\x02\x00\x2f" + b"\x01\x00"
    handshake = b"\x01" + len(body).to_bytes(3, "big") + body
    return b"\x16\x03\x01" + len(handshake).to_bytes(2, "big") + handshake


def after_auth(tavix, payload):
    """Sends `payload` in place of a ClientHello; returns what came back until the server closed."""
    c = RawFtp(tavix.port)
    assert c.cmd("AUTH TLS").startswith("234 ")
    c.sock.sendall(payload)
    c.sock.settimeout(30)
    back = b""
    try:
        while chunk := c.sock.recv(4096):
            back += chunk
    except (ConnectionResetError, TimeoutError):
        pass
    c.close()
    return back


@pytest.mark.parametrize("payload, words", [
    (b"USER admin\r\nPASS kelpo\r\n", "客户端发来的不是 TLS 握手"),
    (tls10_client_hello(), "客户端只支持 TLS 1.2 以前的旧版本"),
    (tls10_client_hello()[:20], "握手超时"),
], ids=["not-tls", "tls10", "half-handshake"])
def test_a_broken_handshake_ends_in_one_line_with_its_reason(tavix_factory, payload, words):
    t = tavix_factory(settings={"LoginTimeout": 3})
    back = after_auth(t, payload)
    assert b"230" not in back  # the plain login after AUTH was never taken
    log = t.wait_log(words)
    lines = [line for line in log.splitlines() if "握手失败" in line]
    assert len(lines) == 1 and words in lines[0], log
    assert "[登录成功]" not in log
    assert_still_serves(t)


def test_a_data_connection_from_another_address_is_turned_away(tavix):
    f = tls_client(tavix)
    f.voidcmd("TYPE I")
    _, port = ftplib.parse227(f.sendcmd("PASV"))
    stranger = socket.socket()
    stranger.bind(("127.0.0.2", 0))
    stranger.connect((HOST, port))  # first in the queue, ahead of the client
    real = socket.create_connection((HOST, port))
    assert f.sendcmd("STOR whole.jpg").startswith("150")
    data = os.urandom(100_000)
    conn = f.context.wrap_socket(real, server_hostname=HOST)
    conn.sendall(data)
    conn.unwrap().close()
    assert f.voidresp().startswith("226")
    stranger.settimeout(10)
    assert stranger.recv(100) == b""  # dropped before any TLS
    stranger.close()
    f.quit()
    assert (tavix.root / "whole.jpg").read_bytes() == data
    log = tavix.wait_log("[上传]")
    assert "数据连接来自另一地址 127.0.0.2" in log, log


def test_an_upload_without_close_notify_is_not_reported_received(tavix):
    f = tls_client(tavix)
    f.voidcmd("TYPE I")
    conn, _ = f.ntransfercmd("STOR cut.jpg")  # wrapped in TLS by ftplib after the 150
    conn.sendall(b"x" * 300_000)
    conn.close()  # no unwrap: the TCP stream ends without close_notify
    with pytest.raises(ftplib.error_temp, match="^426"):
        f.voidresp()
    f.quit()
    log = tavix.wait_log("加密连接未正常关闭")
    assert "[上传中断]" in log and "[上传] " not in log, log
    assert wait_for(lambda: (tavix.root / "cut.jpg").stat().st_size == 300_000)  # the bytes are kept
    assert_still_serves(tavix)


def test_node_basic_ftp_secure_uploads_lists_and_resumes(tavix, tmp_path):
    src = tmp_path / "n.bin"
    src.write_bytes(os.urandom(900_000))
    (tmp_path / "n.bin.part").write_bytes(src.read_bytes()[:1000])
    node_dir = pathlib.Path(__file__).parent / "node"
    r = run(["node", str(node_dir / "ftps.js"), str(tavix.port), tavix.user, tavix.password,
             str(tavix.dir / "Tavix.crt"), str(src)])
    assert r.returncode == 0, r.stderr.decode("utf-8", "replace")
    assert r.stdout.decode().split() == ["up.bin"]
    assert (tavix.root / "up.bin").read_bytes() == src.read_bytes()
    assert (tmp_path / "n.bin.back").read_bytes() == src.read_bytes()
    assert (tmp_path / "n.bin.part").read_bytes() == src.read_bytes()
    log = tavix.log_text()
    assert "REST 1000" in log and "未复用" not in log, log


def own_pair(folder, name):
    crt, key = folder / f"{name}.crt", folder / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(crt),
                    "-subj", f"/CN={name}", "-days", "2", "-addext", "subjectAltName=IP:127.0.0.1"],
                   capture_output=True, check=True)
    return crt, key


def test_the_owners_own_certificate_is_served(tavix_factory, tmp_path):
    crt, key = own_pair(tmp_path, "own")
    t = tavix_factory(settings={"FtpsCert": winpath(crt), "FtpsKey": winpath(key)})
    listing = curl("--cacert", str(crt), "--list-only", at(t, ""))
    assert listing.returncode == 0, listing.trace
    assert not (t.dir / "Tavix.crt").exists()


@pytest.mark.parametrize("case, words", [
    ("mismatched", "私钥与证书不配对"),
    ("garbage", "证书无法读取"),
    ("missing", "证书文件无法读取"),
])
def test_a_bad_own_pair_stops_the_start_with_an_error_in_words(tavix_factory, tmp_path, case, words):
    crt, _ = own_pair(tmp_path, "a")
    _, other_key = own_pair(tmp_path, "b")
    if case == "garbage":
        crt.write_text("not a certificate")
    if case == "missing":
        crt = tmp_path / "nowhere.crt"
    t = tavix_factory(settings={"AutoStartSrv": 0, "FtpsCert": winpath(crt), "FtpsKey": winpath(other_key)})
    t.ctl("cmd", t.pid, ID["IdStart"])
    assert message_box(t) == ("错误", "加密证书无法使用，原因见日志")
    log = t.log_text()
    assert "[错误] 加密证书无法使用：" in log and words in log, log
    assert "FTP 服务已启动" not in log
    with pytest.raises(OSError):
        socket.create_connection((HOST, t.port), timeout=2).close()


def test_ftps_resume_required_refuses_a_data_connection_that_does_not_resume(tavix_factory, tmp_path):
    t = tavix_factory(settings={"FtpsResume": 1})
    f = tls_client(t)
    with pytest.raises(ftplib.error_temp, match="^425"):
        f.nlst()
    f.quit()
    assert "已拒绝" in t.wait_log("数据连接未复用控制连接的 TLS 会话")
    # curl resumes, so it is served.
    r = curl("-k", "--list-only", at(t, ""))
    assert r.returncode == 0, r.trace


def test_abor_and_wrong_passwords_work_over_tls(tavix_factory):
    t = tavix_factory()
    (t.root / "big.bin").write_bytes(os.urandom(64 * 1024 * 1024))
    f = tls_client(t)
    f.voidcmd("TYPE I")
    conn = f.transfercmd("RETR big.bin")
    conn.recv(65536)
    # ABOR on the encrypted control connection, read between the transfer's chunks.
    f.sock.sendall(b"ABOR\r\n")
    replies = [f.getline(), f.getline()]
    conn.close()
    assert replies[0].startswith("426") and replies[1].startswith("226"), replies
    assert "[下载中断]" in t.wait_log("[下载中断]")
    f.quit()
    # The wrong-password pause and the end after the third apply to TLS sessions as to plain ones.
    g = ftplib.FTP_TLS(context=trusting(t), timeout=30)
    g.connect(HOST, t.port)
    g.auth()
    for _ in range(3):
        with pytest.raises(ftplib.error_perm, match="^530"):
            g.login(t.user, "wrong")
    with pytest.raises((EOFError, OSError, ftplib.Error)):
        g.login(t.user, t.password)
    assert t.wait_log("[登录失败]", count=3).count("[登录失败]") == 3
