#!/usr/bin/env python3
"""Soak: many cameras for a long time, a count cleanup every minute, cameras that vanish.

Prints figures; exits 0 whatever they show. Not part of the test command.

30 simulated cameras (threads) each loop: connect, log in, MKD a dated tree level by level,
CWD into it, PASV, STOR a JPEG, QUIT. Each camera cycles over a few dozen names, so files
are overwritten again and again. One camera in ten vanishes in the middle of every few of
its uploads: its packets are dropped both ways (no FIN, no RST reaches the server) and it
comes back from a new address, like a camera that lost power and rebooted. Every minute
the cleanup switch is turned on for one count cleanup and off again once the run has ended
(the window acts on the switch behind the log lines it is sent, so a late run pushes the
next one back; each run's line shows the window's delay).
The root holds --seed-files files dated a day ahead (a camera with a wrong clock), and the
cleanup keeps those plus the --keep newest uploads: every run walks them all, which takes
a while, and deletes the oldest uploaded files, which the cameras keep overwriting.

Figures:
- uploads answered 226, and other replies;
- files lost after a 226: answered 226 while a cleanup ran and gone when the run ended
  (a file just written is among the --keep newest uploads, so no run may delete it;
  must be 0);
- sessions left over after the keep-alive window (the log's current connection count once
  every camera has stopped and the window has passed; must be 0), and how many vanished
  sessions logged their disconnect;
- the service's state at the end (status text, a fresh client's greeting and upload);
- the exe's resident memory at the start and the end.

Everything runs in a private network namespace (the script re-runs itself under
`unshare -n`, as root), with a copy of the Wine prefix whose wineserver runs in that
namespace too: the server owns every socket. The namespace takes Windows' TCP habits
that Wine cannot pass on: the keep-alive probe count Tavix asks for (5) and five
retransmissions of unanswered data.

Usage: bench/soak.py [--minutes 10] [--cameras 30] [--keep 1000] [--seed-files 40000]
                     [--settle 180] [--work /tmp/tavix-soak] [--build build]
"""
import argparse
import os
import pathlib
import random
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

import control

REPO = pathlib.Path(__file__).resolve().parents[1]
NETNS_MARK = "TAVIX_SOAK_IN_NETNS"
AUTO_CLEAN_SWITCH, STATUS = 1013, 1018
NAMES_PER_CAMERA = 50
VANISH_EVERY = 5  # a vanishing camera's every fifth upload breaks off
TIMEOUT = 60
KEEPALIVE_PROBES = 5


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--cameras", type=int, default=30)
    ap.add_argument("--keep", type=int, default=1000, help="uploaded files the count cleanup keeps")
    ap.add_argument("--seed-files", type=int, default=40000, help="files dated a day ahead in the root")
    ap.add_argument("--settle", type=float, default=180, help="seconds to wait after the cameras stop")
    ap.add_argument("--pause", type=float, default=3, help="seconds between a camera's uploads")
    ap.add_argument("--work", default="/tmp/tavix-soak")
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--prefix", default=os.environ.get("WINEPREFIX", str(pathlib.Path.home() / ".wine")),
                    help="Wine prefix to copy")
    return ap.parse_args()


