#!/usr/bin/env python3
"""FTP benchmark: Tavix under Wine beside vsftpd, against ceiling probes of the platform.

One native client (bench/ftp_client.c, built here with gcc) drives Tavix, a vsftpd
started on loopback with a temporary config, and the mingw probes (bench/probe_*.cpp,
built by CMake into the build folder) that do only the raw work of each row under Wine.
Every row prints Tavix, vsftpd, Tavix/vsftpd, the probe's ceiling, Tavix/ceiling and the
target, with MISSED where a target is missed. See bench/README.md.

    /usr/bin/python3 bench/ftp_bench.py --build build            # issue sizes, ~5 min
    /usr/bin/python3 bench/ftp_bench.py --build build --quick    # scaled down, ~1 min
"""
import argparse
import os
import pathlib
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from ftp_bench_tls import TlsRows

REPO = pathlib.Path(__file__).resolve().parents[1]
MIB = 1 << 20
PORT = object()  # where a probe's port goes in its argument list
SMALL_FILE = 200 * 1024


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def winpath(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def figures(text):
    """Last line of key=value pairs -> dict of floats."""
    for line in reversed(text.strip().splitlines()):
        pairs = [p.split("=", 1) for p in line.split() if "=" in p]
        if pairs:
            return {k: float(v) for k, v in pairs}
    raise RuntimeError(f"no figures in output: {text!r}")


def build_client(dest):
    """bench/ftp_client.c built with gcc at `dest`; OpenSSL (Debian libssl-dev) is its TLS side."""
    subprocess.run(["gcc", "-O2", "-pthread", "-o", str(dest), str(REPO / "bench" / "ftp_client.c"), "-lssl", "-lcrypto"],
                   check=True)
    return dest


def thread_cpu_seconds(pid, tid):
    """One thread's time on a CPU, from schedstat in nanoseconds: stat's clock ticks (10 ms)
    are coarser than a window thread's whole share of a quick row."""
    try:
        return int(pathlib.Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0]) / 1e9
    except (OSError, IndexError, ValueError):
        return cpu_seconds(f"/proc/{pid}/task/{tid}/stat")


