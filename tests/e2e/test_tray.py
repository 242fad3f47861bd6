"""The tray: minimise hides the window, the icon's callback and menu show, hide, open About and exit.
Every click goes through the icon in Wine's own tray, so the icon's registered callback message is what
reaches the window."""
import socket

import pytest

from gui import ini, wait_until
from product import ID
from release import version

WM_SYSCOMMAND, SC_MINIMIZE = 0x0112, 0xF020


@pytest.fixture
def make(tavix_factory):
    """Starts a Tavix in this worker's prefix once the display's tray window is up; a Tavix that
    starts before it finds no tray to add its icon to."""
    def start(**settings):
        tavix_factory(start=False).ctl("waitclass", "Shell_TrayWnd", 30)
        t = tavix_factory(settings=settings)
        # The window exists a moment before it is shown; on a loaded machine the tests came first.
        wait_until(lambda: visible(t), timeout=60, what="the window shown")
        return t
    return start


@pytest.fixture
def idle(make):
    return make(AutoStartSrv=0)


def visible(t):
    return t.ctl("visible", t.pid).strip() == "1"


def tray_click(t, how):
    """Clicks the icon in the tray, which relays the click as the icon's own callback message;
    returns once the window has handled it."""
    t.ctl("trayclick", t.pid, how)


def tray_menu(t, *keys):
    """Opens the tray menu and presses keys in it; returns the first item's text, or None when the
    platform does not let another process read the menu (Wine keeps menus per process).
    The menu opens at the pointer, which may already have selected the first item: key sequences
    start with "up", which lands on the last item from either state."""
    first = t.ctl("traymenu", t.pid, *keys).strip()
    return None if first == "?" else first


def test_tray_icon_is_created_and_logged(idle):
    idle.wait_log("[托盘] 托盘图标已创建")


def test_minimise_hides_and_the_tray_click_restores(idle):
    assert visible(idle)
    idle.ctl("send", idle.pid, WM_SYSCOMMAND, SC_MINIMIZE, 0)
    wait_until(lambda: not visible(idle), what="hidden after minimise")
    tray_click(idle, "left")
    assert visible(idle)
    # Restored, not shown minimised: the client area has its size again.
    assert idle.ctl("winrect", idle.pid).split()[2] != "0"
    tray_click(idle, "left")
    assert not visible(idle)


def test_double_click_toggles_three_times(idle):
    # Both button-ups and the double click between them toggle.
    tray_click(idle, "double")
    assert not visible(idle)


def test_menu_first_item_hides_and_shows(idle):
    first = tray_menu(idle, "up", "down", "return")
    assert first in (None, "隐藏主界面")
    wait_until(lambda: not visible(idle), what="hidden by the menu")
    first = tray_menu(idle, "up", "down", "return")
    assert first in (None, "显示主界面")
    wait_until(lambda: visible(idle), what="shown by the menu")


def _about(t):
    tray_menu(t, "up", "down", "down", "return")
    owned = wait_until(lambda: t.ctl("msgboxowned", t.pid, check=False).strip(), what="About box")
    caption, text = t.ctl("msgbox", t.pid).split("\n")[:2]
    return owned, caption, text


def test_about_box_is_owned_only_while_the_window_is_visible(idle):
    owned, caption, first_line = _about(idle)
    assert (owned, caption, first_line) == ("1", "关于 Tavix", f"Tavix 服务端  v{version()}")
    tray_click(idle, "left")
    assert not visible(idle)
    owned, caption, _ = _about(idle)
    assert (owned, caption) == ("0", "关于 Tavix")


def test_menu_exit_asks_like_the_close_button_while_serving_then_closes(make):
    tavix = make()
    tavix.ctl("settext", tavix.pid, ID["IdRetentionEdit"], "66")
    IDYES, IDCANCEL = 6, 2

    def exit_from_menu(answer):
        wait_until(lambda: not tavix.ctl("msgboxowned", tavix.pid, check=False).strip(), what="no box from before")
        tavix.ctl("traymenu", tavix.pid, "up", "return")
        wait_until(lambda: tavix.ctl("msgboxowned", tavix.pid, check=False).strip(), what="the close question")
        return tavix.ctl("msgbox", tavix.pid, answer).split("\n")[:3]

    caption, text, buttons = exit_from_menu(IDCANCEL)
    assert (caption, text, buttons) == ("Tavix", "关闭后摄像机将无法上传图片。确定要退出 Tavix 吗？", "退出|最小化到托盘|取消")
    assert tavix.proc.poll() is None
    socket.create_connection(("127.0.0.1", tavix.port), timeout=5).close()
    exit_from_menu(IDYES)
    assert tavix.proc.wait(60) == 0
    assert ini(tavix)["RetTime"] == "66"
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", tavix.port), timeout=2).close()


def test_menu_exit_while_stopped_closes_without_asking(idle):
    idle.ctl("traymenu", idle.pid, "up", "return")
    assert idle.proc.wait(60) == 0
