#!/usr/bin/env python3
"""Cleanup benchmark: prints figures, asserts nothing.

1. By age over 200,000 files in 2,000 folders, half of them old: files scanned and deleted
   per second by Tavix's own run, beside the same walk by probe_walkdelete.exe (same platform
   calls, no logging) under Wine and native `find -mtime -delete`, each on an identical tree.
2. By count, keeping 100,000 of 200,000 files: the run's time and the Wine process's peak
   memory above its idle size (VmRSS/VmHWM from /proc).
During both Tavix runs probe_window.exe sends WM_GETTEXT to the window every 20 ms; the
worst answer time is printed.

With --dated, only this instead: by age over FILES files in the cameras' dated folders
(CAMxx/year/month/day/hour, 16 cameras, one day 60 days old and one a day old, each folder
last written with its newest picture), so the run also removes the old day's folders. With
--before-exe, that Tavix.exe (e.g. a build of the previous commit) and the built one take
turns, each on a fresh tree, `--rounds` times each; the load average is printed beside each run.

Usage: TAVIX_BUILD=/path/to/build bench/cleanup_bench.py [--display :250] [--work DIR] [--files N] [--rounds N]
       [--dated [--before-exe PATH]]
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from tavix import BUILD, Tavix, copy_prefix, end_prefix, proc_status_kib as proc_kib, winpath, wine_env  # noqa: E402

DAY = 86400
FOLDERS = 2000


def make_tree(root, files, folders=FOLDERS, distinct=False):
    """Half the files 60 days old, half 1 day (or, with `distinct`, one second apart)."""
    if root.exists():
        shutil.rmtree(root)
    now = time.time()
    per = files // folders
    n = 0
    for d in range(folders):
        folder = root / f"d{d:04d}"
        folder.mkdir(parents=True)
        for i in range(per):
            p = folder / f"img{i:04d}.jpg"
            with open(p, "wb"):
                pass
            stamp = now - n - DAY if distinct else now - (60 * DAY if i % 2 == 0 else DAY)
            os.utime(p, (stamp, stamp))
            n += 1
    os.sync()  # no writeback of the new tree competes with the run that follows
    return n


def count_files(root):
    return sum(len(f) for _, _, f in os.walk(root))


def make_dated_tree(root, files, cameras=16):
    """Per camera 24 hourly folders of a day 60 days ago and 24 of a day a day ago."""
    if root.exists():
        shutil.rmtree(root)
    now = time.time()
    per = max(1, files // (cameras * 2 * 24))
    n = 0
    for cam in range(cameras):
        for days_ago in (60, 1):
            for hour in range(24):
                first = now - (days_ago + 1) * DAY + hour * 3600
                t = time.gmtime(first)
                folder = root / f"CAM{cam:02d}" / f"{t.tm_year}" / f"{t.tm_mon:02d}" / f"{t.tm_mday:02d}" / f"{t.tm_hour:02d}"
                folder.mkdir(parents=True, exist_ok=True)
                for i in range(per):
                    p = folder / f"{i:05d}.jpg"
                    with open(p, "wb"):
                        pass
                    os.utime(p, (first + i, first + i))
                    n += 1
    # Each folder as its newest content left it, deepest first.
    for folder, dirs, names in sorted(os.walk(root), key=lambda w: -w[0].count(os.sep)):
        if folder != str(root):
            newest = max(os.stat(os.path.join(folder, x)).st_mtime for x in dirs + names)
            os.utime(folder, (newest, newest))
    os.sync()
    return n


def count_folders(root):
    return sum(len(d) for _, d, _ in os.walk(root))



def wine_process(t):
    """The Linux pid of the Tavix process itself (not `timeout`), the one with the most memory."""
    best, best_rss = None, -1
    for pid in t.linux_pids():
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if os.path.basename(exe) in ("timeout", "python3"):
            continue
        rss = proc_kib(pid, "VmRSS")
        if rss > best_rss:
            best, best_rss = pid, rss
    return best


class LogWatch(threading.Thread):
    """Polls Tavix.log every 5 ms: when the run's first line and its end line appear, and
    the process's VmRSS throughout."""

    def __init__(self, t, lpid, offset):
        super().__init__(daemon=True)
        self.t, self.lpid, self.offset = t, lpid, offset
        self.first = self.end = None
        self.end_line = ""
        self.max_rss = 0
        self.stop = False

    def run(self):
        while not self.stop:
            text = self.t.log_text()[self.offset:]
            now = time.monotonic()
            if self.first is None and "[清图]" in text:
                self.first = now
            for needle in ("[清图] 完成", "[清图] 已取消"):
                if needle in text and self.end is None:
                    self.end = now
                    self.end_line = next(l for l in text.splitlines() if needle in l)
            self.max_rss = max(self.max_rss, proc_kib(self.lpid, "VmRSS"))
            if self.end is not None:
                return
            time.sleep(0.005)


