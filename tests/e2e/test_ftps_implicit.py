"""Implicit FTPS on the second port FtpsImplicitPort: TLS from the first byte, the greeting after the
handshake, data connections protected without PBSZ/PROT. Real clients (curl, lftp, Python) carry
pictures byte-exact; a plain client there ends in one handshake line; a port that cannot or must not
open leaves the main port serving; a stop closes both ports and ends an implicit upload in flight."""
import ftplib
import io
import os
import socket
import ssl

import pytest

from ftpclients import HOST, RawFtp, run, wait_for
from gui import ints, private_prefix, screens_dir, screenshot, wait_until
from product import ID
from tavix import free_port
from test_ftps import cert_fingerprint, curl, trusting
from test_ftps_window import overlaps
from test_address_limits import FROM_ADDRESS, PER_ADDRESS, connect_from, first_line
from test_stop import STOP_LINE, message


def opened_line(port):
    return f"[服务] 隐式加密端口 {port} 已打开"


class ImplicitFtp(ftplib.FTP_TLS):
    """Python's client on the implicit port: the socket is wrapped before the greeting is read, and
    data connections are wrapped from the start, as the port protects them without PROT P."""

    def connect(self, host, port, timeout=30, source_address=None):
        self.host, self.port, self.timeout, self.source_address = host, port, timeout, source_address
        raw = socket.create_connection((host, port), timeout, source_address=source_address)
        self.af = raw.family
        self.sock = self.context.wrap_socket(raw, server_hostname=host)
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        self._prot_p = True
        return self.welcome


def implicit_client(t, timeout=30, source="127.0.0.1"):
    f = ImplicitFtp(context=trusting(t), timeout=timeout, encoding="utf-8")
    f.connect(HOST, t.implicit_port, timeout, (source, 0))
    f.login(t.user, t.password)  # no AUTH: the socket already carries TLS
    return f


@pytest.fixture
def implicit_factory(tavix_factory):
    def make(ftps=1, **settings):
        port = free_port()
        t = tavix_factory(settings={"Ftps": ftps, "FtpsImplicitPort": port, **settings})
        t.implicit_port = port
        t.wait_log(opened_line(port))
        return t
    return make


def test_curl_uploads_and_downloads_byte_exact_with_the_exported_certificate(implicit_factory, tmp_path):
    t = implicit_factory()
    src = tmp_path / "shot.jpg"
    src.write_bytes(os.urandom(1_500_000))
    base = f"ftps://{t.user}:{t.password}@{HOST}:{t.implicit_port}/"
    # Full verification: the certificate is its own anchor and names 127.0.0.1.
    up = curl("--cacert", str(t.dir / "Tavix.crt"), "--ftp-create-dirs", "-T", str(src), base + "cam/shot.jpg")
    assert up.returncode == 0, up.trace
    assert (t.root / "cam" / "shot.jpg").read_bytes() == src.read_bytes()
    out = tmp_path / "back.jpg"
    down = curl("--cacert", str(t.dir / "Tavix.crt"), "-o", str(out), base + "cam/shot.jpg")
    assert down.returncode == 0, down.trace
    assert out.read_bytes() == src.read_bytes()
    assert "AUTH" not in up.trace  # implicit: TLS came first, nothing was asked for it
    log = t.wait_log("[上传]")
    assert f"[加密] 127.0.0.1:" in log and " 已建立（TLS_" in log, log
    assert "握手失败" not in log
    # The main port still speaks plain FTP beside it.
    with RawFtp(t.port) as c:
        assert c.greeting.startswith("220")


