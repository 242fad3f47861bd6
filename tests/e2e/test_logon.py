"""Start at logon: the TavixServer value under HKCU Run, written and deleted by the switch.

The Run key lives in the Wine prefix, which every other test shares; these tests run in a
copy of it, so parallel tests never see each other's values. The switch is owner-drawn and
keeps no check state of its own, so what it shows is read from the screen.
"""
import subprocess
import time

import pytest

from gui import Image, ints, screenshot
from product import ID
from tavix import copy_prefix, stop_wineserver, wine_env

LOGON_SWITCH = ID["IdLogonSwitch"]
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
VALUE = "TavixServer"


@pytest.fixture(scope="session")
def logon_prefix(tmp_path_factory, display):
    prefix = copy_prefix(tmp_path_factory.mktemp("logon") / "prefix")
    # Our own server for the copy, kept up for the session: a server or system process that a
    # later captured call started would hold that call's output pipe open until Tavix ends.
    server = subprocess.Popen(["wineserver", "-f", "-p"], env=wine_env(display, prefix),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    subprocess.run(["timeout", "120", "wine", "reg", "delete", RUN_KEY, "/v", VALUE, "/f"],
                   env=wine_env(display, prefix), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    yield prefix
    stop_wineserver(server, prefix)


def reg(prefix, *args):
    return subprocess.run(["timeout", "120", "wine", "reg", *args], env=wine_env(prefix=prefix),
                          capture_output=True, text=True, errors="replace")


def run_value(prefix):
    """(type, data) of TavixServer, or None when it is absent."""
    r = reg(prefix, "query", RUN_KEY, "/v", VALUE)
    for line in r.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if r.returncode == 0 and len(parts) >= 2 and parts[0] == VALUE:
            return parts[1], parts[2] if len(parts) > 2 else ""
    return None


@pytest.fixture
def logon(tavix_factory, logon_prefix):
    reg(logon_prefix, "delete", RUN_KEY, "/v", VALUE, "/f")

    def make(**kw):
        return tavix_factory(prefix=logon_prefix, **kw)

    yield make
    reg(logon_prefix, "delete", RUN_KEY, "/v", VALUE, "/f")


ACCENT, GREY = (255, 106, 0), (188, 188, 188)


def shown_state(t):
    """True when the switch is drawn on (accent track), False when off (grey track)."""
    rect = tuple(ints(t.ctl("rect", t.pid, LOGON_SWITCH)))
    img = Image(screenshot(t, t.dir / "switch.png"))
    accent, grey = img.count(rect, ACCENT), img.count(rect, GREY)
    assert accent or grey, "switch not drawn"
    return accent > grey


def shows(t, on, timeout=5):
    """Waits for the switch to be drawn in state `on` (a repaint follows each flip)."""
    deadline = time.time() + timeout
    while shown_state(t) != on:
        if time.time() > deadline:
            return False
        time.sleep(0.2)
    return True


def test_switch_registers_quoted_path_with_autostart_and_unregisters(logon, logon_prefix):
    t = logon(name="dir with space")
    assert shows(t, False)

    t.ctl("click", t.pid, LOGON_SWITCH)
    t.wait_log("[开机启动] 已注册开机启动")
    assert run_value(logon_prefix) == ("REG_SZ", f'"{t.winexe}" /autostart')
    assert shows(t, True)

    t.ctl("click", t.pid, LOGON_SWITCH)
    t.wait_log("[开机启动] 已注销开机启动")
    assert run_value(logon_prefix) is None
    assert shows(t, False)
    assert VALUE not in (t.dir / "Tavix.ini").read_bytes().decode("utf-16-le", errors="replace")


def test_switching_off_a_value_removed_by_another_tool_says_not_registered(logon, logon_prefix):
    t = logon()
    t.ctl("click", t.pid, LOGON_SWITCH)
    t.wait_log("[开机启动] 已注册开机启动")
    assert reg(logon_prefix, "delete", RUN_KEY, "/v", VALUE, "/f").returncode == 0

    t.ctl("click", t.pid, LOGON_SWITCH)
    text = t.wait_log("[开机启动] 尚未注册，无需注销")
    assert "[开机启动] 已注销开机启动" not in text
    assert shows(t, False)


@pytest.mark.parametrize("kind,data", [(None, None), ("REG_SZ", "anything at all"), ("REG_DWORD", "0"),
                                       ("REG_BINARY", "00ff"), ("REG_SZ", "")])
def test_switch_shows_whether_a_value_of_any_kind_exists_at_start(logon, logon_prefix, kind, data):
    if kind:
        assert reg(logon_prefix, "add", RUN_KEY, "/v", VALUE, "/t", kind, "/d", data, "/f").returncode == 0
    placed = run_value(logon_prefix)
    assert (placed is not None) == bool(kind)
    t = logon()
    assert shows(t, bool(kind))
    # At start the value is only read, never rewritten.
    assert run_value(logon_prefix) == placed
