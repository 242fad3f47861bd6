#!/usr/bin/env python3
"""Log benchmark: prints figures, asserts nothing. What a picture costs the log, and the window.

For each log detail level (LogDetail 0 完整, 1 精简) Tavix runs with its window shown and the camera
cycle of bench/ftp_client.c (a connection per picture: CWD into the dated folder, MKD level by
level, CWD, PASV, STOR, QUIT) uploads CAMERAS x EACH pictures. Printed per level: the log lines
and bytes per picture, the days of history the default cap (1024 MiB, live file included) holds
for a site of 16 cameras at one picture every 10 s, and the window thread's CPU per picture,
with the log view showing everything and (a build with the filter) with "只看错误和拒绝" and a
search chosen.

Usage: bench/log_bench.py [--build build] [--cameras 8] [--each 40] [--levels 0,1] [--views all,filtered]
                          [--repeat 3] [--keep]
Each figure is the best of --repeat runs (the machine is shared). A build of a version without
LogDetail runs its one level whatever --levels says, and its "filtered" view is skipped.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from ftp_bench import build_client, thread_cpu_seconds

REPO = pathlib.Path(__file__).resolve().parents[1]
CAP_BYTES = 1024 << 20
SITE_PICTURES_A_DAY = 16 * 8640  # 16 cameras, one picture every 10 s


def window_cpu(t):
    """CPU seconds of the window thread (each Tavix process's first thread)."""
    return sum(thread_cpu_seconds(pid, pid) for pid in t.linux_pids())


def run_level(args, client, display, level, work, view):
    from product import ID
    from tavix import Tavix
    t = Tavix(work / f"level{level}_{view}", display,
              settings={"LogDetail": level, "Watchdog": 0, "User": "admin", "Pass": "kelpo"})
    (t.root / "bench").mkdir(parents=True, exist_ok=True)
    t.start()
    try:
        if view == "filtered":
            items = t.ctl("items", t.pid, ID["IdLogFilter"], check=False)
            if "只看错误和拒绝" not in items:
                return None
            t.ctl("select", t.pid, ID["IdLogFilter"], 1)
            t.ctl("settext", t.pid, ID["IdLogSearch"], "550")
        time.sleep(1.0)
        before_bytes, before_lines = t.log_path.stat().st_size, len(t.log_lines())
        cpu0 = window_cpu(t)
        out = subprocess.run([str(client), "camera", "127.0.0.1", str(t.port), "admin", "kelpo", "/bench",
                              str(args.cameras), str(args.each), "150000"],
                             check=True, capture_output=True, text=True, timeout=900).stdout
        time.sleep(2.0)  # the window takes in the last lines
        cpu1 = window_cpu(t)
        pictures = args.cameras * args.each
        lines = len(t.log_lines()) - before_lines
        size = t.log_path.stat().st_size - before_bytes
        return {"pictures": pictures, "lines": lines / pictures, "bytes": size / pictures,
                "window_ms": (cpu1 - cpu0) / pictures * 1e3, "client": out.strip()}
    finally:
        t.close()
        t.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--cameras", type=int, default=8)
    ap.add_argument("--each", type=int, default=40)
    ap.add_argument("--levels", default="0,1")
    ap.add_argument("--views", default="all,filtered")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    os.environ["TAVIX_BUILD"] = str(pathlib.Path(args.build).resolve())
    os.environ.setdefault("WINEDEBUG", "-all")
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from tavix import Xvfb

    work = pathlib.Path(tempfile.mkdtemp(prefix="tavix_logbench_"))
    client = build_client(work / "ftp_client")
    xvfb = Xvfb()
    try:
        print(f"load {os.getloadavg()[0]:.1f}; build {args.build}; {args.cameras} cameras x {args.each} pictures")
        for level in (int(x) for x in args.levels.split(",")):
            for view in args.views.split(","):
                runs = [run_level(args, client, xvfb.display, level, work / f"run{i}", view) for i in range(args.repeat)]
                if None in runs:
                    continue
                r = min(runs, key=lambda x: x["window_ms"])
                days = CAP_BYTES / (r["bytes"] * SITE_PICTURES_A_DAY)
                print(f"LogDetail={level} view={view}: {r['lines']:.2f} lines and {r['bytes']:.0f} bytes per picture; "
                      f"the 1024 MiB cap holds {days:.1f} days of 16 cameras at 1 picture/10 s; "
                      f"window thread {r['window_ms']:.3f} ms per picture ({r['client']})", flush=True)
    finally:
        xvfb.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