def cpu_seconds(stat_path):
    """utime + stime of a /proc/.../stat file; 0 when the process is gone."""
    try:
        fields = pathlib.Path(stat_path).read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def rss_kib(pid, field="VmRSS"):
    from tavix import proc_status_kib  # the harness is put on the path in main
    return proc_status_kib(pid, field)


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
                ppid = int(stat.rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


class Bench(TlsRows):
    port_slot = PORT  # for the rows of other modules
    def __init__(self, args):
        self.args = args
        self.build = pathlib.Path(args.build).resolve()
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="tavix_bench_"))
        self.data = self.tmp / "data"
        self.data.mkdir()
        self.env = dict(os.environ, WINEDEBUG="-all")
        if not args.shared_prefix:
            self.env["WINEPREFIX"] = str(pathlib.Path(args.prefix).expanduser().resolve())
        self.client_bin = self.tmp / "ftp_client"
        self.rows = []
        self.xvfb = self.tavix = self.vsftpd = None
        self.log_rows = {}  # row label -> (lines Tavix logged in its kept run, seconds of that run)
        self.peak_upload_rss = {}  # server -> peak resident KiB during the 32-client upload row
        self.window_cpu = {}  # "shown" / "hidden" -> the window thread's CPU per uploaded file, ms

    # --- set-up -------------------------------------------------------------------
    def setup(self):
        build_client(self.client_bin)
        for exe in ["Tavix.exe", "tavixctl.exe", "probe_transfer.exe", "probe_smallfiles.exe", "probe_listing.exe",
                    "probe_login.exe", "probe_log.exe", "probe_idle.exe", "probe_camera.exe", "probe_tls.exe"]:
            if not (self.build / exe).exists():
                raise SystemExit(f"{self.build / exe} is missing: build first")
        if "WINEPREFIX" in self.env and not pathlib.Path(self.env["WINEPREFIX"], "system.reg").exists():
            log(f"creating Wine prefix {self.env['WINEPREFIX']} (once) ...")
            pathlib.Path(self.env["WINEPREFIX"]).mkdir(parents=True, exist_ok=True)
            subprocess.run(["timeout", "300", "wineboot", "-i"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Let the new prefix settle (registry written, its services ended) before timing anything.
            subprocess.run(["timeout", "120", "wineserver", "-w"], env=self.env)
        self.start_xvfb()
        self.start_tavix()
        if not self.args.no_vsftpd:
            self.start_vsftpd()

    def start_xvfb(self):
        if self.args.display:
            num = self.args.display.lstrip(":")
            self.xvfb = subprocess.Popen(["Xvfb", ":" + num, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            sock = pathlib.Path(f"/tmp/.X11-unix/X{num}")
            for _ in range(100):
                if sock.exists():
                    break
                time.sleep(0.1)
            self.display = ":" + num
        else:
            r, w = os.pipe()
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                                          "-nolisten", "tcp"], pass_fds=(w,),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            ready, _, _ = select.select([r], [], [], 20)
            data = os.read(r, 16) if ready else b""
            os.close(r)
            if not data.strip():
                raise SystemExit("Xvfb did not start")
            self.display = ":" + data.decode().strip()
        self.env["DISPLAY"] = self.display

    def start_tavix(self):
        # The first Wine process of a wineserver session starts the prefix's services, which
        # inherit its stdout: let that be a quiet one, not a later run whose output is
        # captured (its pipe would then never close). Tavix is that one (the harness starts it
        # with no output): with a tavixctl call first, Tavix often ended right after its start.
        subprocess.run(["wineserver", "-p30"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ["TAVIX_BUILD"] = str(self.build)
        sys.path.insert(0, str(REPO / "tests" / "e2e"))
        from tavix import Tavix  # the end-to-end harness's runner: own folder, ini, port
        # One RSA-2048 pair for Tavix (as the owner's own) and probe_tls, so both do the same TLS work.
        self.tls_pair = [self.tmp / "bench.crt", self.tmp / "bench.key"]
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(self.tls_pair[1]),
                        "-out", str(self.tls_pair[0]), "-subj", "/CN=127.0.0.1", "-days", "2"],
                       capture_output=True, check=True)
        self.tavix = Tavix(self.tmp / "tavix", self.display, root=self.data, prefix=self.env.get("WINEPREFIX"),
                           settings={"AutoStartSrv": 1, "Watchdog": 0, "FtpsCert": winpath(self.tls_pair[0]),
                                     "FtpsKey": winpath(self.tls_pair[1])})
        for attempt in range(3):
            try:
                self.tavix.start()
                break
            except RuntimeError as e:
                # Now and then under load Tavix ends right after its window's start (its log stops
                # after its start line, the tray icon not made); the cause is not known yet.
                log(f"Tavix did not come up ({e})")
                self.tavix.kill()
                if attempt == 2:
                    raise
        log(f"Tavix serving on {self.tavix.port}")

    def start_vsftpd(self):
        port = free_port()
        empty = self.tmp / "vsftpd_empty"
        empty.mkdir()
        conf = self.tmp / "vsftpd.conf"
        conf.write_text("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}", "background=NO",
            # As the launching user (root here), with anonymous write into the data folder.
            "run_as_launching_user=YES", "anonymous_enable=YES", "no_anon_password=YES", f"anon_root={self.data}",
            "anon_upload_enable=YES", "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES",
            "anon_world_readable_only=NO", "anon_umask=022", "write_enable=YES", "local_enable=NO",
            "seccomp_sandbox=NO", f"secure_chroot_dir={empty}", "xferlog_enable=NO", "pasv_enable=YES",
            "max_clients=0", "max_per_ip=0", ""]))
        self.vsftpd_port = port
        self.vsftpd = subprocess.Popen(["vsftpd", str(conf)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                    if s.recv(64).startswith(b"220"):
                        break
            except OSError:
                if self.vsftpd.poll() is not None:
                    raise SystemExit(f"vsftpd ended: {self.vsftpd.stderr.read().decode(errors='replace')}")
                time.sleep(0.1)
        log(f"vsftpd serving on {port}")

    def teardown(self):
        if self.tavix:
            self.tavix.close()
            self.tavix.kill()
        if self.vsftpd and self.vsftpd.poll() is None:
            self.vsftpd.send_signal(signal.SIGTERM)
            try:
                self.vsftpd.wait(5)
            except subprocess.TimeoutExpired:
                self.vsftpd.kill()
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        if not self.args.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)
        else:
            log(f"kept {self.tmp}")

    # --- running things -----------------------------------------------------------
    def servers(self):
        out = [("tavix", "127.0.0.1", self.tavix.port, self.tavix.user, self.tavix.password)]
        if self.vsftpd:
            out.append(("vsftpd", "127.0.0.1", self.vsftpd_port, "anonymous", "bench"))
        return out

    def client(self, *args, timeout=600):
        r = subprocess.run([str(self.client_bin)] + [str(a) for a in args], capture_output=True, timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError(r.stderr.decode(errors="replace").strip() or f"client exit {r.returncode}")
        return figures(r.stdout.decode())

    def ftp(self, server, mode, *args, timeout=600, tls=False):
        _, host, port, user, password = server
        return self.client(*(["tls"] if tls else []), mode, host, port, user, password, *args, timeout=timeout)

    def probe(self, exe, args, client_args, timeout=600, tls=False):
        """Starts a probe under Wine (PORT in `args` becomes its port), waits for READY and
        runs the client against it; returns the client's and the probe's figures."""
        port = free_port()
        argv = [str(port) if a is PORT else str(a) for a in args]
        proc = subprocess.Popen(["timeout", str(timeout), "wine", winpath(self.build / exe)] + argv, env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            wait_ready(proc, exe)
            client = self.client(*(["tls"] if tls else []), client_args[0], "127.0.0.1", port, *client_args[1:],
                                 timeout=timeout)
            out, err = proc.communicate(timeout=60)
            if proc.returncode != 0:
                raise RuntimeError(f"{exe} failed: {err.decode(errors='replace')}")
            return client, figures(out.decode())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def run_probe_exe(self, exe, args, timeout=600):
        r = subprocess.run(["timeout", str(timeout), "wine", winpath(self.build / exe)] + [str(a) for a in args],
                           env=self.env, capture_output=True)
        if r.returncode != 0:
            raise RuntimeError(f"{exe} failed: {r.stderr.decode(errors='replace')}")
        return figures(r.stdout.decode())

    def tavix_rss(self, field="VmRSS"):
        return max((rss_kib(pid, field) for pid in self.tavix.linux_pids()), default=0)

    def tavix_cpu(self):
        """CPU seconds so far of Tavix's processes, of their first thread (the window's) and of
        the prefix's wineserver (None with a shared prefix, whose server others use too)."""
        process = window = 0.0
        for pid in self.tavix.linux_pids():
            process += cpu_seconds(f"/proc/{pid}/stat")
            window += thread_cpu_seconds(pid, pid)
        server = None
        if "WINEPREFIX" in self.env:
            tag = f"WINEPREFIX={self.env['WINEPREFIX']}".encode()
            for entry in os.listdir("/proc"):
                try:
                    if entry.isdigit() and pathlib.Path(f"/proc/{entry}/comm").read_text().startswith("wineserver") \
                            and tag in pathlib.Path(f"/proc/{entry}/environ").read_bytes().split(b"\0"):
                        server = (server or 0.0) + thread_cpu_seconds(entry, entry)
                except OSError:
                    pass
        return process, window, server

    @staticmethod
    def window_ms(before, after, count):
        """The window thread's CPU per item between two tavix_cpu() samples, ms."""
        return (after[1] - before[1]) / count * 1e3

    def cpu_note(self, before, after, count, what):
        """Tavix's CPU per `what` between two tavix_cpu() samples, as a row note."""
        process, window = (after[0] - before[0]) / count * 1e3, self.window_ms(before, after, count)
        note = f"Tavix CPU per {what}: {process:.2f} ms, of it window thread {window:.2f} ms"
        if before[2] is not None and after[2] is not None:
            note += f"; wineserver {(after[2] - before[2]) / count * 1e3:.2f} ms"
        return note

    def vsftpd_rss(self):
        return sum(rss_kib(pid) for pid in descendants(self.vsftpd.pid)) if self.vsftpd else 0

    def log_line_count(self):
        try:
            return self.tavix.log_path.read_bytes().count(b"\n")
        except FileNotFoundError:
            return 0

    # --- rows ---------------------------------------------------------------------
    def row(self, name, unit, tavix, vsftpd, ceiling=None, target=None, higher_is_better=True, note="",
            absolute=False):
        """`target` bounds Tavix/ceiling, or Tavix itself when `absolute`."""
        self.rows.append(dict(name=name, unit=unit, tavix=tavix, vsftpd=vsftpd, ceiling=ceiling, target=target,
                              higher=higher_is_better, note=note, absolute=absolute))
        print(format_row(self.rows[-1]), flush=True)

    def attempt(self, what, fn, *args, **kwargs):
        try:
            return fn(*args, **kwargs)
        except Exception as e:  # a row that cannot run is reported, the others go on
            log(f"{what}: {e}")
            return None

    def small_files(self, clients, per_client, target):
        best = {}
        note = ""

        def keep(name, fig):
            if fig and (name not in best or fig["rate"] > best[name]["rate"]):
                best[name] = fig
                return True
            return False

        for _ in range(self.args.repeat):
            for server in self.servers():
                name = server[0]
                folder = f"sf_{name}_{clients}"  # every run starts from an empty folder
                (self.data / folder).mkdir()
                # The 32-client row is also the memory peak under load.
                sampler = None
                if clients == 32:
                    sampler = RssSampler(self.tavix_rss if name == "tavix" else self.vsftpd_rss)
                lines_before = self.log_line_count()
                cpu_before = self.tavix_cpu() if name == "tavix" else None
                try:
                    fig = self.attempt(f"{name} small x{clients}", self.ftp, server, "upload", folder, clients,
                                       per_client, SMALL_FILE)
                finally:
                    if sampler:
                        sampler.stop()
                        self.peak_upload_rss[name] = max(self.peak_upload_rss.get(name, 0), sampler.peak)
                if keep(name, fig) and name == "tavix":
                    label = f"small-file upload, {clients} client{'s' if clients > 1 else ''}"
                    self.log_rows[label] = (self.log_line_count() - lines_before, fig["seconds"])
                    cpu_after = self.tavix_cpu()
                    note = self.cpu_note(cpu_before, cpu_after, clients * per_client, "file")
                    if clients == 1:
                        self.window_cpu["shown"] = self.window_ms(cpu_before, cpu_after, per_client)
                shutil.rmtree(self.data / folder, ignore_errors=True)
            folder = self.data / f"sf_probe_{clients}"
            folder.mkdir()
            probe = self.attempt(f"probe small x{clients}", self.probe, "probe_smallfiles.exe",
                                 [PORT, winpath(folder), clients], ["rawupload", clients, per_client, SMALL_FILE])
            keep("probe", probe and probe[0])
            shutil.rmtree(folder, ignore_errors=True)
        self.row(f"small-file upload 200 KB, {clients} client{'s' if clients > 1 else ''}", "files/s",
                 rate(best.get("tavix")), rate(best.get("vsftpd")), rate(best.get("probe")), target, note=note)

    def hidden_window_upload(self, files):
        """The 1-client upload with the window minimised to the tray (hidden): the window thread's
        CPU per file, best of the runs; the window is shown again afterwards."""
        sys_command, minimise, restore = 0x0112, 0xF020, 0xF120
        best = None
        self.tavix.ctl("send", self.tavix.pid, sys_command, minimise, 0)
        try:
            time.sleep(0.5)
            for i in range(self.args.repeat):
                folder = f"sf_hidden_{i}"
                (self.data / folder).mkdir()
                before = self.tavix_cpu()
                fig = self.attempt("tavix small x1 hidden", self.ftp, self.servers()[0], "upload", folder, 1, files,
                                   SMALL_FILE)
                if fig:
                    ms = self.window_ms(before, self.tavix_cpu(), files)
                    best = ms if best is None else min(best, ms)
                shutil.rmtree(self.data / folder, ignore_errors=True)
        finally:
            self.tavix.ctl("send", self.tavix.pid, sys_command, restore, 0, check=False)
            time.sleep(0.5)
        self.window_cpu["hidden"] = best

    def window_rows(self):
        for state, target in (("shown", 0.3), ("hidden", 0.05)):
            self.row(f"window thread CPU per uploaded file, window {state}", "ms", self.window_cpu.get(state), None,
                     None, target, higher_is_better=False, absolute=True, note="small-file upload, 1 client")

    def cameras(self, count, each, target):
        """A connection per picture: the dated folder tried, made level by level and entered,
        PASV, STOR, QUIT; against probe_camera making the same exchanges and file-system calls."""
        best = {}
        note = ""
        for run in range(self.args.repeat):
            for server in self.servers():
                name = server[0]
                folder = f"cam_{name}_{count}_{run}"  # every run makes its dated folders anew
                (self.data / folder).mkdir()
                lines_before = self.log_line_count()
                cpu_before = self.tavix_cpu() if name == "tavix" else None
                # vsftpd run as the launching user does not chroot: its absolute paths are the system's.
                base = str(self.data / folder) if name == "vsftpd" else "/" + folder
                fig = self.attempt(f"{name} cameras x{count}", self.ftp, server, "camera", base, count, each,
                                   SMALL_FILE)
                if fig and (name not in best or fig["rate"] > best[name]["rate"]):
                    best[name] = fig
                    if name == "tavix":
                        self.log_rows[f"camera cycle, {count} cameras"] = (self.log_line_count() - lines_before,
                                                                           fig["seconds"])
                        note = self.cpu_note(cpu_before, self.tavix_cpu(), count * each, "picture")
                shutil.rmtree(self.data / folder, ignore_errors=True)
            folder = f"cam_probe_{count}_{run}"
            (self.data / folder).mkdir()
            probe = self.attempt(f"probe cameras x{count}", self.probe, "probe_camera.exe",
                                 [PORT, winpath(self.data), count * each],
                                 ["camera", "bench", "bench", "/" + folder, count, each, SMALL_FILE])
            if probe and ("probe" not in best or probe[0]["rate"] > best["probe"]["rate"]):
                best["probe"] = probe[0]
            shutil.rmtree(self.data / folder, ignore_errors=True)
        self.row(f"camera cycle 200 KB, {count} cameras", "files/s", rate(best.get("tavix")),
                 rate(best.get("vsftpd")), rate(best.get("probe")), target, note=note)

    def big_transfer(self, size):
        big = self.data / "big"
        big.mkdir(exist_ok=True)
        best = {}

        def keep(key, fig):
            if fig and (key not in best or fig["seconds"] < best[key]["seconds"]):
                best[key] = fig

        for _ in range(self.args.repeat):
            for server in self.servers():
                name = server[0]
                target = f"big/{name}.bin"
                keep(("stor", name), self.attempt(f"{name} STOR", self.ftp, server, "stor", target, size))
                if (self.data / target).exists():
                    keep(("retr", name), self.attempt(f"{name} RETR", self.ftp, server, "retr", target))
                    (self.data / target).unlink()
            path = big / "probe.bin"
            r = self.attempt("probe recv", self.probe, "probe_transfer.exe", ["recv", PORT, winpath(path)],
                             ["rawsend", size])
            keep(("stor", "probe"), r and r[0])
            if path.exists():
                r = self.attempt("probe send", self.probe, "probe_transfer.exe", ["send", PORT, winpath(path)],
                                 ["rawrecv"])
                keep(("retr", "probe"), r and r[0])
                path.unlink()
        label = f"{size / MIB / 1024:.3g} GiB" if size >= 1 << 30 else f"{size / MIB:.0f} MiB"
        for verb in ("stor", "retr"):
            self.row(f"{verb.upper()} {label}, 1 client", "MiB/s", mibps(best.get((verb, "tavix"))),
                     mibps(best.get((verb, "vsftpd"))), mibps(best.get((verb, "probe"))), 0.8)

    def listing(self, count):
        folder = self.data / "list"
        folder.mkdir()
        log(f"creating {count} files ...")
        for i in range(count):
            os.close(os.open(folder / f"IMG_{i:06d}.jpg", os.O_CREAT | os.O_WRONLY, 0o644))
        for verb, names in (("LIST", False), ("NLST", True)):
            res = {}
            for _ in range(self.args.repeat):
                for server in self.servers():
                    fig = self.attempt(f"{server[0]} {verb}", self.ftp, server, "list", "list", verb)
                    if fig:
                        if int(fig["lines"]) != count:
                            log(f"{server[0]} {verb}: {int(fig['lines'])} lines for {count} files")
                        if server[0] not in res or fig["seconds"] < res[server[0]]["seconds"]:
                            res[server[0]] = fig
                probe = self.attempt(f"probe {verb}", self.probe, "probe_listing.exe",
                                     [PORT, winpath(folder)] + (["names"] if names else []), ["rawrecv"])
                if probe and ("probe" not in res or probe[0]["seconds"] < res["probe"]["seconds"]):
                    res["probe"] = probe[0]
            self.row(f"{verb} of {count} files", "s", secs(res.get("tavix")), secs(res.get("vsftpd")),
                     secs(res.get("probe")), 1.5 if verb == "LIST" else None, higher_is_better=False)
        shutil.rmtree(folder, ignore_errors=True)

    def logins(self, clients, each):
        best = {}
        note = ""

        def keep(key, fig):
            if fig and (key not in best or fig["rate"] > best[key]["rate"]):
                best[key] = fig

        for _ in range(self.args.repeat):
            for server in self.servers():
                lines_before = self.log_line_count()
                cpu_before = self.tavix_cpu() if server[0] == "tavix" else None
                fig = self.attempt(f"{server[0]} logins", self.ftp, server, "login", clients, each)
                if fig and (server[0] not in best or fig["rate"] > best[server[0]]["rate"]):
                    best[server[0]] = fig
                    if server[0] == "tavix":
                        self.log_rows[f"logins, {clients} clients"] = (self.log_line_count() - lines_before,
                                                                       fig["seconds"])
                        note = self.cpu_note(cpu_before, self.tavix_cpu(), clients * each, "login")
            # The target's ceiling answers one line; a login makes three exchanges (USER, PASS,
            # QUIT), so the second ceiling makes them too and shows what the round trips cost.
            for lines in (1, 3):
                # Each connection on the system thread pool, as Tavix starts its sessions.
                probe = self.attempt(f"probe logins x{lines}", self.probe, "probe_login.exe",
                                     [PORT, clients * each, lines, "pool"], ["rawlogin", clients, each, lines])
                keep(("probe", lines), probe and probe[0])
            # The ceiling this row had while sessions started a thread each; kept for comparison.
            probe = self.attempt("probe logins x1, a thread each", self.probe, "probe_login.exe",
                                 [PORT, clients * each, 1, "thread"], ["rawlogin", clients, each, 1])
            keep(("probe", "thread"), probe and probe[0])
        self.row(f"logins, {clients} clients", "logins/s", rate(best.get("tavix")), rate(best.get("vsftpd")),
                 rate(best.get(("probe", 1))), 0.8, note=note)
        self.row(f"logins, {clients} clients, 3-exchange ceiling", "logins/s", rate(best.get("tavix")),
                 rate(best.get("vsftpd")), rate(best.get(("probe", 3))), None)
        self.row(f"logins, {clients} clients, 1-line ceiling with a thread each", "logins/s",
                 rate(best.get("tavix")), rate(best.get("vsftpd")), rate(best.get(("probe", "thread"))), None)

    def idle_memory(self, sessions):
        # One session first, so one-off costs of the first connection are not counted.
        self.attempt("warm-up login", self.ftp, self.servers()[0], "login", 1, 1)
        time.sleep(0.5)
        before = {"tavix": self.tavix_rss(), "vsftpd": self.vsftpd_rss()}
        after = {}
        for server in self.servers():
            _, host, port, user, password = server
            proc = subprocess.Popen([str(self.client_bin), "idle", host, str(port), user, password, str(sessions)],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                wait_ready(proc, f"{server[0]} idle sessions")
                time.sleep(1.0)
                after[server[0]] = self.tavix_rss() if server[0] == "tavix" else self.vsftpd_rss()
            except RuntimeError as e:
                log(str(e))
            finally:
                proc.stdin.close()
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
        per = {k: (after[k] - before[k]) / sessions / 1024 for k in after}
        probe = self.attempt("probe idle", self.idle_probe, sessions)
        self.row(f"resident growth per idle session ({sessions} sessions)", "MiB", per.get("tavix"), per.get("vsftpd"),
                 probe, 1.0, higher_is_better=False, absolute=True,
                 note=f"Tavix {before['tavix'] / 1024:.1f} -> {after.get('tavix', 0) / 1024:.1f} MiB")

    def idle_probe(self, sessions):
        """Resident growth per connection of probe_idle (a bare thread blocked in recv), MiB."""
        port = free_port()
        proc = subprocess.Popen(["timeout", "120", "wine", winpath(self.build / "probe_idle.exe"), str(port),
                                 str(sessions + 1)], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        socks = []
        try:
            wait_ready(proc, "probe_idle")

            def connect():
                s = socket.create_connection(("127.0.0.1", port), timeout=30)
                if not s.recv(64).startswith(b"220"):
                    raise RuntimeError("probe_idle did not greet")
                socks.append(s)

            def rss():
                return max((rss_kib(pid) for pid in descendants(proc.pid) if pid != proc.pid), default=0)

            connect()  # the first connection's one-off costs are not counted, as for the servers
            time.sleep(0.5)
            before = rss()
            for _ in range(sessions):
                connect()
            time.sleep(1.0)
            return (rss() - before) / sessions / 1024
        finally:
            for s in socks:
                s.close()
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def peak_memory(self):
        peak = {k: v / 1024 for k, v in self.peak_upload_rss.items()}
        self.row("resident peak during 32 concurrent uploads", "MiB", peak.get("tavix"), peak.get("vsftpd"), None, None,
                 higher_is_better=False, note=f"Tavix VmHWM over the whole run {self.tavix_rss('VmHWM') / 1024:.1f} MiB")

    def log_line(self, lines):
        """One LogLine against its ceiling, the same lines written raw through a held handle;
        and LogLine with a window to post to, as in Tavix once its window exists."""
        best = {}
        for _ in range(self.args.repeat):
            for mode in ("log", "window", "raw"):
                folder = pathlib.Path(tempfile.mkdtemp(prefix=f"logline_{mode}_", dir=self.tmp))
                fig = self.attempt(f"probe_log {mode}", self.run_probe_exe, "probe_log.exe",
                                   [mode, winpath(folder), lines, 1])
                if fig and (mode not in best or fig["us_per_line"] < best[mode]):
                    best[mode] = fig["us_per_line"]
                shutil.rmtree(folder, ignore_errors=True)
        self.row("log line, 1 thread (probe_log log / raw)", "us", best.get("log"), None, best.get("raw"), 3,
                 higher_is_better=False)
        self.row("log line, 1 thread", "us", best.get("log"), None, None, 20, higher_is_better=False, absolute=True)
        self.row("log line with the post to the window, 1 thread", "us", best.get("window"), None, best.get("raw"),
                 None, higher_is_better=False)

    def log_share(self):
        """LogLine alone, as many lines as Tavix wrote in a row's kept run, against that run's time:
        with the post to a window (as in Tavix) against the target, and the file part alone."""
        for i, (label, (lines, seconds)) in enumerate(self.log_rows.items()):
            if not lines or not seconds:
                continue
            for mode, name, target in (("window", "log share", 5), ("log", "  of it the file", None)):
                # The best of the repeats, as every other row keeps.
                fig = None
                for run in range(self.args.repeat):
                    folder = self.tmp / f"logprobe_{mode}_{i}_{run}"
                    folder.mkdir()
                    got = self.attempt("probe_log", self.run_probe_exe, "probe_log.exe",
                                       [mode, winpath(folder), lines, 1])
                    if got and (fig is None or got["seconds"] < fig["seconds"]):
                        fig = got
                if fig:
                    self.row(f"{name}, {label}", "%", 100 * fig["seconds"] / seconds, None, None, target,
                             higher_is_better=False, absolute=True,
                             note=f"{lines} lines x {fig['us_per_line']:.1f} us = {fig['seconds']:.3f} s "
                                  f"of {seconds:.3f} s")

    def run(self):
        a = self.args
        print(f"Tavix {self.build / 'Tavix.exe'} (Wine) vs vsftpd (native), client {self.client_bin.name}; "
              f"{os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}", flush=True)
        print(HEADER, flush=True)
        rows = set(a.rows.split(","))
        if "small" in rows:
            self.small_files(1, a.files_1, None)
            self.small_files(8, a.files_8, 0.8)
            self.small_files(32, a.files_32, 0.7)
            self.hidden_window_upload(a.files_1)
            self.window_rows()
        if "camera" in rows:
            self.cameras(8, a.pictures_8, 0.8)
            self.cameras(32, a.pictures_32, 0.8)
        if "big" in rows:
            self.big_transfer(a.big_mib * MIB)
        if "list" in rows:
            self.listing(a.list_files)
        if "login" in rows:
            self.logins(8, a.logins_each)
        if "memory" in rows:
            self.idle_memory(32)
            if "small" in rows:
                self.peak_memory()
        if "log" in rows:
            self.log_line(a.log_lines)
        if "tls" in rows:
            self.tls_small_files(8, a.files_8)
            self.tls_big_transfer(a.big_mib * MIB)
            self.tls_handshakes(a.handshakes)
        self.log_share()
        missed = [r["name"] for r in self.rows if verdict(r) == "MISSED"]
        print(f"targets missed: {len(missed)}" + (" (" + "; ".join(missed) + ")" if missed else ""), flush=True)


class RssSampler:
    def __init__(self, read):
        self.read, self.peak, self.done = read, 0, threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.done.is_set():
            self.peak = max(self.peak, self.read())
            self.done.wait(0.02)

    def stop(self):
        self.done.set()
        self.thread.join()


def wait_ready(proc, what, timeout=60):
    deadline = time.time() + timeout
    while True:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.1, deadline - time.time()))
        if not ready or time.time() > deadline:
            raise RuntimeError(f"{what} did not get ready")
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError(f"{what} ended: {proc.stderr.read().decode(errors='replace')}")
        if line.startswith(b"READY"):
            return


def rate(fig):
    return fig and fig["rate"]


def mibps(fig):
    return fig and fig["mibps"]


def secs(fig):
    return fig and fig["seconds"]


HEADER = f"{'row':<52} {'unit':>8} {'Tavix':>9} {'vsftpd':>9} {'T/V':>6} {'ceiling':>9} {'T/ceil':>7}  target"


def verdict(r):
    t, c, target = r["tavix"], r["ceiling"], r["target"]
    if target is None:
        return ""
    if t is None:
        return "MISSED (no Tavix figure)"
    if r["absolute"]:
        value = t
    elif c:
        value = t / c
    else:
        return "n/a (no ceiling figure)"
    ok = value >= target if r["higher"] else value <= target
    return "ok" if ok else "MISSED"


def format_row(r):
    def num(v, width, fmt="{:.1f}"):
        return f"{'-':>{width}}" if v is None else f"{fmt.format(v):>{width}}"

    t, v, c = r["tavix"], r["vsftpd"], r["ceiling"]
    tv = t / v if t is not None and v else None
    tc = t / c if t is not None and c else None
    if r["target"] is None:
        target = ""
    elif r["absolute"]:
        target = f"{'<=' if not r['higher'] else '>='} {r['target']:g} {r['unit']}"
    else:
        target = f"T/ceil {'>=' if r['higher'] else '<='} {r['target']:g}"
    fmt = {"s": "{:.3f}", "ms": "{:.3f}", "MiB": "{:.3f}", "us": "{:.2f}", "%": "{:.2f}"}.get(r["unit"], "{:.1f}")
    line = (f"{r['name']:<52} {r['unit']:>8} {num(t, 9, fmt)} {num(v, 9, fmt)} {num(tv, 6, '{:.2f}')} "
            f"{num(c, 9, fmt)} {num(tc, 7, '{:.3f}')}  {target} {verdict(r)}")
    if r["note"]:
        line += f"  [{r['note']}]"
    return line


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.environ.get("TAVIX_BUILD", str(REPO / "build")),
                   help="build folder with Tavix.exe, tavixctl.exe and the probes (default $TAVIX_BUILD or build/)")
    p.add_argument("--display", help="X display number to start Xvfb on (default: a free one)")
    p.add_argument("--prefix", default="~/.cache/tavix-bench/wine",
                   help="private WINEPREFIX, created when missing, so other Wine work does not share the wineserver")
    p.add_argument("--shared-prefix", action="store_true", help="use the default Wine prefix instead")
    p.add_argument("--quick", action="store_true", help="scaled-down sizes for a quick look (~1 min)")
    p.add_argument("--files-1", type=int, default=200, help="files of the 1-client upload row")
    p.add_argument("--files-8", type=int, default=100, help="files per client of the 8-client row")
    p.add_argument("--files-32", type=int, default=40, help="files per client of the 32-client row")
    p.add_argument("--pictures-8", type=int, default=50, help="pictures per camera of the 8-camera row")
    p.add_argument("--pictures-32", type=int, default=15, help="pictures per camera of the 32-camera row")
    p.add_argument("--big-mib", type=int, default=1024, help="size of the STOR/RETR file in MiB")
    p.add_argument("--list-files", type=int, default=100000, help="files in the listed folder")
    p.add_argument("--logins-each", type=int, default=100, help="logins per client of the 8-client row")
    p.add_argument("--repeat", type=int, default=3,
                   help="runs of each row but the memory ones, Tavix, vsftpd and probe in turn (best kept)")
    p.add_argument("--log-lines", type=int, default=30000, help="lines of the log-line row")
    p.add_argument("--handshakes", type=int, default=100, help="TLS handshakes of the handshake row")
    p.add_argument("--rows", default="small,camera,big,list,login,memory,log,tls",
                   help="comma-separated subset of small,camera,big,list,login,memory,log,tls")
    p.add_argument("--no-vsftpd", action="store_true", help="skip vsftpd")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = p.parse_args()
    if args.quick:
        args.files_1, args.files_8, args.files_32 = 50, 25, 10
        args.big_mib, args.list_files, args.logins_each, args.repeat = 256, 20000, 25, 1
        args.log_lines = 10000
        args.handshakes = 30
        args.pictures_8, args.pictures_32 = 15, 5
    bench = Bench(args)
    # A `timeout` around the bench still ends Tavix, vsftpd and Xvfb through teardown.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        bench.setup()
        bench.run()
    finally:
        bench.teardown()


if __name__ == "__main__":
    main()
