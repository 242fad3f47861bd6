"""Runs a real Tavix.exe under Wine for end-to-end tests.

Each Tavix gets its own folder (a copy of the exe, its own Tavix.ini, Tavix.log),
its own port and root folder. tavixctl.exe (the window driver) is run from the
build folder. Every Wine start is wrapped in `timeout`; processes are ended by pid.
"""
import ftplib
import os
import pathlib
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TAVIX_BUILD", REPO / "build"))
DEFAULT_USER = "admin"
DEFAULT_PASS = "kelpo"


def winpath(path):
    """Linux path -> the same path on Wine's Z: drive."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def worker_ports(low=None, high=None):
    """This pytest worker's own slice of [low, high): a port picked by another worker is not
    bound until its Tavix has started under Wine, seconds later, so a bind check alone cannot
    keep two workers from picking the same one. TAVIX_TEST_PORTS=LOW-HIGH narrows the range, so
    two test runs on one machine keep apart too."""
    if low is None or high is None:
        span = os.environ.get("TAVIX_TEST_PORTS", "20000-32000")
        low, high = (int(x) for x in span.split("-"))
    worker = os.environ.get("PYTEST_XDIST_WORKER", "gw0")
    count = max(1, int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", "1") or 1))
    index = int(worker[2:]) if worker[2:].isdigit() else 0
    size = (high - low) // count
    start = low + (index % count) * size
    return start, start + size


def free_port():
    """A port free now, below the kernel's ephemeral range: a port the kernel handed out could be
    taken again as the local end of some other test's client connection before Tavix binds it."""
    low, high = worker_ports()
    for _ in range(200):
        port = random.randint(low, high - 1)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    raise RuntimeError(f"no free port in {low}-{high - 1}")


def proc_status_kib(pid, field="VmRSS"):
    """A kB field of /proc/PID/status (VmRSS, VmHWM...); 0 when the process is gone."""
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def shared_prefix():
    return pathlib.Path(os.environ.get("WINEPREFIX", pathlib.Path.home() / ".wine"))


# Wine only reads the program files of its prefix: a copy links them (about 680 MB) and copies
# what Wine writes, the registry files, win.ini and the users' folders among them.
LINKED = ("drive_c/windows/system32", "drive_c/windows/syswow64", "drive_c/windows/winsxs")


def copy_prefix(dest, source=None):
    """A prefix of the tests' own at `dest`, copied from `source` (the shared prefix)."""
    source, dest = pathlib.Path(source or shared_prefix()), pathlib.Path(dest)
    linked = {source / part for part in LINKED}

    def skipped(folder, names):
        # A user's Temp is copied empty: other Wine programs of the shared prefix (the unit tests)
        # make and remove files there while it is copied.
        folder = pathlib.Path(folder)
        if folder.name == "Temp" and folder.parent.parent.name == "users":
            return names
        return [n for n in names if folder / n in linked]

    shutil.copytree(source, dest, symlinks=True, ignore=skipped)
    for part in LINKED:
        if (source / part).is_dir():
            subprocess.run(["cp", "-al", str(source / part), str(dest / part)], check=True)
    return dest


def wine_env(display=None, prefix=None):
    env = dict(os.environ)
    env["WINEDEBUG"] = "-all"
    if display:
        env["DISPLAY"] = display
    if prefix:
        env["WINEPREFIX"] = str(prefix)
    return env


def ensure_wineserver(prefix=None):
    """Starts the prefix's wineserver detached from every pipe (a no-op when one runs).

    A wineserver that a `wine` call starts inherits that call's output handles;
    with pipes, a reader then waits until the whole prefix goes idle.
    """
    subprocess.run(["wineserver", "-p60"], env=wine_env(prefix=prefix), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def proc_pids():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def proc_file(pid, name):
    """The bytes of /proc/PID/<name>; None once the process is gone."""
    try:
        return pathlib.Path(f"/proc/{pid}/{name}").read_bytes()
    except OSError:
        return None


def proc_stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, the state first; [] once it is gone."""
    stat = proc_file(pid, "stat")
    return stat.rsplit(b")", 1)[1].split() if stat else []


def environ_prefix(pid):
    """The WINEPREFIX a process was started with; None when it has none or is gone."""
    for entry in (proc_file(pid, "environ") or b"").split(b"\0"):
        if entry.startswith(b"WINEPREFIX="):
            return entry[len(b"WINEPREFIX="):].decode(errors="replace")
    return None


def prefix_pids(prefix):
    """Linux pids of the processes started with WINEPREFIX=`prefix`: its wineserver and programs."""
    return [pid for pid in proc_pids() if environ_prefix(pid) == str(prefix)]


def wineserver_census():
    """One line per running wineserver: pid, start time and prefix. Shown with a failure, it tells
    whether a test's server was replaced while the test ran."""
    btime = next(int(line.split()[1]) for line in pathlib.Path("/proc/stat").read_text().splitlines()
                 if line.startswith("btime "))
    lines = []
    for pid in proc_pids():
        try:
            if "wineserver" not in os.readlink(f"/proc/{pid}/exe"):
                continue
        except OSError:
            continue
        fields = proc_stat_fields(pid)
        if len(fields) < 20:
            continue
        started = time.strftime("%H:%M:%S", time.localtime(btime + int(fields[19]) / os.sysconf("SC_CLK_TCK")))
        lines.append(f"{pid} started {started} {environ_prefix(pid) or '~/.wine'}")
    return "\n".join(sorted(lines)) or "none"


def end_prefix(prefix):
    """Kills every process of a prefix of the tests' own (its wineserver too), by pid, from each
    process's environment: `wineserver -k` finds its server through the prefix's server folder,
    and a lookup is one more way to reach another prefix's server."""
    deadline = time.time() + 10
    while (left := prefix_pids(prefix)) and time.time() < deadline:
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.1)


