#!/usr/bin/env python3
"""Stop and close benchmark: prints figures, asserts nothing. Each round measures, from outside:

1. stop, no clients: ms from the Stop command to the Start button enabled again (tavixctl cmdtime);
2. stop, 32 uploads in flight: the window's longest answer to WM_NULL, probed every 10 ms through
   the stop (tavixctl probe), and how many uploads the log then names as cut by the stop;
3. close with 32 uploads, 4 downloads and a listing of 100,000 names in flight: seconds from the
   posted WM_CLOSE to the process's end, and its exit code.

Usage: /usr/bin/python3 bench/stop_bench.py [--rounds 3] [--exe OTHER/Tavix.exe]
(--exe runs another build's Tavix.exe with this build's tavixctl.exe, e.g. to compare a fix.)
"""
import argparse
import pathlib
import re
import shutil
import socket
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from ftpclients import RawFtp, wait_for  # noqa: E402
from product import ID  # noqa: E402
from tavix import Tavix, Xvfb  # noqa: E402

CHUNK = 64 * 1024
WM_CLOSE = 0x0010


def start(base, display, exe, name):
    t = Tavix(base / name, display)
    if exe:
        shutil.copy(exe, t.exe)
    return t.start()


def uploads(t, count):
    held = []
    for i in range(count):
        c = RawFtp(t.port)
        c.login(t.user, t.password)
        data = c.open_data()
        c.cmd("STOR cam%02d.jpg" % i)
        data.sendall(b"x" * CHUNK)
        held += [c.sock, data]
    wait_for(lambda: all((t.root / ("cam%02d.jpg" % i)).exists() for i in range(count)), 30)
    return held


def blocked_senders(t):
    (t.root / "many").mkdir()
    for i in range(100_000):
        (t.root / "many" / ("p%06d.jpg" % i)).touch()
    with open(t.root / "big.bin", "wb") as f:
        f.truncate(256 << 20)
    held = []
    for line in ["RETR big.bin"] * 4 + ["LIST many"]:
        c = RawFtp(t.port)
        c.login(t.user, t.password)
        data = c.open_data()
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.cmd(line)
        held += [c.sock, data]
    return held


def close_all(socks):
    for s in socks:
        s.close()


def one_round(base, display, exe, n):
    t = start(base, display, exe, f"idle{n}")
    idle_ms = float(t.ctl("cmdtime", t.pid, ID["IdStop"], ID["IdStart"]))
    t.close()

    t = start(base, display, exe, f"stop{n}")
    held = uploads(t, 32)
    probe = t.ctl("probe", t.pid, 5000, ID["IdStop"])
    close_all(held)
    longest = float(re.match(r"max ([\d.]+)", probe).group(1))
    cut = sum(1 for line in t.log_lines() if "[上传中断]" in line and line.endswith(" 服务已停止"))
    t.close()

    t = start(base, display, exe, f"close{n}")
    held = uploads(t, 32) + blocked_senders(t)
    t.ctl("post", t.pid, WM_CLOSE, 0, 0)
    posted = time.monotonic()
    try:
        code = t.proc.wait(60)
    except Exception:
        code = None
    took = time.monotonic() - posted
    close_all(held)
    t.close()
    print(f"round {n}: stop, no clients {idle_ms:7.1f} ms | stop, 32 uploads: longest answer {longest:7.1f} ms, "
          f"{cut} cut by the stop | close with transfers: {took:5.2f} s, exit code {code}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--exe", help="another build's Tavix.exe")
    args = ap.parse_args()
    x = Xvfb()
    base = pathlib.Path(tempfile.mkdtemp(prefix="stop_bench_"))
    try:
        for n in range(args.rounds):
            one_round(base, x.display, args.exe, n)
    finally:
        x.stop()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