def tavix_run(work, display, root, settings, label, exe="Tavix.exe", prefix=None):
    """Starts Tavix with AutoClean off, then switches it on and times the run it starts."""
    workdir = work / f"tavix_{label}"
    if workdir.exists():
        shutil.rmtree(workdir)
    base = {"AutoClean": 0, "AutoStartSrv": 0, "Watchdog": 0}
    base.update(settings)
    t = Tavix(workdir, display, root=root, settings=base, exe_source=exe, prefix=prefix)
    t.start(wait_serving=False)
    try:
        time.sleep(3)  # settle: idle size
        lpid = wine_process(t)
        idle_rss, idle_hwm = proc_kib(lpid, "VmRSS"), proc_kib(lpid, "VmHWM")
        idle = subprocess.run(
            ["timeout", "90", "wine", winpath(BUILD / "probe_window.exe"), str(t.pid), "20", "20"],
            env=wine_env(display, prefix), capture_output=True, text=True).stdout.strip()
        probe = subprocess.Popen(
            ["timeout", "900", "wine", winpath(BUILD / "probe_window.exe"), str(t.pid), "850", "20",
             winpath(t.log_path), "[清图] 完成"],
            env=wine_env(display, prefix), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        time.sleep(2)  # the probe's own Wine start
        watch = LogWatch(t, lpid, len(t.log_text()))
        watch.start()
        t.ctl("cmd", t.pid, 1013)  # the switch: on, one run
        watch.join(900)
        hwm = proc_kib(lpid, "VmHWM")
        latency = probe.communicate(timeout=120)[0].decode().strip()
        return {
            "seconds": (watch.end - watch.first) if watch.end and watch.first else float("nan"),
            "end_line": watch.end_line,
            "idle_rss": idle_rss, "idle_hwm": idle_hwm, "max_rss": watch.max_rss, "hwm": hwm,
            "latency": latency, "idle_latency": idle,
        }
    finally:
        t.close()
        t.kill()


def parse_summary(line):
    import re
    m = re.search(r"共扫描 (\d+) 个文件，(?:本次)?删除 (\d+) 个", line)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def dated_rows(args, work, root):
    """By age over dated folders, the built Tavix.exe and --before-exe taking turns."""
    exes = [("after", "Tavix.exe")]
    if args.before_exe:
        exes.insert(0, ("before", str(pathlib.Path(args.before_exe).resolve())))
    print(f"tree: {args.files} files in dated folders of 16 cameras, half 60 days old; by age, 30 days")
    times = {label: [] for label, _ in exes}
    # A prefix of its own: on the shared one, other Wine programs' windows and processes mix in.
    prefix = work / "prefix"
    if prefix.exists():
        shutil.rmtree(prefix)
    copy_prefix(prefix)
    try:
        for round_no in range(1, args.rounds + 1):
            for label, exe in exes:
                dated_round(args, work, root, prefix, label, exe, round_no, times)
    finally:
        end_prefix(prefix)
    for label, runs in times.items():
        print(f"{label:6} best {min(runs):7.2f} s  mean {sum(runs) / len(runs):7.2f} s")
    if "before" in times:
        print(f"  after / before, best: {min(times['after']) / min(times['before']):.3f}  "
              f"mean: {sum(times['after']) / sum(times['before']):.3f} (target at most 1.10)")


def dated_round(args, work, root, prefix, label, exe, round_no, times):
    files = make_dated_tree(root, args.files)
    folders = count_folders(root)
    load = os.getloadavg()[0]
    r = tavix_run(work, args.display, root, {"CleanMode": 0, "Retention": 30, "RetTime": 30}, label, exe,
                  prefix)
    scanned, deleted = parse_summary(r["end_line"])
    left = count_folders(root)
    times[label].append(r["seconds"])
    print(f"{label:6} #{round_no}: {r['seconds']:7.2f} s  files {files} scanned {scanned} deleted {deleted}  "
          f"folders {folders} -> {left}  load {load:.1f} -> {os.getloadavg()[0]:.1f}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--display", default=":250")
    ap.add_argument("--work", default="/tmp/tavix-cleanup-bench")
    ap.add_argument("--files", type=int, default=200000)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--dated", action="store_true", help="only the dated-folder row (see above)")
    ap.add_argument("--before-exe", help="with --dated: a Tavix.exe to take turns with")
    args = ap.parse_args()
    work = pathlib.Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    root = work / "root"

    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    try:
        if args.dated:
            dated_rows(args, work, root)
            return
        print(f"tree: {args.files} files in {FOLDERS} folders, half older than 30 days")
        began = time.monotonic()
        make_tree(root, args.files)
        print(f"  made natively in {time.monotonic() - began:.1f} s")

        # Tavix and the probe alternate, each on a fresh identical tree; the machine is shared,
        # so the best round of each is compared.
        best_tavix = best_probe = None
        for round_no in range(1, args.rounds + 1):
            if round_no > 1:
                make_tree(root, args.files)
            r = tavix_run(work, args.display, root, {"CleanMode": 0, "Retention": 30, "RetTime": 30}, "age")
            scanned, deleted = parse_summary(r["end_line"])
            print(f"Tavix by age #{round_no}:   {r['seconds']:7.2f} s  scanned {scanned}  deleted {deleted}  "
                  f"{scanned / r['seconds']:8.0f} scanned/s  {deleted / r['seconds']:8.0f} deleted/s")
            print(f"  window during the run:   {r['latency']}")
            print(f"  window idle, 20 s before: {r['idle_latency']}")
            if best_tavix is None or r["seconds"] < best_tavix[0]:
                best_tavix = (r["seconds"], scanned, deleted)

            make_tree(root, args.files)
            out = subprocess.run(["timeout", "900", "wine", winpath(BUILD / "probe_walkdelete.exe"), winpath(root),
                                  "30"], env=wine_env(), capture_output=True, text=True).stdout.split()
            p_scan, p_del, p_sec = int(out[1]), int(out[3]), float(out[5])
            print(f"probe under Wine #{round_no}: {p_sec:7.2f} s  scanned {p_scan}  deleted {p_del}  "
                  f"{p_scan / p_sec:8.0f} scanned/s  {p_del / p_sec:8.0f} deleted/s")
            if best_probe is None or p_sec < best_probe[0]:
                best_probe = (p_sec, p_scan, p_del)
        ratio = (best_tavix[1] / best_tavix[0]) / (best_probe[1] / best_probe[0])
        print(f"  best Tavix / best probe scan rate: {ratio:.2f} (target at least 0.80)")

        make_tree(root, args.files)
        before = count_files(root)
        began = time.monotonic()
        subprocess.run(["find", str(root), "-type", "f", "-mtime", "+30", "-delete"], check=True)
        f_sec = time.monotonic() - began
        f_del = before - count_files(root)
        print(f"native find:       {f_sec:7.2f} s  scanned {before}  deleted {f_del}  "
              f"{before / f_sec:8.0f} scanned/s  {f_del / f_sec:8.0f} deleted/s")

        keep = args.files // 2
        print(f"tree: {args.files} files, distinct times; by count keeping {keep}")
        make_tree(root, args.files, distinct=True)
        r = tavix_run(work, args.display, root, {"CleanMode": 1, "Retention": keep, "RetCount": keep}, "count")
        scanned, deleted = parse_summary(r["end_line"])
        grow_rss = (r["max_rss"] - r["idle_rss"]) / 1024
        grow_hwm = (r["hwm"] - r["idle_rss"]) / 1024
        print(f"Tavix by count:    {r['seconds']:7.2f} s  scanned {scanned}  deleted {deleted}  "
              f"left {count_files(root)}")
        print(f"  memory: idle VmRSS {r['idle_rss'] / 1024:.1f} MiB, peak VmRSS sampled {r['max_rss'] / 1024:.1f} MiB "
              f"(+{grow_rss:.1f}), VmHWM {r['hwm'] / 1024:.1f} MiB (+{grow_hwm:.1f} over idle; target at most +64)")
        print(f"  window during the run: {r['latency']}")
        print(f"  window idle, 20 s before: {r['idle_latency']}")
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