def stop_wineserver(server, prefix):
    """Ends a wineserver a test started for a prefix of its own, with every program still on it.
    Terminated alone, the server would leave the prefix's system processes behind."""
    end_prefix(prefix)
    try:
        server.wait(20)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait(10)


# The tavixctl verbs that end with 1 and no output by themselves.
SILENT_ONE_VERBS = ("close", "waitexit", "heartbeat")


class Xvfb:
    """A private X display; the server picks a free display number itself."""

    def __init__(self, size="1280x1024"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        data = b""
        deadline = time.time() + 20
        while not data.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + data.decode().strip()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def write_ini(path, settings):
    """Tavix.ini in UTF-16 LE with BOM, so any text survives the profile API."""
    lines = ["[FTP]"] + [f"{k}={v}" for k, v in settings.items()]
    pathlib.Path(path).write_bytes(b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))


def read_ini(path):
    """Returns [(key, value)] of the [FTP] section in file order."""
    raw = pathlib.Path(path).read_bytes()
    if raw.startswith(b"\xff\xfe"):
        text = raw[2:].decode("utf-16-le")
    elif raw.startswith(b"\xef\xbb\xbf"):
        text = raw[3:].decode("utf-8")
    else:
        text = raw.decode("utf-8", errors="replace")
    out, section = [], None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
        elif section == "FTP" and "=" in line:
            k, v = line.split("=", 1)
            out.append((k.strip(), v))
    return out


