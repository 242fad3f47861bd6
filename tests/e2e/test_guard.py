"""Process guard under Wine: the watchdog restarts a killed or hung Tavix, and lets a closed one go.

A watchdog is Tavix.exe started with "--watchdog <pid>"; every process here runs this test's own
copy of the exe, so `pidof` its path finds exactly this test's program and watchdog.
"""
import os
import re
import signal
import subprocess
import time

import pytest

from ftpclients import wait_for
from product import ID
from tavix import BUILD, winpath, wine_env, write_ini

WATCHDOG_SWITCH = ID["IdWatchdogSwitch"]
NO_SPAWN = " --no-spawn-watchdog"
# What the watchdog adds before that switch, so the new copy can say why it was started.
AFTER_EXIT = " --restart-reason=exit"
RESTARTED_AFTER_EXIT = "[守护] 上次运行异常结束（进程退出），已自动重新启动"



def processes(t):
    """{windows pid: command line} of every process of this test's exe."""
    out = {}
    for pid in t.windows_pids():
        line = t.ctl("cmdline", pid, check=False).strip()
        if line:
            out[pid] = line
    return out


def watchdogs(t):
    return {pid: line for pid, line in processes(t).items() if "--watchdog " in line}


def programs(t):
    return {pid: line for pid, line in processes(t).items() if "--watchdog " not in line}


def heartbeat(t, pid):
    """(beat, stop, CommandLine) of the program's section, or None when there is none."""
    out = t.ctl("heartbeat", pid, check=False)
    if not out.strip():
        return None
    first, _, line = out.partition("\n")
    beat, stop = (int(x) for x in first.split())
    return beat, stop, line.rstrip("\n")


def linux_pid_of_program(t):
    found = [lpid for lpid, cmd in t.linux_pids().items()
             if "--watchdog" not in cmd and not cmd.startswith("timeout ")]
    assert len(found) == 1, t.linux_pids()
    return found[0]


def wait_new_linux_program(t, before, timeout):
    """Seconds until a program process not in `before` (Linux pids) shows up; None if none did.
    Read from /proc, so no Wine start of the driver delays the reading."""
    started = time.time()
    found = wait_for(lambda: [p for p, cmd in t.linux_pids().items() if p not in before and "--watchdog" not in cmd
                              and not cmd.startswith("timeout ")], timeout, step=0.02)
    return time.time() - started if found else None


def wait_new_program(t, before, timeout):
    """The one process of this exe that was not among `before` (taken before the kill)."""
    got = wait_for(lambda: [p for p in t.windows_pids() if p not in before], timeout, step=0.05)
    assert got, f"no restarted program after {timeout}s: {processes(t)}"
    assert len(got) == 1, processes(t)
    # A process only just started may not yet have a command line to read.
    line = wait_for(lambda: t.ctl("cmdline", got[0], check=False).strip(), 30)
    assert line and "--watchdog " not in line, processes(t)
    return got[0]


def wait_watched(t, pid):
    """Waits for the section of `pid` and gives the watchdog's 200 ms poll time to open it."""
    assert wait_for(lambda: heartbeat(t, pid), 15), f"no section for {pid}"
    time.sleep(0.6)


def close_program(t, pid):
    """Closes the current program through its window, so it raises Stop like a user's close."""
    t.pid = pid
    t.ctl("wait", pid, 30)  # a restarted process shows in the list before its window exists
    t.ctl("close", pid, 20)  # fails unless the process ended
    assert wait_for(lambda: not t.windows_pids(), 30), processes(t)


@pytest.fixture
def guarded(tavix_factory):
    made = []

    def make(**kw):
        settings = {"Watchdog": 1, "AutoStartSrv": 0}
        settings.update(kw.pop("settings", {}))
        t = tavix_factory(settings=settings, **kw)
        made.append(t)
        return t

    yield make
    for t in made:
        # Watchdogs first, so none restarts a program that is being killed.
        for lpid, cmd in t.linux_pids().items():
            if "--watchdog" in cmd:
                os.kill(lpid, signal.SIGKILL)
        for lpid in t.linux_pids():
            os.kill(lpid, signal.SIGCONT)
        if t.windows_pids():
            t.kill()


