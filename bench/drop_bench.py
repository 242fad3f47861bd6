#!/usr/bin/env python3
"""Memory under hostile clients: resident size of Tavix after 1,000 and after 10,000
sessions dropped at random points (mid-login, after PASV, mid-STOR, mid-RETR,
mid-LIST), beside probe_drop (the same socket and file work on bare Wine threads,
dropped the same way), and resident size with 256 idle sessions open.

With --census the Tavix run uses Tavix_census.exe (bench/census/heap_census.cpp), which
also prints the live operator-new blocks and the busy blocks of every Win32 heap, so a
growth can be put on the program's heap or on the platform's. See bench/README.md.

    /usr/bin/python3 bench/drop_bench.py --build build             # about 5 minutes
    /usr/bin/python3 bench/drop_bench.py --build build --census
"""
import argparse
import os
import pathlib
import random
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import control

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from tavix import free_port, winpath  # noqa: E402
from tavix import proc_status_kib as rss_kib  # noqa: E402

MIB = 1 << 20
KINDS = ("login", "pasv", "stor", "retr", "list")
BIG = "big.bin"
GROWTH_TARGET_MIB = 8.0
IDLE_TARGET_MIB = 300.0


def log(msg):
    print(msg, file=sys.stderr, flush=True)


class Control(control.Control):
    """A bare control connection; replies are read line by line."""

    def data(self):
        m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", self.cmd("PASV"))
        n = [int(x) for x in m.groups()]
        return socket.create_connection(("127.0.0.1", n[4] * 256 + n[5]), timeout=30)


def drop(sock, rng):
    """Closes like a client that vanished: half with a reset, half with a FIN."""
    if rng.random() < 0.5:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def dropped_session(port, user, password, kind, seq, rng):
    c = Control(port)
    data = None
    try:
        c.cmd("USER " + user)
        if kind == "login":
            return
        c.cmd("PASS " + password)
        if kind == "pasv":
            c.cmd("PASV")
            return
        data = c.data()
        if kind == "stor":
            c.sock.sendall(b"STOR up/f%d.bin\r\n" % seq)
            c.reply()
            data.sendall(os.urandom(rng.randrange(1, 64 * 1024)))
        else:
            c.sock.sendall(b"RETR " + BIG.encode() + b"\r\n" if kind == "retr" else b"LIST\r\n")
            c.reply()
            data.recv(rng.randrange(1, 64 * 1024))
    finally:
        if data is not None:
            drop(data, rng)
        drop(c.sock, rng)


def run_drops(port, user, password, first, count, clients, seed):
    """Sessions first..first+count-1 dropped at random points by `clients` threads."""
    errors, lock = [], threading.Lock()
    seqs = iter(range(first, first + count))

    def worker(n):
        rng = random.Random(seed * 1000 + n)
        while True:
            with lock:
                seq = next(seqs, None)
            if seq is None:
                return
            try:
                dropped_session(port, user, password, rng.choice(KINDS), seq, rng)
            except (OSError, AttributeError) as e:
                with lock:
                    errors.append(repr(e))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        log(f"  {len(errors)} sessions failed early, e.g. {errors[0]}")


def open_idle(port, user, password, count):
    """`count` idle control connections, every other one logged in."""
    socks = []
    for i in range(count):
        c = Control(port)
        if i % 2:
            c.cmd("USER " + user)
            c.cmd("PASS " + password)
        socks.append(c.sock)
    return socks


def read_census(path):
    try:
        return {k: int(v) for k, v in (line.split() for line in pathlib.Path(path).read_text().splitlines())}
    except (OSError, ValueError):
        return {}


def read_detail(path):
    """census_detail.txt -> {"heap N": (blocks, bytes, committed), "size S": count}."""
    out = {}
    try:
        for line in pathlib.Path(path).read_text().splitlines():
            f = line.split()
            if f[0] == "heap":
                out["heap " + f[1] + (" (process heap)" if f[-1] == "process" else "")] = (
                    int(f[4]), int(f[6]), int(f[8]))
            elif f[0] == "size":
                out["size " + f[1]] = int(f[3])
    except (OSError, ValueError, IndexError):
        pass
    return out


