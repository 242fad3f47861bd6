"""The shipped exe ends a vanished client's session within its keep-alive window (110 s)
under Wine, which does not pass the probe count on (the kernel then sends its own nine),
also while other clients fail at the same time: one vanishes mid-upload, one freezes
mid-upload (its kernel still answers, so only the stall limit would end that one).

One long test: it waits out the real window of the shipped Tavix.exe in a private network
namespace, where dropped packets make peers vanish without FIN or RST.
"""
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

from gui import wait_until
from test_unattended import netns  # noqa: F401  (the fixture)

WINDOW = 110  # 60 s idle + at most ten probes 5 s apart
LINUX_PROBES = 9  # what Linux sends when Wine does not pass the count on

CLIENT = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, sys.argv[1])
    from ftpclients import RawFtp
    port, mode = int(sys.argv[2]), sys.argv[3]
    ftp = RawFtp(port)
    ftp.login("admin", "kelpo")
    if mode == "idle":
        time.sleep(0.5)
        print(ftp.sock.getsockname()[1], flush=True)
    else:
        data = ftp.open_data()
        assert ftp.cmd("STOR " + mode + ".jpg").startswith("150")
        data.sendall(b"v" * 10000)
        time.sleep(0.5)  # every byte acknowledged: the server has nothing left to resend
        print(ftp.sock.getsockname()[1], data.getsockname()[1], flush=True)
    time.sleep(600)
""")


def test_vanished_sessions_end_within_the_shipped_keepalive_window(netns, tavix_factory, tmp_path):  # noqa: F811
    run, prefix = netns
    subprocess.run(run(["sysctl", "-q", "-w", f"net.ipv4.tcp_keepalive_probes={LINUX_PROBES}"]), check=True, timeout=30)
    t = tavix_factory(prefix=prefix, launcher=run([]), start=False)
    t.wait_serving = lambda timeout=30: None  # the harness knocks from outside the namespace
    t.start()
    script = tmp_path / "client.py"
    script.write_text(CLIENT)
    here = str(pathlib.Path(__file__).parent)

    def client(mode):
        return subprocess.Popen(run([sys.executable, str(script), here, str(t.port), mode]),
                                stdout=subprocess.PIPE, text=True)

    def serving():
        probe = f"import socket; print(socket.create_connection(('127.0.0.1', {t.port}), timeout=2).recv(64))"
        r = subprocess.run(run([sys.executable, "-c", probe]), capture_output=True, text=True, timeout=30)
        return "220" in r.stdout

    wait_until(serving, timeout=30, interval=0.3, what="Tavix serving inside the namespace")
    clients = {mode: client(mode) for mode in ("idle", "vanish", "freeze")}
    try:
        ports = {mode: p.stdout.readline().split() for mode, p in clients.items()}
        assert all(ports.values()), f"the clients did not get going: {ports}"
        os.kill(clients["freeze"].pid, signal.SIGSTOP)
        dropped_ports = ports["idle"] + ports["vanish"]
        subprocess.run(run(["iptables", "-A", "INPUT", "-p", "tcp", "-m", "multiport", "--ports",
                            ",".join(dropped_ports), "-j", "DROP"]), check=True, timeout=30)
        dropped = time.monotonic()
        ends = {}
        needles = {"idle": f"[断开] 127.0.0.1:{ports['idle'][0]} ", "upload": "[上传中断]"}
        while len(ends) < len(needles) and time.monotonic() - dropped < WINDOW + 60:
            log = t.log_text()
            for what, needle in needles.items():
                if what not in ends and needle in log:
                    ends[what] = time.monotonic() - dropped
            time.sleep(0.5)
        assert set(ends) == set(needles), f"still open {WINDOW + 60} s after the drop: {set(needles) - set(ends)}"
        assert max(ends.values()) < WINDOW + 2, f"ended after {ends} s, window {WINDOW} s"
        interrupted = [line for line in t.log_lines() if "[上传中断]" in line]
        assert any("vanish.jpg (10000 字节)" in line for line in interrupted), interrupted
    finally:
        for p in clients.values():
            try:
                os.kill(p.pid, signal.SIGCONT)
            except OSError:
                pass
            p.kill()
            p.wait(10)
        t.close()