def test_killed_program_restarts_at_once_with_one_no_spawn_switch_under_the_same_watchdog(guarded):
    t = guarded(args=["/autostart"])
    first = t.pid
    dogs = wait_for(lambda: watchdogs(t), 10)
    assert list(dogs.values()) == [f'"{t.winexe}" --watchdog {first}']
    original = processes(t)[first]
    assert NO_SPAWN not in original

    # Three crashes in a row, each a quick failure: every restart comes at once.
    current = first
    for crash in range(3):
        wait_watched(t, current)
        before, before_linux = set(t.windows_pids()), set(t.linux_pids())
        os.kill(linux_pid_of_program(t), signal.SIGKILL)
        delay = wait_new_linux_program(t, before_linux, 10)
        assert delay is not None and delay < 3.0, f"restart {crash + 1}: {delay}"
        restarted = wait_new_program(t, before, 10)
        assert processes(t)[restarted] == original + AFTER_EXIT + NO_SPAWN
        t.wait_serving(20)
        # Said by the new copy, right after its start line.
        lines = t.log_lines()
        assert lines[-1 - [line.endswith("Tavix 已启动") for line in reversed(lines)].index(True) + 1].endswith(
            RESTARTED_AFTER_EXIT)
        assert t.log_text().count(RESTARTED_AFTER_EXIT) == crash + 1
        assert list(watchdogs(t)) == list(dogs)
        current = restarted

    # The restarted program has no watchdog child of its own; switching its guard off still ends the watchdog.
    wait_watched(t, current)
    t.pid = current
    t.ctl("click", current, WATCHDOG_SWITCH)
    assert wait_for(lambda: not watchdogs(t), 30), processes(t)
    assert heartbeat(t, current) is None
    time.sleep(2)
    assert list(programs(t)) == [current]
    close_program(t, current)


def test_hung_main_thread_is_replaced_after_15s_but_a_12s_stall_is_not(guarded):
    t = guarded(args=["/autostart"])
    first = t.pid
    assert wait_for(lambda: watchdogs(t), 10)
    wait_watched(t, first)
    lpid = linux_pid_of_program(t)

    os.kill(lpid, signal.SIGSTOP)
    time.sleep(12)
    os.kill(lpid, signal.SIGCONT)
    time.sleep(4)
    assert list(programs(t)) == [first]
    t.wait_serving(10)
    beat = heartbeat(t, first)[0]
    assert wait_for(lambda: heartbeat(t, first)[0] != beat, 30), "beat did not resume"

    before, before_linux = set(t.windows_pids()), set(t.linux_pids())
    os.kill(lpid, signal.SIGSTOP)
    try:
        waited = wait_new_linux_program(t, before_linux, 20)
    finally:
        try:
            os.kill(lpid, signal.SIGCONT)
        except OSError:
            pass
    # Beyond the 15 s limit by up to one 2 s beat period and one 1 s watch step.
    assert waited is not None and waited > 12, waited
    restarted = wait_new_program(t, before, 10)
    assert first not in t.windows_pids()
    assert re.search(r"/autostart --restart-reason=hang:\d+" + NO_SPAWN + "$", processes(t)[restarted])
    t.wait_serving(20)
    hung = re.findall(r"\[守护\] 上次运行异常结束（无响应 (\d+) 秒），已自动重新启动", t.log_text())
    assert len(hung) == 1 and 15 <= int(hung[0]) <= 20, hung
    assert RESTARTED_AFTER_EXIT not in t.log_text()
    close_program(t, restarted)