def test_python_under_required_transfers_without_pbsz_or_prot(implicit_factory):
    t = implicit_factory(ftps=2)
    data = os.urandom(700_000)
    f = implicit_client(t)
    f.storbinary("STOR p.jpg", io.BytesIO(data))
    assert f.nlst() == ["p.jpg"]
    got = bytearray()
    f.retrbinary("RETR p.jpg", got.extend)
    assert bytes(got) == data
    # The explicit commands are still answered; AUTH as on a connection already protected.
    with pytest.raises(ftplib.error_perm, match="^503"):
        f.sendcmd("AUTH TLS")
    assert f.sendcmd("PBSZ 0") == "200 PBSZ=0"
    assert f.sendcmd("PROT P").startswith("200 ")
    with pytest.raises(ftplib.error_perm, match="^534"):
        f.sendcmd("PROT C")  # 必须 keeps data encrypted here too
    f.quit()
    assert (t.root / "p.jpg").read_bytes() == data
    log = t.wait_log("[上传]")
    assert "客户端须开启 TLS" not in log and "[登录成功]" in log, log  # the login and transfers were never refused


def test_lftp_over_ftps_url_with_the_fingerprint_pinned(implicit_factory, tmp_path):
    t = implicit_factory()
    src = tmp_path / "clip.bin"
    src.write_bytes(os.urandom(900_000))
    fp = cert_fingerprint(t.dir / "Tavix.crt", "sha1")
    script = ("set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; set xfer:clobber on; "
              "set ftp:ssl-protect-data true; set ssl:verify-certificate yes; "
              f"set ssl:verify-certificate/{fp} no; "
              f"open -u {t.user},{t.password} ftps://{HOST}:{t.implicit_port}; "
              f"put {src} -o clip.bin; get clip.bin -o got.bin; cls")
    r = run(["lftp", "-c", script], cwd=tmp_path)
    out = (r.stdout + r.stderr).decode("utf-8", "replace")
    assert r.returncode == 0, out
    assert "clip.bin" in out
    assert (t.root / "clip.bin").read_bytes() == src.read_bytes()
    assert (tmp_path / "got.bin").read_bytes() == src.read_bytes()


@pytest.mark.parametrize("payload, words", [
    (b"USER admin\r\n", "客户端发来的不是 TLS 握手"),
    (b"", "握手超时"),
], ids=["plain-ftp-client", "silent-client"])
def test_a_plain_client_on_the_implicit_port_ends_in_one_handshake_line(implicit_factory, payload, words):
    t = implicit_factory(LoginTimeout=3)
    s = socket.create_connection((HOST, t.implicit_port), timeout=30)
    s.sendall(payload)
    back = b""
    try:
        while chunk := s.recv(4096):
            back += chunk
    except (ConnectionResetError, TimeoutError):
        pass
    s.close()
    assert not back.startswith(b"220")  # no greeting in the clear
    log = t.wait_log(words)
    lines = [line for line in log.splitlines() if "握手失败" in line]
    assert len(lines) == 1 and words in lines[0], log
    f = implicit_client(t)  # and the port keeps serving
    f.storbinary("STOR after.bin", io.BytesIO(b"still here"))
    f.quit()
    assert (t.root / "after.bin").read_bytes() == b"still here"


def test_the_per_address_cap_counts_both_ports(implicit_factory):
    t = implicit_factory()
    held = []
    try:
        for _ in range(PER_ADDRESS):
            held.append(connect_from("127.0.0.1", t.port))
            assert first_line(held[-1]).startswith("220")
        # The cap is the address's, whichever port: refused before any TLS, in the clear.
        s = connect_from("127.0.0.1", t.implicit_port)
        assert first_line(s) == FROM_ADDRESS
        s.close()
        f = implicit_client(t, source="127.0.0.2")  # another address is served
        assert f.nlst() == []
        f.quit()
    finally:
        for s in held:
            s.close()
    assert "同一地址的连接数已达上限 64，拒绝 127.0.0.1:" in t.log_text()


