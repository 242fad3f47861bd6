"""Fixtures shared by the end-to-end tests.

- `display`: one private Xvfb per test worker, kept until the whole run ends.
- `tavix_factory`: make(settings=..., args=..., start=True) -> Tavix in its own tmp folder;
  every Tavix made is closed (and killed if it hangs) at teardown.
- `tavix`: a started Tavix serving FTP (AutoStartSrv=1, Watchdog=0) with its own port and root.
- `ftp`: a raw control connection to `tavix`, logged in.
- `worker_prefix`: a Wine prefix of this worker's own, where every Tavix runs unless a test names
  another: one wineserver per worker, so a worker's load or a fault in one server reaches no other.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from ftpclients import RawFtp  # noqa: E402
from gui import private_prefix  # noqa: E402
from tavix import BUILD, Tavix, Xvfb, end_prefix, wineserver_census, winpath, wine_env  # noqa: E402


def pytest_configure(config):
    if not (BUILD / "Tavix.exe").exists() or not (BUILD / "tavixctl.exe").exists():
        raise pytest.UsageError(f"build Tavix.exe and tavixctl.exe into {BUILD} first (scripts/build.sh)")
    # The controller (or a run without workers) owns every display; workers inherit the folder.
    if not hasattr(config, "workerinput") and "TAVIX_E2E_XVFB_DIR" not in os.environ:
        os.environ["TAVIX_E2E_XVFB_DIR"] = tempfile.mkdtemp(prefix="tavix-xvfb-")
        config.tavix_xvfb_dir = os.environ["TAVIX_E2E_XVFB_DIR"]


def pytest_unconfigure(config):
    folder = getattr(config, "tavix_xvfb_dir", None)
    if not folder:
        return
    # The prefixes the workers share (one per DPI) would idle on for a minute.
    factory = getattr(config, "_tmp_path_factory", None)
    if factory is not None:
        for prefix in factory.getbasetemp().glob("wineprefix-*"):
            if prefix.is_dir():
                end_prefix(prefix)
    for entry in os.listdir(folder):
        try:
            os.kill(int(entry), signal.SIGTERM)
        except (ValueError, OSError):
            pass
    shutil.rmtree(folder, ignore_errors=True)
    os.environ.pop("TAVIX_E2E_XVFB_DIR", None)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    if report.failed:
        began = time.strftime("%H:%M:%S", time.localtime(call.start))
        report.sections.append(("wineservers", f"{call.when} began {began}\n{wineserver_census()}"))
        for t in getattr(item, "tavix_made", ()):
            report.sections.append((f"{t.dir.name}: prefix processes and the log's end", t.state_report()))


@pytest.fixture(scope="session")
def display():
    # A worker's display outlives the worker: the prefix's desktop process lives on the
    # display of whichever Wine program started it first, and programs of every other
    # worker lose their windows if that display goes away before the run is over.
    x = Xvfb()
    folder = os.environ.get("TAVIX_E2E_XVFB_DIR")
    if folder and os.path.isdir(folder):
        pathlib.Path(folder, str(x.proc.pid)).touch()
        yield x.display
    else:
        yield x.display
        x.stop()


@pytest.fixture
def tavix_factory(request, tmp_path, display, worker_prefix):
    made = []
    request.node.tavix_made = made  # for the failure report

    def make(settings=None, args=(), start=True, name=None, prefix=None, **kw):
        workdir = tmp_path / (name or f"tavix{len(made)}")
        t = Tavix(workdir, display, settings=settings, args=args, prefix=prefix or worker_prefix, **kw)
        made.append(t)
        if start:
            t.start()
        return t

    yield make
    for t in made:
        t.close()
        t.kill()


@pytest.fixture
def tavix(tavix_factory):
    return tavix_factory()


@pytest.fixture
def tmpfs():
    """mount(folder, size) -> `folder`, made and with a tmpfs of `size` ("2m") on it, unmounted at
    teardown; the test is skipped where this machine lets no tmpfs be mounted."""
    mounted = []

    def mount(folder, size):
        folder.mkdir()
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)], capture_output=True)
        if r.returncode != 0:
            pytest.skip("cannot mount a tmpfs here: " + r.stderr.decode(errors="replace").strip())
        mounted.append(folder)
        return folder

    yield mount
    for folder in mounted:
        if subprocess.run(["umount", str(folder)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(folder)], capture_output=True)


@pytest.fixture
def ftp(tavix):
    c = RawFtp(tavix.port)
    c.login(tavix.user, tavix.password)
    yield c
    c.close()


@pytest.fixture(scope="session")
def worker_prefix(tmp_path_factory, display):
    """This worker's own prefix. A wineserver is single-threaded and keeps one foreground and one
    tray for all its programs, which other workers would load and change under a test. Its desktop
    (and tray window) is held open on this worker's display for the session: Wine closes a desktop
    a few seconds after its last program ends."""
    prefix = private_prefix(tmp_path_factory, 96, tag=os.environ.get("PYTEST_XDIST_WORKER", "solo"))
    holder = subprocess.Popen(["timeout", "3600", "wine", winpath(BUILD / "tavixctl.exe"), "waitclass",
                               "TavixNoSuchWindow", "3600"], env=wine_env(display, prefix),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    yield prefix
    holder.terminate()
    holder.wait(20)
    end_prefix(prefix)