def test_close_from_window_raises_stop_and_the_watchdog_ends_without_restart(guarded):
    t = guarded()
    dog = wait_for(lambda: watchdogs(t), 10)
    assert len(dog) == 1
    wait_watched(t, t.pid)
    dog_linux = [lpid for lpid, cmd in t.linux_pids().items() if "--watchdog" in cmd]
    assert len(dog_linux) == 1
    saved_before = t.ini.stat().st_mtime

    closing = subprocess.Popen(["timeout", "30", "wine", winpath(BUILD / "tavixctl.exe"), "close", str(t.pid), "15"],
                               env=wine_env(t.display, t.prefix), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The close writes the settings file key by key right before it raises Stop.
    last_save = dog_ended = None
    deadline = time.time() + 10
    while dog_ended is None and time.time() < deadline:
        mtime = t.ini.stat().st_mtime
        if mtime != saved_before:
            last_save = mtime
        if not os.path.exists(f"/proc/{dog_linux[0]}"):
            dog_ended = time.time()
        time.sleep(0.01)
    assert closing.wait(30) == 0
    # The watchdog sees Stop within one 1 s watch step; one that missed it would live on for
    # the close's full 3 s wait. Measured under Wine: 1.4-2.6 s when it sees Stop, 4.0-4.8 s
    # when the close has to terminate it (the process exits take their share of both).
    assert dog_ended and last_save, (dog_ended, last_save)
    assert dog_ended - last_save < 3.5, dog_ended - last_save
    time.sleep(3)
    assert t.windows_pids() == []
    assert t.log_text().count("Tavix 已启动") == 1


def test_switching_off_ends_watchdog_and_releases_section_and_on_starts_a_new_one(guarded):
    t = guarded()
    assert wait_for(lambda: watchdogs(t), 10)
    assert heartbeat(t, t.pid) is not None
    t.ctl("click", t.pid, WATCHDOG_SWITCH)
    t.wait_log("[守护] 进程守护已关闭")
    assert watchdogs(t) == {}
    assert heartbeat(t, t.pid) is None

    # A program started by a watchdog spawns none until its switch is turned on again.
    u = guarded(args=["--no-spawn-watchdog"])
    assert wait_for(lambda: heartbeat(u, u.pid), 10)
    time.sleep(1)
    assert watchdogs(u) == {}
    u.ctl("click", u.pid, WATCHDOG_SWITCH)
    assert heartbeat(u, u.pid) is None
    u.ctl("click", u.pid, WATCHDOG_SWITCH)
    text = u.wait_log("[守护] 看门狗进程已启动 (PID ")
    assert "[守护] 进程守护已开启" in text
    dogs = wait_for(lambda: watchdogs(u), 10)
    assert list(dogs.values()) == [f'"{u.winexe}" --watchdog {u.pid}']
    assert f"(PID {next(iter(dogs))})" in text


def test_no_spawn_switch_twice_is_stored_as_neither_and_restored_as_one(guarded):
    t = guarded(args=["/autostart", "--no-spawn-watchdog", "--no-spawn-watchdog"])
    line = processes(t)[t.pid]
    assert line.count(NO_SPAWN) == 2
    area = wait_for(lambda: heartbeat(t, t.pid), 10)
    assert area[1] == 0
    assert area[2] == line.replace(NO_SPAWN, "")

    # Off and on gives it a watchdog of its own; a crash then restarts it with exactly one switch.
    t.ctl("click", t.pid, WATCHDOG_SWITCH)
    t.ctl("click", t.pid, WATCHDOG_SWITCH)
    assert wait_for(lambda: watchdogs(t), 10)
    wait_watched(t, t.pid)
    before = set(t.windows_pids())
    os.kill(linux_pid_of_program(t), signal.SIGKILL)
    restarted = wait_new_program(t, before, 10)
    assert processes(t)[restarted] == line.replace(NO_SPAWN, "") + AFTER_EXIT + NO_SPAWN
    close_program(t, restarted)


def test_restarted_program_with_guard_off_is_given_up_after_10s(guarded):
    t = guarded()
    assert wait_for(lambda: watchdogs(t), 10)
    wait_watched(t, t.pid)
    dog = [lpid for lpid, cmd in t.linux_pids().items() if "--watchdog" in cmd]
    assert len(dog) == 1
    t.settings["Watchdog"] = 0
    write_ini(t.ini, t.settings)
    before, before_linux = set(t.windows_pids()), set(t.linux_pids())
    os.kill(linux_pid_of_program(t), signal.SIGKILL)
    assert wait_new_linux_program(t, before_linux, 10) is not None
    restarted_at = time.time()
    # The watchdog looks for the new program's section for 10 s, then gives up.
    gone = wait_for(lambda: not os.path.exists(f"/proc/{dog[0]}"), 14, step=0.05)
    waited = time.time() - restarted_at
    assert gone and 9 < waited < 13, waited
    restarted = wait_new_program(t, before, 10)
    assert heartbeat(t, restarted) is None
    assert list(programs(t)) == [restarted]
    close_program(t, restarted)


def test_hundred_off_on_cycles_leak_no_handles_and_leave_one_watchdog(guarded):
    t = guarded()
    assert wait_for(lambda: watchdogs(t), 10)
    t.ctl("clickn", t.pid, WATCHDOG_SWITCH, 2)
    after_first = int(t.ctl("handles", t.pid))
    assert after_first > 0
    t.ctl("clickn", t.pid, WATCHDOG_SWITCH, 198, timeout=600)
    after_hundred = int(t.ctl("handles", t.pid))
    assert after_hundred <= after_first
    dogs = wait_for(lambda: watchdogs(t), 10)
    assert len(dogs) == 1, dogs
    assert heartbeat(t, t.pid)[1] == 0


def test_close_terminates_a_watchdog_that_does_not_end_within_3s(guarded):
    t = guarded()
    assert wait_for(lambda: watchdogs(t), 10)
    wait_watched(t, t.pid)
    dog = [lpid for lpid, cmd in t.linux_pids().items() if "--watchdog" in cmd]
    assert len(dog) == 1
    os.kill(dog[0], signal.SIGSTOP)
    started = time.time()
    t.ctl("close", t.pid, 40)
    took = time.time() - started
    assert wait_for(lambda: not t.windows_pids(), 30), processes(t)
    # It waited the 3 s out (the lower bound); the upper one only tells a close from a hang.
    assert 2.5 < took < 30, took


def test_quick_off_on_in_a_restarted_program_leaves_exactly_one_watchdog(guarded):
    # The old watchdog still holds the section when the switch comes back on;
    # the new section must not clear its Stop flag before it has seen it.
    t = guarded()
    assert wait_for(lambda: watchdogs(t), 10)
    wait_watched(t, t.pid)
    before = set(t.windows_pids())
    os.kill(linux_pid_of_program(t), signal.SIGKILL)
    restarted = wait_new_program(t, before, 10)
    wait_watched(t, restarted)
    old_dogs = set(watchdogs(t))
    t.pid = restarted
    t.ctl("clickn", restarted, WATCHDOG_SWITCH, 2)
    t.wait_log("[守护] 看门狗进程已启动 (PID ")
    time.sleep(3)
    dogs = watchdogs(t)
    assert len(dogs) == 1, processes(t)
    assert not (set(dogs) & old_dogs), processes(t)
    assert list(dogs.values()) == [f'"{t.winexe}" --watchdog {restarted}']


def test_restart_after_a_kill_is_not_refused_and_then_holds_the_installation(guarded):
    t = guarded(args=["/autostart"])
    dogs = wait_for(lambda: watchdogs(t), 10)
    wait_watched(t, t.pid)
    before = set(t.windows_pids())
    os.kill(linux_pid_of_program(t), signal.SIGKILL)
    restarted = wait_new_program(t, before, 10)
    t.wait_serving(20)

    # A start by hand now finds the restarted copy and ends; the watchdog goes on watching it.
    r = subprocess.run(["timeout", "30", "wine", t.winexe], env=wine_env(t.display, t.prefix), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert r.returncode == 0
    assert list(programs(t)) == [restarted]
    assert list(watchdogs(t)) == list(dogs)
    close_program(t, restarted)