def show_detail_growth(name, first, last, sessions):
    """The heaps and block sizes that grew between two censuses, per dropped session."""
    a, b = first.get("detail", {}), last.get("detail", {})
    for key in sorted(k for k in b if k.startswith("heap")):
        was = a.get(key, (0, 0, 0))
        now = b[key]
        if now != was:
            log(f"  {name} {key}: +{now[0] - was[0]} blocks, +{(now[1] - was[1]) / 1024:.0f} KiB busy, "
                f"+{(now[2] - was[2]) / 1024:.0f} KiB committed")
    sizes = [(b[k] - a.get(k, 0), k) for k in b if k.startswith("size")]
    sizes.sort(reverse=True)
    for grew, key in sizes[:8]:
        if grew > 0:
            log(f"  {name} blocks of {key}: +{grew} ({grew / sessions:.2f} per dropped session)")


class Server:
    """A server under test: a port, an account, and how to read its memory."""

    def __init__(self, name, port, user, password, pids, census=None, log_file=None):
        self.name, self.port, self.user, self.password = name, port, user, password
        self.pids, self.census, self.log_file = pids, census, log_file

    def rss_mib(self):
        return max((rss_kib(p) for p in self.pids()), default=0) / 1024

    def snapshot(self, label):
        time.sleep(2.0)  # let the last sessions end
        fig = {"rss": self.rss_mib()}
        if self.census:
            time.sleep(0.6)
            fig.update(read_census(self.census))
            fig["detail"] = read_detail(self.census.with_name("census_detail.txt"))
        extra = ""
        if self.log_file:
            lines = self.log_file.read_bytes().count(b"\n")
            extra += f"  log lines {lines}"
        if "new_blocks" in fig:
            extra += (f"  new {fig['new_blocks']} blocks/{fig['new_bytes'] / 1024:.0f} KiB"
                     f"  heaps {fig['heap_blocks']} blocks/{fig['heap_bytes'] / MIB:.1f} MiB"
                     f" (committed {fig['heap_committed'] / MIB:.1f} MiB)  threads {fig['threads']}")
        log(f"  {self.name:6} {label:>22}: {fig['rss']:7.1f} MiB{extra}")
        return fig


def measure_drops(server, args):
    run_drops(server.port, server.user, server.password, 0, args.warmup, args.clients, 1)
    base = server.snapshot(f"after {args.warmup} (warm-up)")
    run_drops(server.port, server.user, server.password, args.warmup, args.first - args.warmup, args.clients, 2)
    first = server.snapshot(f"after {args.first} dropped")
    began = time.monotonic()
    run_drops(server.port, server.user, server.password, args.first, args.sessions - args.first, args.clients, 3)
    secs = time.monotonic() - began
    last = server.snapshot(f"after {args.sessions} dropped")
    return base, first, last, secs


def measure_idle(server, count):
    before = server.rss_mib()
    socks = open_idle(server.port, server.user, server.password, count)
    try:
        time.sleep(2.0)
        during = server.rss_mib()
    finally:
        for s in socks:
            s.close()
    return before, during


