"""Running unattended: the listener survives a descriptor flood, a vanished or stalled
client lets go of its upload, and an upload that did not end in 226 is logged as aborted.

The flood needs a wineserver with a low descriptor limit, and the vanished client a
private network namespace whose wineserver owns the sockets; each takes a copy of the
shared prefix with a server of its own. Keep-alive and stall limits are the ones of
TavixShortTimers.exe, the test build that counts them in seconds.
"""
import os
import pathlib
import socket
import subprocess
import sys
import textwrap
import time

import pytest

from ftpclients import RawFtp
from gui import wait_until
from tavix import BUILD, copy_prefix, stop_wineserver, wine_env

OPENED = "150 Opening data connection."
DONE = "226 Transfer complete."
ABORTED = "426 Connection closed; transfer aborted."
STATUS = 1018
SHORT_TIMERS = "TavixShortTimers.exe"
FD_LIMIT = 400
FLOOD = 600
FLOOD_ROUNDS = 6


def upload_lines(log):
    return [line for line in log.splitlines() if "[上传" in line]


@pytest.fixture
def short_timers(tavix_factory):
    if not (BUILD / SHORT_TIMERS).exists():
        pytest.fail(f"{SHORT_TIMERS} is missing from {BUILD}")
    return tavix_factory(exe_source=SHORT_TIMERS)


# --- a transfer that stops moving is aborted; a failed upload is logged as failed ---

def test_stalled_upload_is_aborted_and_logged_as_aborted(short_timers):
    """A client that stays connected but stops sending: 426 after the stall limit, the
    file is released at once, and only "[上传中断]" is logged."""
    t = short_timers
    with RawFtp(t.port) as ftp:
        ftp.login(t.user, t.password)
        data = ftp.open_data()
        assert ftp.cmd("STOR stall.jpg") == OPENED
        data.sendall(b"x" * 5000)
        assert ftp.reply() == ABORTED
        data.close()
        log = t.wait_log("[上传中断]")
        assert any("stall.jpg (5000 字节)" in line for line in upload_lines(log)), log
        assert not any("[上传]" in line for line in upload_lines(log)), log
        # The name is free again for the same client.
        assert ftp.stor("stall.jpg", b"fresh") == [OPENED, DONE]
    assert (t.root / "stall.jpg").read_bytes() == b"fresh"
    assert any("[上传] " in line and "stall.jpg (5 字节)" in line for line in upload_lines(t.wait_log("[上传]")))


def test_stalled_download_is_aborted(short_timers):
    """A client that opens the data connection and never reads: once the socket buffers
    are full nothing moves, and the server gives up with 426."""
    t = short_timers
    (t.root / "big.bin").write_bytes(os.urandom(32 * 1024 * 1024))
    with RawFtp(t.port) as ftp:
        ftp.login(t.user, t.password)
        data = ftp.open_data()
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        assert ftp.cmd("RETR big.bin") == OPENED
        ftp.sock.settimeout(60)
        assert ftp.reply() == ABORTED
        data.close()
        assert ftp.cmd("NOOP") == "200 OK"
    t.wait_log("[下载中断]")


# --- the listener outlives a descriptor flood ----------------------------------------