class Tavix:
    """One Tavix.exe in `workdir`. `settings` override the ini defaults written here."""

    def __init__(self, workdir, display, port=None, root=None, settings=None, args=(), prefix=None,
                 exe_name="Tavix.exe", exe_source="Tavix.exe", launcher=()):
        self.dir = pathlib.Path(workdir)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.display = display
        self.prefix = prefix
        self.port = port or free_port()
        self.root = pathlib.Path(root) if root else self.dir / "root"
        self.user, self.password = DEFAULT_USER, DEFAULT_PASS
        self.exe = self.dir / exe_name
        if (BUILD / exe_source).resolve() != self.exe.resolve():  # an exe already in place runs as it is
            shutil.copy(BUILD / exe_source, self.exe)
        # Put before `wine`: e.g. prlimit with its arguments.
        self.launcher = list(launcher)
        self.settings = {"Port": self.port, "User": self.user, "Pass": self.password,
                         "Path": winpath(self.root), "AutoStartSrv": 1, "Watchdog": 0}
        self.settings.update(settings or {})
        self.user = str(self.settings["User"])
        self.password = str(self.settings["Pass"])
        self.args = list(args)
        self.proc = None
        self.pid = None  # Windows process id
        try:
            self.port = int(self.settings["Port"])
        except (TypeError, ValueError):
            pass

    # --- paths -------------------------------------------------------------
    @property
    def ini(self):
        return self.dir / "Tavix.ini"

    @property
    def log_path(self):
        return self.dir / "Tavix.log"

    @property
    def winexe(self):
        return winpath(self.exe)

    # --- life --------------------------------------------------------------
    def start(self, wait_serving=None, write_settings=True):
        ensure_wineserver(self.prefix)
        if write_settings:
            self.root.mkdir(parents=True, exist_ok=True)
            write_ini(self.ini, self.settings)
        self.proc = subprocess.Popen(["timeout", "900"] + self.launcher + ["wine", self.winexe] + self.args, cwd=self.dir,
                                     env=wine_env(self.display, self.prefix),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.wait_pid()
        # The first program of a fresh prefix waits for the prefix's desktop process first.
        self.ctl("wait", self.pid, 60, timeout=90)
        serving = wait_serving if wait_serving is not None else (
            str(self.settings.get("AutoStartSrv", 0)) != "0" or "/autostart" in " ".join(self.args))
        if serving:
            self.wait_serving()
        return self

    def state_report(self, log_lines=12):
        """The processes of this copy's prefix (state, command line) and the end of its log."""
        lines = []
        for pid in sorted(prefix_pids(self.prefix or shared_prefix())):
            fields, cmd = proc_stat_fields(pid), proc_file(pid, "cmdline")
            if fields and cmd is not None:
                shown = cmd.replace(b"\0", b" ").decode(errors="replace").strip()
                lines.append(f"{pid} {fields[0].decode()} {shown[:120]}")
        lines += ["-- Tavix.log:"] + self.log_text().splitlines()[-log_lines:]
        return "\n".join(lines)

    def wait_pid(self, timeout=30, exclude=()):
        deadline = time.time() + timeout
        while time.time() < deadline:
            pids = [p for p in self.windows_pids() if p not in exclude]
            if pids:
                return pids[0]
            time.sleep(0.2)
        raise RuntimeError("Tavix process did not appear")

    def windows_pids(self):
        """Windows pids of every process running this test's exe (watchdogs included)."""
        out = self.ctl("pidof", self.winexe, check=False)
        return [int(x) for x in out.split()]

    def linux_pids(self):
        """Linux pids of every process running this test's exe, with their command lines."""
        found = {}
        needle = self.winexe.lower().encode()
        needle2 = str(self.exe).encode()
        for pid in proc_pids():
            cmd = proc_file(pid, "cmdline")
            if cmd and (needle in cmd.lower() or needle2 in cmd):
                found[pid] = cmd.replace(b"\0", b" ").decode(errors="replace").strip()
        return found

    def wait_serving(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    s.settimeout(5)
                    if s.recv(64).startswith(b"220"):
                        s.sendall(b"QUIT\r\n")
                        return
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError(f"Tavix is not serving on port {self.port}")

    def close(self, timeout=20):
        """Closes the window (the program's own close sequence) and waits for the exit."""
        if self.proc is None:
            return True
        ok = False
        if self.proc.poll() is None and self.pid is not None:
            self.ctl("close", self.pid, timeout, check=False)
            try:
                self.proc.wait(timeout)
                ok = True
            except subprocess.TimeoutExpired:
                pass
        else:
            ok = self.proc.poll() is not None
        if self.proc.poll() is None:
            self.kill()
        self.proc = None
        return ok

    def kill(self):
        """Ends every process of this test's exe (watchdogs included) by pid."""
        for lpid in self.linux_pids():
            try:
                os.kill(lpid, signal.SIGKILL)
            except OSError:
                pass
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
        if self.proc:
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass

    # --- driving -----------------------------------------------------------
    def ctl(self, *args, check=True, timeout=60):
        """Runs tavixctl.exe with `args`; returns its stdout (CR LF folded)."""
        for attempt in (1, 2):
            code, text, err = self._run_ctl(args, timeout)
            # tavixctl fails with 2 and a message; only the verbs that wait for an exit or read a
            # section that may be gone end with a silent 1. Under a full suite's load a Wine client
            # now and then exits 1 with nothing written (twice in one run's thousands of calls):
            # such a call is made once more.
            if not (code == 1 and not text and not err and str(args[0]) not in SILENT_ONE_VERBS):
                break
        if check and code != 0:
            raise RuntimeError(f"tavixctl {args} failed ({code}, attempt {attempt}): {err}")
        return text

    def _run_ctl(self, args, timeout):
        ensure_wineserver(self.prefix)
        cmd = ["timeout", str(timeout), "wine", winpath(BUILD / "tavixctl.exe")] + [str(a) for a in args]
        # Files, not pipes: a wineserver started by this very call inherits the
        # output handles and would keep a pipe open until the prefix goes idle.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            r = subprocess.run(cmd, env=wine_env(self.display, self.prefix), stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL, timeout=timeout + 30)
            out.seek(0)
            err.seek(0)
            return (r.returncode, out.read().decode("utf-8", errors="replace").replace("\r\n", "\n"),
                    err.read().decode(errors="replace"))

    def text(self, control_id):
        return self.ctl("gettext", self.pid, control_id).rstrip("\n")

    def log_text(self):
        try:
            return self.log_path.read_bytes().decode("utf-8-sig", errors="replace")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return self.log_text().splitlines()

    def wait_log(self, needle, timeout=15, count=1):
        """Waits until `needle` appears `count` times in Tavix.log; returns the log text."""
        deadline = time.time() + timeout
        while True:
            text = self.log_text()
            if text.count(needle) >= count:
                return text
            if time.time() > deadline:
                raise AssertionError(f"{needle!r} not in Tavix.log after {timeout}s:\n{text[-3000:]}")
            time.sleep(0.1)

    def ftp(self, login=True, timeout=30):
        """An ftplib client connected (and logged in) to this Tavix."""
        f = ftplib.FTP(timeout=timeout, encoding="utf-8")
        f.connect("127.0.0.1", self.port)
        if login:
            f.login(self.user, self.password)
        return f

    def url(self, path=""):
        return f"ftp://{self.user}:{self.password}@127.0.0.1:{self.port}/{path}"