def enter_netns():
    if os.environ.get(NETNS_MARK) == "1":
        return
    if os.geteuid() != 0:
        sys.exit("run as root: the soak needs its own network namespace")
    env = dict(os.environ, **{NETNS_MARK: "1"})
    os.execvpe("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)


def sh(*argv):
    subprocess.run(argv, check=True, timeout=60, stdout=subprocess.DEVNULL)


class Control(control.Control):
    """A control connection from `source` (an address of 127/8, or None)."""

    def __init__(self, port, source=None):
        super().__init__(port, source, TIMEOUT)


class RunWatch(threading.Thread):
    """Follows Tavix.log: when a cleanup run starts (the switch's line) and ends, and right
    at each end, which files answered 226 since the start are gone."""

    def __init__(self, soak):
        super().__init__(daemon=True)
        self.soak = soak
        self.f = open(soak.t.log_path, "rb")
        self.rest = b""
        self.quit = threading.Event()
        self.started = None
        self.runs = []  # (monotonic start, monotonic end, uploads answered 226 meanwhile, lost paths)
        self.ended = threading.Condition()

    def lines(self):
        data = self.rest + self.f.read()
        cut = data.rfind(b"\n") + 1
        self.rest = data[cut:]
        return data[:cut].decode("utf-8", "replace").splitlines()

    def run(self):
        while not self.quit.is_set():
            for line in self.lines():
                if "[清图] 自动清图已开启" in line:
                    # A file answered just before the start is new to the walk: the margin costs nothing.
                    self.started = time.monotonic() - 1.0
                elif ("[清图] 完成" in line or "[清图] 已取消" in line) and self.started is not None:
                    end = time.monotonic()
                    with self.soak.lock:
                        during = {p for (when, p) in self.soak.done if self.started <= when <= end}
                    lost = sorted(str(p) for p in during if not p.exists())
                    with self.ended:
                        self.runs.append((self.started, end, len(during), lost))
                        self.ended.notify_all()
                    self.started = None
            self.quit.wait(0.05)

    def wait_runs(self, count, until):
        with self.ended:
            while len(self.runs) < count and time.monotonic() < until:
                self.ended.wait(0.5)
            return len(self.runs) >= count


class Soak:
    def __init__(self, args, t):
        self.args, self.t = args, t
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.done = []  # (monotonic time of the 226, local path)
        self.other_replies = {}
        self.errors = 0
        self.vanished = []  # source addresses of vanished connections
        self.next_source = 0
        self.payloads = [b"\xff\xd8\xff\xe0" + os.urandom(random.randint(40, 160) * 1024) + b"\xff\xd9"
                         for _ in range(8)]

    def fresh_source(self):
        with self.lock:
            i = self.next_source
            self.next_source += 1
        return f"127.1.{i // 250}.{i % 250 + 1}"

    def count_reply(self, reply):
        with self.lock:
            self.other_replies[reply[:3]] = self.other_replies.get(reply[:3], 0) + 1

    def camera(self, n):
        vanisher = n % 10 == 0
        k = 0
        while not self.stop.is_set():
            name = f"img_{k % NAMES_PER_CAMERA:03d}.jpg"
            k += 1
            try:
                self.upload(n, name, vanisher and k % VANISH_EVERY == 0, vanisher)
            except (OSError, ConnectionError):
                with self.lock:
                    self.errors += 1
            self.stop.wait(self.args.pause)

    def upload(self, n, name, vanish, own_address):
        source = self.fresh_source() if own_address else None
        c = Control(self.t.port, source)
        data = None
        try:
            c.cmd(f"USER {self.t.user}")
            c.cmd(f"PASS {self.t.password}")
            now = time.localtime()
            levels = [f"cam{n:02d}", f"{now.tm_year}", f"{now.tm_mon:02d}", f"{now.tm_mday:02d}", f"{now.tm_hour:02d}"]
            path = ""
            for level in levels:
                path += "/" + level
                c.cmd(f"MKD {path}")  # 550 when it exists already
            if not c.cmd(f"CWD {path}").startswith("250"):
                raise ConnectionError("CWD refused")
            c.cmd("TYPE I")
            pasv = c.cmd("PASV")
            nums = [int(x) for x in re.search(r"\((\d+,\d+,\d+,\d+,\d+,\d+)\)", pasv).group(1).split(",")]
            data = socket.socket()
            data.settimeout(TIMEOUT)
            if source:
                data.bind((source, 0))
            data.connect(("127.0.0.1", nums[4] * 256 + nums[5]))
            opened = c.cmd(f"STOR {name}")
            if not opened.startswith("150"):
                self.count_reply(opened)
                return
            payload = random.choice(self.payloads)
            if vanish:
                data.sendall(payload[: len(payload) // 2])
                time.sleep(0.5)  # the server has acknowledged everything: nothing left to resend
                sh("iptables", "-I", "INPUT", "-s", source, "-j", "DROP")
                sh("iptables", "-I", "INPUT", "-d", source, "-j", "DROP")
                with self.lock:
                    self.vanished.append(source)
                return
            data.sendall(payload)
            data.close()
            data = None
            reply = c.reply()
            if reply.startswith("226"):
                local = self.t.root.joinpath(*levels, name)
                with self.lock:
                    self.done.append((time.monotonic(), local))
            else:
                self.count_reply(reply)
            c.cmd("QUIT")
        finally:
            if data is not None:
                data.close()
            c.close()


def seed(root, count):
    """`count` files in root/skewed/dNN dated a day ahead, as from a camera with a wrong
    clock: newer than every upload, so the count cleanup keeps them and walks them all."""
    base = time.time() + 86400
    for i in range(count):
        folder = root / "skewed" / f"d{i // 1000:03d}"
        if i % 1000 == 0:
            folder.mkdir(parents=True, exist_ok=True)
        p = folder / f"skew{i:06d}.jpg"
        p.write_bytes(b"\xff\xd8skewed\xff\xd9")
        os.utime(p, (base + i, base + i))


def exe_rss_kib(t, proc_kib):
    best = 0
    for pid in t.linux_pids():
        try:
            name = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
        except OSError:
            continue
        if name not in ("timeout", "nsenter", "python3"):
            best = max(best, proc_kib(pid, "VmRSS"))
    return best


def connection_count(log):
    counts = re.findall(r"\(当前连接 (\d+)\)", log)
    return int(counts[-1]) if counts else 0


def main():
    args = parse_args()
    enter_netns()
    os.environ["TAVIX_BUILD"] = args.build
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from tavix import Tavix, Xvfb, copy_prefix, proc_status_kib, stop_wineserver, wine_env  # noqa: E402

    sh("ip", "link", "set", "lo", "up")
    sh("sysctl", "-q", "-w", f"net.ipv4.tcp_keepalive_probes={KEEPALIVE_PROBES}", "net.ipv4.tcp_retries2=5")
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    print(f"copying the Wine prefix {args.prefix} ...", flush=True)
    prefix = work / "prefix"
    copy_prefix(prefix, args.prefix)
    root = work / "root"
    seed(root, args.seed_files)

    xvfb = Xvfb()
    server = subprocess.Popen(["wineserver", "-f", "-p"], env=wine_env(xvfb.display, prefix),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    keep = args.seed_files + args.keep
    t = Tavix(work / "tavix", xvfb.display, root=root, prefix=prefix,
              settings={"AutoClean": 0, "CleanMode": 1, "Retention": keep, "RetCount": keep})
    try:
        t.start()
        time.sleep(5)
        rss_start = exe_rss_kib(t, proc_status_kib)
        vanishers = len([n for n in range(args.cameras) if n % 10 == 0])
        print(f"soak: {args.cameras} cameras for {args.minutes:g} min, {NAMES_PER_CAMERA} names each, "
              f"{args.pause:g} s between uploads; "
              f"count cleanup every minute keeping the newest {keep} ({args.seed_files} future-dated files and "
              f"{args.keep} uploads of {args.cameras * NAMES_PER_CAMERA} names); "
              f"{vanishers} cameras vanish on every {VANISH_EVERY}th upload", flush=True)
        soak = Soak(args, t)
        cams = [threading.Thread(target=soak.camera, args=(n,), daemon=True) for n in range(args.cameras)]
        for c in cams:
            c.start()

        began = time.monotonic()
        finish = began + args.minutes * 60
        watch = RunWatch(soak)
        watch.start()
        # One run a minute; the switch goes off only once its run has ended (off during a
        # run would stop it), and a run the window takes late pushes the next one back.
        switched = 0
        while time.monotonic() < finish:
            time.sleep(max(0.0, min(began + switched * 60, finish) - time.monotonic()))
            if time.monotonic() >= finish:
                break
            asked = time.monotonic()
            t.ctl("cmd", t.pid, AUTO_CLEAN_SWITCH)
            switched += 1
            ended = watch.wait_runs(switched, finish)
            t.ctl("cmd", t.pid, AUTO_CLEAN_SWITCH)
            with soak.lock:
                done = len(soak.done)
            if not ended:
                print(f"  run {switched:2d}: the window had not taken the switch {time.monotonic() - asked:.0f} s "
                      "later, when the cameras stopped", flush=True)
                break
            start, end, during, lost = watch.runs[-1]
            print(f"  run {switched:2d} at {asked - began:5.1f} s: the window took the switch after "
                  f"{start + 1.0 - asked:5.1f} s, the run took {end - start - 1.0:4.1f} s; {during} uploads answered "
                  f"226 meanwhile, {len(lost)} of them gone; {done} uploads so far, {len(soak.vanished)} vanished",
                  flush=True)
            for p in lost[:5]:
                print(f"    lost: {p}")
        remaining = finish - time.monotonic()
        if remaining > 0:
            time.sleep(remaining)
        soak.stop.set()
        for c in cams:
            c.join(TIMEOUT + 10)

        print(f"cameras stopped; waiting {args.settle:g} s for the keep-alive window ...", flush=True)
        time.sleep(args.settle)
        log = t.log_text()
        left = connection_count(log)
        ended = sum(1 for src in soak.vanished if f"[断开] {src}:" in log)
        alive = t.proc is not None and t.proc.poll() is None
        try:
            status = t.text(STATUS)
        except RuntimeError as e:
            status = f"no status ({e}); the exe is {'still running' if alive else 'gone'}"
        try:
            c = Control(t.port)
            c.cmd(f"USER {t.user}")
            c.cmd(f"PASS {t.password}")
            fresh = "greeted, logged in; " + c.cmd("NOOP")
            c.close()
        except (OSError, ConnectionError) as e:
            fresh = f"no service: {e}"
        rss_end = exe_rss_kib(t, proc_status_kib)

        print()
        print(f"uploads answered 226:                     {len(soak.done)}")
        print(f"other replies to uploads:                 {soak.other_replies or 'none'}")
        print(f"camera connections that failed:           {soak.errors}")
        watch.quit.set()
        print(f"cleanup runs:                             {len(watch.runs)} in {args.minutes:g} min")
        print(f"files lost after a 226 (must be 0):       {sum(len(r[3]) for r in watch.runs)}")
        print(f"vanished sessions:                        {len(soak.vanished)}, disconnect logged for {ended}")
        print(f"sessions left over after the keep-alive window (must be 0): {left}")
        print(f"accept failures logged:                   {log.count('[错误] 接受连接失败')}")
        print(f"service at the end:                       {status}; a new client: {fresh}")
        print(f"resident memory of the exe:               start {rss_start} KiB, end {rss_end} KiB")
    finally:
        t.close()
        t.kill()
        stop_wineserver(server, prefix)
        xvfb.stop()


if __name__ == "__main__":
    main()