@pytest.fixture
def low_fd_prefix(tmp_path, display):
    prefix = copy_prefix(tmp_path / "prefix")
    server = subprocess.Popen(["bash", "-c", f"ulimit -n {FD_LIMIT}; exec wineserver -f -p"],
                              env=wine_env(display, prefix), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    yield prefix
    stop_wineserver(server, prefix)


def flood(port, count):
    """Opens `count` connections at once from several addresses (one may hold only 64),
    holds them a moment, closes them all."""
    held = []
    try:
        for i in range(count):
            try:
                held.append(socket.create_connection(("127.0.0.1", port), timeout=5,
                                                     source_address=(f"127.0.0.{10 + i // 60}", 0)))
            except OSError:
                break
        time.sleep(1)
    finally:
        for s in held:
            s.close()


def greeted_within(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
                s.settimeout(max(0.5, deadline - time.monotonic()))
                if s.recv(64).startswith(b"220"):
                    return True
        except OSError:
            time.sleep(0.1)
    return False


def test_listener_serves_again_after_a_descriptor_flood(low_fd_prefix, tavix_factory):
    t = tavix_factory(prefix=low_fd_prefix)
    # Which runs out first, an accept or a thread start, is a race: several floods
    # give the accept its chances to fail.
    for round in range(FLOOD_ROUNDS):
        flood(t.port, FLOOD)
        # Room for a loaded machine, where the flood's own sessions are still ending.
        assert greeted_within(t.port, 20), f"no greeting within 20 s after flood {round + 1}"
    assert t.text(STATUS) == f"● 运行中 · 端口 {t.port}"
    with RawFtp(t.port) as ftp:
        ftp.login(t.user, t.password)
        assert ftp.stor("after-flood.jpg", b"jpeg") == [OPENED, DONE]
    # A repeating failure is logged at most once a second, not once per refused camera.
    assert t.log_text().count("[错误] 接受连接失败") <= 10 * FLOOD_ROUNDS


# --- a vanished client's session ends and its file is released -----------------------

CLIENT = textwrap.dedent("""
    import socket, sys, time
    sys.path.insert(0, sys.argv[1])
    from ftpclients import RawFtp
    port, name, mode = int(sys.argv[2]), sys.argv[3], sys.argv[4]
    ftp = RawFtp(port)
    ftp.login("admin", "kelpo")
    if mode == "upload-then-vanish":
        data = ftp.open_data()
        assert ftp.cmd("STOR " + name).startswith("150")
        data.sendall(b"v" * 10000)
        time.sleep(0.5)  # every reply acknowledged: the server has nothing left to resend
        print(ftp.sock.getsockname()[1], data.getsockname()[1], flush=True)
        time.sleep(600)
    elif mode == "idle-then-vanish":
        time.sleep(0.5)
        print(ftp.sock.getsockname()[1], flush=True)
        time.sleep(600)
    elif mode == "idle-alive":
        time.sleep(10)  # twice the keep-alive window, answering its probes
        print(ftp.cmd("NOOP"), flush=True)
    else:
        print(" | ".join(ftp.stor(name, b"second upload")), flush=True)
        print(ftp.cmd("QUIT"), flush=True)
""")


@pytest.fixture
def netns(tmp_path, display):
    """(run, prefix): `run(argv)` gives the argv that runs inside a private network namespace,
    whose wineserver (the owner of every socket) runs in it too."""
    holder = subprocess.Popen(["unshare", "-n", "sleep", "900"])
    time.sleep(0.3)

    def run(argv):
        return ["nsenter", "-t", str(holder.pid), "-n"] + list(argv)

    try:
        subprocess.run(run(["ip", "link", "set", "lo", "up"]), check=True, timeout=30)
        # What Wine cannot pass on from the program, set as Windows behaves: the probe
        # count the program asks for, and Windows' five retransmissions of unanswered
        # data (Linux would retry for about 15 minutes).
        subprocess.run(run(["sysctl", "-q", "-w", "net.ipv4.tcp_keepalive_probes=3", "net.ipv4.tcp_retries2=5"]),
                       check=True, timeout=30)
        prefix = copy_prefix(tmp_path / "prefix")
        server = subprocess.Popen(run(["wineserver", "-f", "-p"]), env=wine_env(display, prefix),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    except Exception:
        holder.kill()
        raise
    yield run, prefix
    stop_wineserver(server, prefix)
    holder.kill()
    holder.wait(10)


def test_vanished_clients_sessions_end_and_the_name_uploads_again(netns, tavix_factory, tmp_path):
    """One camera vanishes (no FIN, no RST) in the middle of a STOR, another while idle
    at the prompt: the upload is aborted by keep-alive well before the stall limit, both
    sessions end, and the same name takes a new upload. A live client idle all the while
    keeps its session."""
    run, prefix = netns
    t = tavix_factory(prefix=prefix, exe_source=SHORT_TIMERS, launcher=run([]), start=False)
    t.wait_serving = lambda timeout=30: None  # the harness knocks from outside the namespace
    t.start()
    script = tmp_path / "client.py"
    script.write_text(CLIENT)
    here = str(pathlib.Path(__file__).parent)

    def client(name, mode):
        return run([sys.executable, str(script), here, str(t.port), name, mode])

    def serving():
        probe = f"import socket; print(socket.create_connection(('127.0.0.1', {t.port}), timeout=2).recv(64))"
        r = subprocess.run(run([sys.executable, "-c", probe]), capture_output=True, text=True, timeout=30)
        return "220" in r.stdout

    wait_until(serving, timeout=30, interval=0.3, what="Tavix serving inside the namespace")
    uploader = subprocess.Popen(client("cam.jpg", "upload-then-vanish"), stdout=subprocess.PIPE, text=True)
    idler = subprocess.Popen(client("-", "idle-then-vanish"), stdout=subprocess.PIPE, text=True)
    alive = subprocess.Popen(client("-", "idle-alive"), stdout=subprocess.PIPE, text=True)
    try:
        upload_ports = uploader.stdout.readline().split()
        idle_ports = idler.stdout.readline().split()
        assert len(upload_ports) == 2 and len(idle_ports) == 1, "the clients did not get going"
        t.wait_log("STOR cam.jpg")
        # From here on nothing passes between these clients and the server, either way.
        subprocess.run(run(["iptables", "-A", "INPUT", "-p", "tcp", "-m", "multiport", "--ports",
                            ",".join(upload_ports + idle_ports), "-j", "DROP"]), check=True, timeout=30)
        dropped = time.monotonic()
        for p in (uploader, idler):
            p.kill()
            p.wait(10)

        # Keep-alive (2 s idle, 3 probes a second apart) ends both, well before the 15 s stall limit.
        t.wait_log("[上传中断]", timeout=30)
        t.wait_log(f"[断开] 127.0.0.1:{idle_ports[0]} ", timeout=30)
        # Below the 15 s stall limit is all that tells keep-alive from the stall check.
        assert time.monotonic() - dropped < 14.5
        second = subprocess.run(client("cam.jpg", "again"), capture_output=True, text=True, timeout=60)
        assert second.stdout.splitlines()[:1] == [f"{OPENED} | {DONE}"], second.stdout + second.stderr
        assert (t.root / "cam.jpg").read_bytes() == b"second upload"

        # Its 426 reply finds no one either: the session ends once its resends give up.
        log = t.wait_log(f"[断开] 127.0.0.1:{upload_ports[0]} ", timeout=60)
        lines = upload_lines(log)
        assert any("[上传中断]" in line and "cam.jpg (10000 字节)" in line for line in lines), log
        assert not any("[上传]" in line and "(10000 字节)" in line for line in lines), log
        assert alive.communicate(timeout=60)[0].strip() == "200 OK"
    finally:
        for p in (uploader, idler, alive):
            if p.poll() is None:
                p.kill()
                p.wait(10)
        t.close()
