"""One running copy per installation, and an exe that says what it is.

A second start of the same exe shows the first copy's window and ends; a copy in another folder
is another installation and runs beside it. The version resource is read back with the system's
version API through tavixctl.
"""
import os
import signal
import subprocess
import time

from ftpclients import wait_for
from release import version_quad
from tavix import BUILD, winpath, wine_env

WM_SYSCOMMAND, SC_MINIMIZE = 0x0112, 0xF020



def visible(t):
    return t.ctl("visible", t.pid).strip() == "1"


def minimise(t):
    t.ctl("send", t.pid, WM_SYSCOMMAND, SC_MINIMIZE, 0)
    assert wait_for(lambda: not visible(t), 10), "still visible after minimise"


def start_again(t, exe=None, timeout=30):
    """Starts the exe once more and waits for that process to end; returns (exit code, seconds)."""
    started = time.time()
    r = subprocess.run(["timeout", str(timeout), "wine", exe or t.winexe], cwd=t.dir,
                       env=wine_env(t.display, t.prefix), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode, time.time() - started


def snapshot(t):
    """What a refused start must leave alone: the settings file and the log, byte for byte."""
    return t.ini.read_bytes(), t.log_path.read_bytes()


def test_second_start_restores_the_first_from_the_tray_and_ends_touching_nothing(tavix_factory):
    first = tavix_factory()
    neighbour = tavix_factory()  # another folder: another installation
    first.wait_log("[服务]")
    minimise(first)
    minimise(neighbour)
    before = snapshot(first)

    # The same exe spelt in other case: the same installation.
    exe = first.winexe[:3] + first.winexe[3:].upper()
    code, took = start_again(first, exe)
    assert code == 0
    assert took < 15, took

    # The first copy shows itself asynchronously, after the second start has ended.
    assert wait_for(lambda: visible(first), 10), "the first window stayed hidden"
    # Restored, not shown minimised: the client area has its size again.
    assert wait_for(lambda: first.ctl("winrect", first.pid).split()[2] != "0", 10)
    assert wait_for(lambda: first.ctl("foreground", first.pid).strip() == "1", 10)
    assert not visible(neighbour), "the other installation's window was shown"
    assert first.windows_pids() == [first.pid]
    assert snapshot(first) == before
    first.wait_serving(10)
    neighbour.wait_serving(10)

    # A visible window is brought to the front as it is.
    neighbour.ctl("send", neighbour.pid, 0x0112, 0xF120, 0)  # SC_RESTORE
    # The neighbour takes the focus asynchronously too: let it settle before the second start.
    assert wait_for(lambda: neighbour.ctl("foreground", neighbour.pid).strip() == "1", 10)
    code, _ = start_again(first)
    assert code == 0
    assert wait_for(lambda: visible(first) and first.ctl("foreground", first.pid).strip() == "1", 10)
    assert first.windows_pids() == [first.pid]


def test_copies_in_other_folders_run_side_by_side(tavix_factory):
    a = tavix_factory()
    b = tavix_factory()
    for t in (a, b):
        with t.ftp() as f:
            assert f.pwd() == "/"
        assert t.windows_pids() == [t.pid]
    assert a.pid != b.pid


def test_an_object_left_by_a_killed_copy_does_not_block_the_next_start(tavix_factory):
    t = tavix_factory()
    # A second handle keeps the kernel object alive after its owner is killed.
    holder = subprocess.Popen(["timeout", "120", "wine", winpath(BUILD / "tavixctl.exe"), "holdinstance", t.winexe,
                               "100"], env=wine_env(t.display, t.prefix), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline().strip() == b"held existing"
        for lpid, cmd in t.linux_pids().items():
            if "holdinstance" not in cmd:  # the holder names the exe too
                os.kill(lpid, signal.SIGKILL)
        t.proc.wait(10)
        assert wait_for(lambda: not t.windows_pids(), 10)
        assert holder.poll() is None

        t.start()
        t.wait_serving(20)
        # The new copy holds the mark in turn: yet another start is refused.
        code, _ = start_again(t)
        assert code == 0
        assert t.windows_pids() == [t.pid]
    finally:
        holder.kill()
        holder.wait(10)


def test_a_copy_started_by_the_watchdog_runs_even_while_its_predecessor_holds_the_mark(tavix_factory):
    # The watchdog restarts a hung copy 3 s after terminating it, whether or not it is gone yet.
    t = tavix_factory(settings={"AutoStartSrv": 0})
    restart = subprocess.Popen(["timeout", "60", "wine", t.winexe, "--no-spawn-watchdog"], cwd=t.dir,
                               env=wine_env(t.display, t.prefix), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        second = t.wait_pid(timeout=30, exclude=(t.pid,))
        t.ctl("wait", second, 30)
        assert sorted(t.windows_pids()) == sorted([t.pid, second])
        t.ctl("close", second, 20)
    finally:
        if restart.poll() is None:
            restart.kill()
        restart.wait(10)


def test_exe_version_resource_names_product_version_and_both_languages(tavix):
    version = version_quad()
    out = tavix.ctl("version", winpath(BUILD / "Tavix.exe")).splitlines()
    assert out[0] == f"fixed {version} {version}"
    assert out[1].split()[1:] == ["080404b0", "040904b0"]
    strings = {}
    for line in out[2:]:
        lang, key, value = line.split(" ", 2)
        strings[(lang, key)] = value
    for lang in ("080404b0", "040904b0"):
        assert strings[(lang, "ProductName")] == "Tavix"
        assert strings[(lang, "FileVersion")] == version
        assert strings[(lang, "ProductVersion")] == version
    assert strings[("080404b0", "FileDescription")] == "Tavix FTP 服务器"
    assert strings[("040904b0", "FileDescription")] == "Tavix FTP server"