@pytest.mark.parametrize("case", ["off", "out-of-range", "same-as-port", "busy", "unset"])
def test_a_port_that_must_not_or_cannot_open_leaves_the_main_port_serving(tavix_factory, case):
    port = free_port()
    holder = None
    settings = {"FtpsImplicitPort": port}
    if case == "off":
        settings["Ftps"] = 0
        want = f"[服务] 加密设为关闭，隐式加密端口 {port} 未打开"
    elif case == "out-of-range":
        settings["FtpsImplicitPort"] = 70000
        want = "[错误] Tavix.ini 中 FtpsImplicitPort=70000 无效"
    elif case == "same-as-port":
        settings["Port"] = settings["FtpsImplicitPort"] = port
        want = f"[错误] Tavix.ini 中 FtpsImplicitPort={port} 与 FTP 端口相同"
    elif case == "busy":
        holder = socket.socket()
        holder.bind(("0.0.0.0", port))
        holder.listen()
        want = f"[错误] 隐式加密端口 {port} 无法打开"
    else:
        del settings["FtpsImplicitPort"]
        want = None
    try:
        t = tavix_factory(settings=settings)
        with RawFtp(t.port) as c:
            assert c.greeting.startswith("220")
            c.login(t.user, t.password)
        log = t.wait_log("[登录成功]")
        told = [line for line in log.splitlines() if "隐式" in line]
        assert told == [] if want is None else len(told) == 1 and want in told[0], log
        if case in ("off", "out-of-range"):
            with pytest.raises(OSError):
                socket.create_connection((HOST, port), timeout=2).close()
    finally:
        if holder:
            holder.close()


def test_a_stop_with_an_implicit_upload_in_flight_closes_both_ports(implicit_factory):
    t = implicit_factory()
    f = implicit_client(t)
    f.voidcmd("TYPE I")
    conn, _ = f.ntransfercmd("STOR cam.jpg")
    conn.sendall(b"x" * 65536)
    assert wait_for(lambda: (t.root / "cam.jpg").exists() and (t.root / "cam.jpg").stat().st_size == 65536, 30)
    took = float(t.ctl("cmdtime", t.pid, ID["IdStop"], ID["IdStart"]))
    print(f"\nstop with an implicit upload in flight: {took:.1f} ms")
    # Below the accept thread's 2 s wait: both accept threads were woken, not waited out.
    assert took < 1900
    log = t.wait_log(STOP_LINE)
    lines = [message(line) for line in log.splitlines()]
    stop_at = lines.index(STOP_LINE)
    cut = [i for i, line in enumerate(lines) if line.startswith("[上传中断]") and "cam.jpg" in line]
    assert len(cut) == 1 and cut[0] < stop_at and lines[cut[0]].endswith("服务已停止"), lines[-12:]
    assert not [line for line in lines if line.startswith("[错误]")]
    for c in (conn, f.sock):
        try:
            c.close()
        except (OSError, ssl.SSLError):
            pass
    for port in (t.port, t.implicit_port):
        with pytest.raises(OSError):
            socket.create_connection((HOST, port), timeout=2).close()


@pytest.mark.parametrize("dpi", [96, 144])
def test_the_ftps_corner_names_the_open_implicit_port(tavix_factory, tmp_path_factory, tmp_path, dpi):
    port = free_port()
    t = tavix_factory(settings={"FtpsImplicitPort": port}, prefix=private_prefix(tmp_path_factory, dpi))
    t.wait_log(opened_line(port))
    t.ctl("clientsize", t.pid, "1", "1")  # the window's least size
    shown = wait_until(lambda: t.text(ID["IdFtpsImplicit"]), what="the implicit port shown")
    assert shown == f"隐式端口 {port}"
    _, _, cw, _ = ints(t.ctl("winrect", t.pid))
    box = tuple(ints(t.ctl("rect", t.pid, ID["IdFtpsImplicit"])))
    assert box[0] + box[2] <= cw, (box, cw)
    for neighbour in ("IdFtpsMode", "IdFtpsPrints", "IdFacts"):
        assert not overlaps(box, tuple(ints(t.ctl("rect", t.pid, ID[neighbour])))), neighbour
    screenshot(t, screens_dir(tmp_path) / f"ftps-implicit-{dpi}.png")
    t.ctl("cmd", t.pid, ID["IdStop"])
    t.wait_log(STOP_LINE)
    assert wait_until(lambda: t.text(ID["IdFtpsImplicit"]) == "", what="the port gone with the stop")