def prepare_root(root, list_files):
    (root / "up").mkdir(parents=True, exist_ok=True)
    (root / BIG).write_bytes(os.urandom(4 * MIB))
    for i in range(list_files):
        (root / f"camera_{i:05d}.jpg").write_bytes(b"x")


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    ready, _, _ = select.select([r], [], [], 20)
    data = os.read(r, 16) if ready else b""
    os.close(r)
    if not data.strip():
        proc.kill()
        raise SystemExit("Xvfb did not start")
    return proc, ":" + data.decode().strip()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.environ.get("TAVIX_BUILD", str(REPO / "build")))
    p.add_argument("--prefix", default="~/.cache/tavix-bench/wine", help="private Wine prefix")
    p.add_argument("--sessions", type=int, default=10000, help="dropped sessions in all")
    p.add_argument("--first", type=int, default=1000, help="dropped sessions at the first reading")
    p.add_argument("--warmup", type=int, default=200, help="dropped sessions before the baseline")
    p.add_argument("--clients", type=int, default=8, help="client threads dropping sessions")
    p.add_argument("--idle", type=int, default=256, help="idle sessions of the idle row")
    p.add_argument("--list-files", type=int, default=3000, help="files in the root, so LIST is cut mid-way")
    p.add_argument("--census", action="store_true", help="run Tavix_census.exe and print its heap census")
    p.add_argument("--no-probe", action="store_true", help="skip probe_drop")
    args = p.parse_args()

    build = pathlib.Path(args.build).resolve()
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(pathlib.Path(args.prefix).expanduser().resolve()))
    os.environ.update(env, TAVIX_BUILD=str(build))
    if not pathlib.Path(env["WINEPREFIX"], "system.reg").exists():
        log(f"creating Wine prefix {env['WINEPREFIX']} (once) ...")
        pathlib.Path(env["WINEPREFIX"]).mkdir(parents=True, exist_ok=True)
        subprocess.run(["timeout", "300", "wineboot", "-i"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["timeout", "120", "wineserver", "-w"], env=env)
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from tavix import Tavix  # the end-to-end harness's runner: own folder, ini, port

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="tavix_drop_"))
    xvfb, display = start_xvfb()
    rows = []
    tavix = probe = None
    try:
        root = tmp / "root"
        prepare_root(root, args.list_files)
        tavix = Tavix(tmp / "tavix", display, root=root, prefix=env["WINEPREFIX"],
                      settings={"AutoStartSrv": 1, "Watchdog": 0})
        census = None
        if args.census:
            tavix.exe.write_bytes((build / "Tavix_census.exe").read_bytes())
            census = tavix.dir / "census.txt"
        tavix.start()
        servers = [Server("Tavix", tavix.port, tavix.user, tavix.password, lambda: tavix.linux_pids(), census,
                          tavix.log_path)]

        if not args.no_probe:
            proot = tmp / "probe_root"
            prepare_root(proot, args.list_files)
            port = free_port()
            probe_exe, probe_census = build / "probe_drop.exe", None
            if args.census:
                (tmp / "probe").mkdir()
                probe_exe = tmp / "probe" / "probe_drop_census.exe"
                probe_exe.write_bytes((build / "probe_drop_census.exe").read_bytes())
                probe_census = tmp / "probe" / "census.txt"
            probe = subprocess.Popen(["timeout", "3600", "wine", winpath(probe_exe), str(port),
                                      winpath(proot)], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            line = probe.stdout.readline().decode()
            if not line.startswith("READY"):
                raise SystemExit("probe_drop did not start")
            servers.append(Server("probe", port, "u", "p", lambda: [probe.pid] + children(probe.pid),
                                  probe_census))

        for s in servers:
            log(f"{s.name}: {args.sessions} dropped sessions, {args.clients} clients")
            base, first, last, secs = measure_drops(s, args)
            show_detail_growth(s.name, first, last, args.sessions - args.first)
            growth = last["rss"] - first["rss"]
            per_kib = growth * 1024 / (args.sessions - args.first)
            rows.append((s.name, "resident after %d dropped sessions" % args.first, first["rss"], "MiB", None))
            rows.append((s.name, "resident after %d dropped sessions" % args.sessions, last["rss"], "MiB", None))
            rows.append((s.name, "growth %d -> %d dropped (%.1f KiB each, %.0f s)"
                         % (args.first, args.sessions, per_kib, secs), growth, "MiB",
                         GROWTH_TARGET_MIB if s.name == "Tavix" else None))
            for key in ("new_blocks", "heap_blocks", "heap_bytes", "threads"):
                if key in first and key in last:
                    scale = MIB if key == "heap_bytes" else 1
                    rows.append((s.name, f"census {key} {args.first} -> {args.sessions}",
                                 (last[key] - first[key]) / scale, "MiB" if scale > 1 else "", None))
            before, during = measure_idle(s, args.idle)
            rows.append((s.name, "resident with %d idle sessions (%.2f MiB each)"
                         % (args.idle, (during - before) / args.idle), during, "MiB",
                         IDLE_TARGET_MIB if s.name == "Tavix" else None))
    finally:
        if tavix:
            tavix.close()
            tavix.kill()
        if probe and probe.poll() is None:
            for pid in [probe.pid] + children(probe.pid):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            probe.wait()
        xvfb.kill()
        xvfb.wait()
        subprocess.run(["rm", "-rf", str(tmp)])

    missed = 0
    print(f"{'server':6}  {'row':64} {'figure':>10}  target")
    for name, row, value, unit, target in rows:
        verdict = ""
        if target is not None:
            verdict = f"<= {target:g} {unit}" + ("" if value <= target else "  MISSED")
            missed += value > target
        print(f"{name:6}  {row:64} {value:10.1f} {unit:3} {verdict}")
    print(f"missed targets: {missed}")


def children(root):
    """Every descendant pid of `root` (the probe runs under timeout and the wine loader)."""
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
                kids.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], list(kids.get(root, []))
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


if __name__ == "__main__":
    main()
