"""Cameras behind a router: PasvPorts keeps passive listeners inside a range the router
forwards, PasvAddress is the public address PASV announces (EPSV carries no address).
A bad value stops the start with a message box and a log line; an exhausted range
answers 425 and is logged."""
import pathlib
import re
import socket
import subprocess
import sys

import pytest

from ftpclients import RawFtp
from gui import wait_until
from product import ID
from tavix import free_port
from test_server import message_box
from test_unattended import netns  # noqa: F401  (the fixture)

PUBLIC = "203.0.113.7"
CANT_PASV = "425 Can't open passive connection."


def two_free_ports():
    """A free port whose next port is free too."""
    for _ in range(100):
        p = free_port()
        with socket.socket() as a:
            try:
                a.bind(("0.0.0.0", p + 1))
                return p
            except OSError:
                continue
    raise RuntimeError("no two free ports in a row")


def passive_port(reply):
    m = re.match(r"^227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)$", reply)
    assert m, reply
    n = [int(x) for x in m.groups()]
    return ".".join(map(str, n[:4])), n[4] * 256 + n[5]


def test_passive_listeners_stay_in_the_range_and_an_exhausted_range_gets_425(tavix_factory):
    first = two_free_ports()
    t = tavix_factory(settings={"PasvPorts": f"{first}-{first + 1}"})
    with RawFtp(t.port) as a, RawFtp(t.port) as b, RawFtp(t.port) as c:
        for x in (a, b, c):
            x.login(t.user, t.password)
        host, pa = passive_port(a.cmd("PASV"))
        assert host == "127.0.0.1"  # no PasvAddress: the address the client reached
        epsv = b.cmd("EPSV")
        pb = int(re.match(r"^229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)$", epsv).group(1))
        assert {pa, pb} == {first, first + 1}
        assert c.cmd("PASV") == CANT_PASV
        assert f"[错误] 被动端口 {first}-{first + 1} 已全部占用" in t.wait_log("已全部占用")
        # A port in use serves its transfer; one given back is taken by the next PASV.
        assert a.stor("in-range.jpg", b"jpeg") == ["150 Opening data connection.", "226 Transfer complete."]
        assert c.cmd("PASV") == CANT_PASV
        b.cmd("PORT 127,0,0,1,0,1")  # PORT closes b's listener
        assert passive_port(c.cmd("PASV"))[1] == pb
    assert (t.root / "in-range.jpg").read_bytes() == b"jpeg"


@pytest.mark.parametrize("key,value,text", [
    ("PasvPorts", "50100-50000", "Tavix.ini 中的 PasvPorts 无效，应为端口范围，如 50000-50100"),
    ("PasvPorts", "5万", "Tavix.ini 中的 PasvPorts 无效，应为端口范围，如 50000-50100"),
    ("PasvAddress", "203.0.113", "Tavix.ini 中的 PasvAddress 无效，应为 IPv4 地址，如 203.0.113.7"),
])
def test_bad_passive_setting_stops_the_start_with_a_message(tavix_factory, key, value, text):
    t = tavix_factory(settings={"AutoStartSrv": 0, key: value})
    t.ctl("cmd", t.pid, ID["IdStart"])
    assert message_box(t) == ("错误", text)
    assert f"[错误] Tavix.ini 中 {key}={value} 无效" in t.log_text()
    assert "FTP 服务已启动" not in t.log_text()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", t.port), timeout=2).close()


NAT_CLIENT = """
import re, socket, sys
sys.path.insert(0, sys.argv[1])
from ftpclients import RawFtp
port = int(sys.argv[2])
ftp = RawFtp(port)
ftp.login("admin", "kelpo")
pasv = ftp.cmd("PASV")
print(pasv, flush=True)
n = [int(x) for x in re.search(r"\\((.*)\\)", pasv).group(1).split(",")]
data = socket.socket()
data.settimeout(20)
data.bind(("127.0.0.1", 0))  # the server takes data connections from the control connection's peer only
data.connect((".".join(map(str, n[:4])), n[4] * 256 + n[5]))
print(ftp.cmd("STOR nat.jpg"), flush=True)
data.sendall(b"behind the router")
data.close()
print(ftp.reply(), flush=True)
print(ftp.cmd("EPSV"), flush=True)
"""


def test_pasv_announces_the_public_address_and_the_client_reaches_it(netns, tavix_factory, tmp_path):  # noqa: F811
    """In a private namespace the announced address exists and the passive range is reachable
    only through it, as behind a router that forwards the range."""
    run, prefix = netns
    first = two_free_ports()
    subprocess.run(run(["ip", "addr", "add", f"{PUBLIC}/32", "dev", "lo"]), check=True, timeout=30)
    subprocess.run(run(["iptables", "-A", "INPUT", "-d", "127.0.0.1", "-p", "tcp", "--dport", f"{first}:{first + 1}",
                        "-j", "DROP"]), check=True, timeout=30)
    t = tavix_factory(prefix=prefix, launcher=run([]), start=False,
                      settings={"PasvPorts": f"{first}-{first + 1}", "PasvAddress": PUBLIC})
    t.wait_serving = lambda timeout=30: None  # the harness knocks from outside the namespace
    t.start()

    def serving():
        probe = f"import socket; print(socket.create_connection(('127.0.0.1', {t.port}), timeout=2).recv(64))"
        r = subprocess.run(run([sys.executable, "-c", probe]), capture_output=True, text=True, timeout=30)
        return "220" in r.stdout

    wait_until(serving, timeout=30, interval=0.3, what="Tavix serving inside the namespace")
    script = tmp_path / "nat_client.py"
    script.write_text(NAT_CLIENT)
    here = str(pathlib.Path(__file__).parent)
    r = subprocess.run(run([sys.executable, str(script), here, str(t.port)]), capture_output=True, text=True,
                       timeout=90)
    out = r.stdout.splitlines()
    assert len(out) == 4, r.stdout + r.stderr
    host, port = passive_port(out[0])
    assert host == PUBLIC and first <= port <= first + 1
    assert out[1:3] == ["150 Opening data connection.", "226 Transfer complete."]
    epsv_port = int(re.match(r"^229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)$", out[3]).group(1))
    assert first <= epsv_port <= first + 1
    assert (t.root / "nat.jpg").read_bytes() == b"behind the router"
    log = t.log_text()
    assert f"[服务] 被动模式端口 {first}-{first + 1}" in log and f"[服务] PASV 通告地址 {PUBLIC}" in log
