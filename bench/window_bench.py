#!/usr/bin/env python3
"""Window benchmark: prints figures, asserts nothing. Tavix runs with its window shown and the guard on.

1. Lines a second into the visible log list: CLIENTS connections pipeline NOOPS NOOPs each at
   once, then one more sends a marker command. probe_window.exe (listtail) watches the list's
   last line; the row prints the lines logged, how fast the clients got their answers (the
   producers' rate) and how fast the list took the lines in (until the marker was its last line).
2. CAMERAS simulated cameras upload for SECONDS (tests/e2e/cameras.py). Meanwhile probe_window.exe
   reads the heartbeat every 10 ms (the longest time Beat stood still) and sends WM_GETTEXT to the
   window every 20 ms (the slowest answer); the row also prints uploads, failures and restarts.

Usage: TAVIX_BUILD=/path/to/build bench/window_bench.py [--clients 8] [--noops 2000] [--cameras 30]
       [--seconds 120] [--quick] [--keep]
"""
import argparse
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from cameras import CameraRun  # noqa: E402
from tavix import BUILD, Tavix, Xvfb, winpath, wine_env  # noqa: E402

MARKER = "TAVIXBENCHEND"


def probe(display, *args, timeout=900):
    return subprocess.Popen(["timeout", str(timeout), "wine", winpath(BUILD / "probe_window.exe")] + [str(a) for a in args],
                            env=wine_env(display), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def noop_client(port, user, password, noops, done):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        f = s.makefile("rb")
        f.readline()
        for line in (f"USER {user}", f"PASS {password}"):
            s.sendall(line.encode() + b"\r\n")
            f.readline()
        s.sendall(b"NOOP\r\n" * noops)
        for _ in range(noops):
            f.readline()
        s.sendall(b"QUIT\r\n")
        f.readline()
    done.append(time.time())


def list_rate(t, display, clients, noops):
    lines_before = len(t.log_lines())
    watcher = probe(display, "listtail", t.pid, 300, MARKER)
    assert watcher.stdout.readline().strip() == "ready"
    started = time.time()
    done = []
    threads = [threading.Thread(target=noop_client, args=(t.port, t.user, t.password, noops, done))
               for _ in range(clients)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(300)
    answered = max(done) - started if len(done) == clients else float("nan")
    # The marker's connection stays open until the probe is done, so its line stays the last one.
    with socket.create_connection(("127.0.0.1", t.port), timeout=60) as s:
        s.recv(256)
        s.sendall(f"SITE {MARKER}\r\n".encode())
        s.recv(256)
        caught = watcher.communicate(timeout=320)[0].split()
    caught_ms = float(caught[-1]) if caught else -1
    lines = len(t.log_lines()) - lines_before
    print(f"list intake: {lines} lines from {clients} clients; answered in {answered:.1f} s "
          f"({lines / answered:.0f} lines/s made); list caught up in {caught_ms / 1000:.1f} s "
          f"({lines / (caught_ms / 1000):.0f} lines/s into the visible list)" if caught_ms > 0 else
          f"list intake: {lines} lines; the list did not catch up (its window went away, or 300 s passed)")


def camera_run(t, display, cameras, seconds):
    program = t.pid
    beats = probe(display, "heartbeat", t.pid, seconds)
    answers = probe(display, t.pid, seconds, 20)
    time.sleep(2)  # the probes' own Wine starts
    run = CameraRun(t.port, t.user, t.password, cameras=cameras, seconds=seconds).start()
    stuck = run.join(grace=90)
    beat_line = beats.communicate(timeout=seconds + 120)[0].strip()
    answer_line = answers.communicate(timeout=seconds + 120)[0].strip()
    restarts = t.log_text().count("Tavix 已启动") - 1
    pids = [p for p in t.windows_pids()]
    print(f"{cameras} cameras, {seconds} s: {len(run.uploads)} uploads, {len(run.failures)} failed, "
          f"{len(stuck)} stuck, {restarts} restarts (program {program} {'alive' if program in pids else 'gone'})")
    print(f"  heartbeat: {beat_line}")
    print(f"  main thread answers (WM_GETTEXT every 20 ms): {answer_line}")
    if run.failures:
        print(f"  first failures: {run.failures[:3]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--noops", type=int, default=2000)
    ap.add_argument("--cameras", type=int, default=30)
    ap.add_argument("--seconds", type=int, default=120)
    ap.add_argument("--quick", action="store_true", help="30 s camera run")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs, uploads)")
    args = ap.parse_args()
    if args.quick:
        args.seconds = 30
    os.environ.setdefault("WINEDEBUG", "-all")
    x = Xvfb()
    work = pathlib.Path(tempfile.mkdtemp(prefix="tavix-window-bench-"))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cpus; display {x.display}")
    try:
        for row in ("list", "cameras"):
            t = Tavix(work / row, x.display, settings={"AutoStartSrv": 1, "Watchdog": 1})
            t.start()
            try:
                time.sleep(2)
                if row == "list":
                    list_rate(t, x.display, args.clients, args.noops)
                else:
                    camera_run(t, x.display, args.cameras, args.seconds)
            finally:
                # The close raises Stop, so the watchdog lets the program go.
                t.close()
                t.kill()
    finally:
        x.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
