#!/usr/bin/env python3
"""The cost of password guessing to a guesser, and that a camera with a wrong password is spared.

A guesser on 127.0.0.1 holds 64 connections and sends wrong passwords on all of them as fast as
the server answers (each connection: USER/PASS until the server closes it, then a new one);
a camera on 127.0.0.2 logs in with a wrong password once every 5 s, one connection per try, as
camera firmware retries. Both run for --minutes (3). Prints the wrong passwords the server
answered per minute, the guesser's rate before its block and after it, and how the camera was
answered (it must never get the block's 421).

Prints figures; exits 0 whatever they show. Not part of the test command.

Usage: /usr/bin/python3 bench/guess_bench.py [--minutes 3] [--connections 64] [--build build]
"""
import argparse
import itertools
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from control import Control

REPO = pathlib.Path(__file__).resolve().parents[1]
GUESSER, CAMERA = "127.0.0.1", "127.0.0.2"
CAMERA_EVERY = 5.0
BLOCKED = "421 Too many failed logins"


# A guesser tries a new password each time; repeats of one count once.
GUESSES = itertools.count()

class Bench:
    def __init__(self, port, minutes):
        self.port = port
        self.began = time.monotonic()
        self.until = self.began + minutes * 60
        self.lock = threading.Lock()
        self.answered = []  # monotonic times of the guesser's 530 replies
        self.first_block = None
        self.refused = 0
        self.camera = {}

    def guess(self):
        while time.monotonic() < self.until:
            try:
                c = Control(self.port, GUESSER)
            except OSError:
                time.sleep(0.2)
                continue
            try:
                if c.greeting.startswith(BLOCKED):
                    with self.lock:
                        self.refused += 1
                        self.first_block = self.first_block or time.monotonic()
                    time.sleep(0.2)  # a guesser that keeps knocking, not one that spins
                    continue
                while time.monotonic() < self.until:
                    c.cmd("USER admin")
                    if c.cmd(f"PASS guess{next(GUESSES)}").startswith("530"):
                        with self.lock:
                            self.answered.append(time.monotonic())
            except (OSError, ConnectionError):
                pass
            finally:
                c.close()

    def retry_camera(self):
        while time.monotonic() < self.until:
            started = time.monotonic()
            try:
                c = Control(self.port, CAMERA)
                if c.greeting.startswith("220"):
                    c.cmd("USER admin")
                    reply = c.cmd("PASS wrong-on-the-camera")
                    c.cmd("QUIT")
                else:
                    reply = c.greeting
                c.close()
            except (OSError, ConnectionError) as e:
                reply = type(e).__name__
            self.camera[reply[:3]] = self.camera.get(reply[:3], 0) + 1
            time.sleep(max(0.0, started + CAMERA_EVERY - time.monotonic()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=3)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--prefix", default=os.environ.get("WINEPREFIX", str(pathlib.Path.home() / ".wine")),
                    help="Wine prefix to copy")
    args = ap.parse_args()
    os.environ["TAVIX_BUILD"] = args.build
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from tavix import Tavix, Xvfb, copy_prefix, stop_wineserver, wine_env  # noqa: E402

    work = pathlib.Path(tempfile.mkdtemp(prefix="tavix_guess_"))
    prefix = copy_prefix(work / "prefix", args.prefix)
    xvfb = Xvfb()
    server = subprocess.Popen(["wineserver", "-f", "-p"], env=wine_env(xvfb.display, prefix),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = Tavix(work / "tavix", xvfb.display, prefix=prefix)
    try:
        t.start()
        print(f"guesser {GUESSER} with {args.connections} connections, camera {CAMERA} with a wrong password "
              f"every {CAMERA_EVERY:g} s, {args.minutes:g} min, {args.build}", flush=True)
        b = Bench(t.port, args.minutes)
        threads = [threading.Thread(target=b.guess, daemon=True) for _ in range(args.connections)]
        threads.append(threading.Thread(target=b.retry_camera, daemon=True))
        for th in threads:
            th.start()
        for th in threads:
            th.join(args.minutes * 60 + 60)
        minutes = int(args.minutes + 0.999)
        per_minute = [sum(1 for a in b.answered if m * 60 <= a - b.began < (m + 1) * 60) for m in range(minutes)]
        print(f"wrong passwords answered per minute:      {per_minute}")
        if b.first_block is not None:
            blocked_after = b.first_block - b.began
            before = sum(1 for a in b.answered if a < b.first_block)
            after = sum(1 for a in b.answered if a >= b.first_block)
            rest = max(1e-9, b.began + args.minutes * 60 - b.first_block)
            print(f"blocked after:                            {blocked_after:.1f} s, {before} wrong passwords answered")
            print(f"guesses answered per minute before block: {before / max(1e-9, blocked_after) * 60:.0f}")
            print(f"guesses answered per minute after block:  {after / rest * 60:.1f} "
                  f"({b.refused} connections refused with 421)")
        else:
            print(f"never blocked: {len(b.answered) / args.minutes:.0f} guesses answered per minute")
        print(f"camera on {CAMERA}, replies to its logins:  {b.camera} (a 421 there is a failure)")
        log = t.log_text()
        print("block lines in the log:")
        for line in log.splitlines():
            if "已封锁至" in line or "封锁已结束" in line:
                print("  " + line)
    finally:
        t.close()
        t.kill()
        stop_wineserver(server, prefix)
        xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
