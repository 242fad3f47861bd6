"""Health at a glance: the facts line after uploads, the attention state on a full volume, the stopped
state, the tray's tip and icon (read back through the shell's tray), the close question on x, and a
clean end when Windows ends the session.

The status colour is read from the screen; the tray tip from the tooltip the shell keeps for the icon."""
import ftplib
import io
import os
import socket
import time

import pytest

from ftpclients import wait_for
from gui import Image, screenshot, wait_until
from product import ID

FACTS, STATUS, STOP = ID["IdFacts"], ID["IdStatus"], ID["IdStop"]
WM_SYSCOMMAND, SC_CLOSE = 0x0112, 0xF060
WM_QUERYENDSESSION, WM_ENDSESSION = 0x0011, 0x0016
IDYES, IDNO, IDCANCEL = 6, 7, 2
GREEN, AMBER, GREY = (80, 220, 100), (255, 176, 0), (150, 150, 150)
QUESTION = "关闭后摄像机将无法上传图片。确定要退出 Tavix 吗？"
OWN_PASS = "cam-2026"


@pytest.fixture
def make(tavix_factory):
    """A Tavix started once the display's tray is up, with a password of its own (a default one
    would colour the facts line by itself)."""
    def start(**settings):
        probe = tavix_factory(start=False)
        if probe._run_ctl(("waitclass", "Shell_TrayWnd", 2), 60)[0] != 0:
            # A prefix's desktop, and with it the tray, comes with its first window.
            warm = tavix_factory(settings={"AutoStartSrv": 0})
            probe.ctl("waitclass", "Shell_TrayWnd", 60, timeout=90)
            warm.close()
        settings.setdefault("Pass", OWN_PASS)
        return tavix_factory(settings=settings)
    return start


def facts(t):
    return t.text(FACTS)


def tip(t):
    return t.ctl("traytip", t.pid).strip()


def status_colours(t, tmp_path, name):
    """How many pixels of the status text are green, amber and grey."""
    img = Image(screenshot(t, tmp_path / name))
    x, y, w, h = (int(v) for v in t.ctl("rect", t.pid, STATUS).split())
    return tuple(img.count((x, y, w, h), c) for c in (GREEN, AMBER, GREY))


def upload(t, name, data, source="127.0.0.1", folder=None):
    """One picture from `source`, into `folder` (made when missing) when given, as a channel of an NVR sends it."""
    with ftplib.FTP(timeout=30, source_address=(source, 0)) as f:
        f.connect("127.0.0.1", t.port)
        f.login(t.user, t.password)
        if folder:
            try:
                f.mkd(folder)
            except ftplib.error_perm:
                pass
            f.cwd(folder)
        f.storbinary(f"STOR {name}", io.BytesIO(data))


def test_facts_line_and_tray_tip_after_uploads(make, tmp_path):
    t = make()
    wait_until(lambda: "状态正常" in facts(t), what=lambda: facts(t))
    assert "最近上传：暂无" in facts(t)
    assert tip(t) == f"Tavix · 运行中 · 端口 {t.port}"
    upload(t, "a.jpg", b"x" * 1000)
    upload(t, "b.jpg", b"y" * 2000, source="127.0.0.2")
    t.wait_log("127.0.0.2 -> ")
    text = wait_until(lambda: "今日上传：2 张 · 失败 0 张" in facts(t) and facts(t), what=lambda: facts(t))
    stamp = time.strftime("%H:%M")
    lines = text.split("\r\n")
    assert lines[0].startswith("最近上传：") and lines[0].endswith(" · 127.0.0.2"), lines
    assert lines[0][5:10] in (stamp, time.strftime("%H:%M", time.localtime(time.time() - 60))), lines
    assert lines[2].startswith("剩余空间：") and lines[2].endswith(" GB"), lines
    assert lines[3] == "状态正常"
    shown = wait_until(lambda: "最近上传" in tip(t) and tip(t), what=lambda: tip(t))
    assert shown == f"Tavix · 运行中 · 端口 {t.port} · 最近上传 {lines[0][5:10]}"
    green, amber, _ = status_colours(t, tmp_path, "normal.png")
    assert green > 0 and amber == 0


def test_default_password_shows_in_the_facts_line(make):
    t = make(Pass="kelpo")
    wait_until(lambda: "注意：仍在使用默认密码，请修改" in facts(t), what=lambda: facts(t))
    # Not a fault of the service: the tray stays calm.
    assert "仍在使用默认密码" not in tip(t)


@pytest.fixture
def full_volume(tmpfs, tmp_path):
    return tmpfs(tmp_path / "small", "2m")


def test_full_volume_turns_status_and_tray_to_attention(make, full_volume, tmp_path):
    from tavix import winpath
    t = make(Path=winpath(full_volume))
    # A 2 MiB volume is below 1 GB free from the start.
    wait_until(lambda: "注意：剩余空间不足" in facts(t), what=lambda: facts(t))
    assert tip(t) == f"Tavix · 运行中 · 端口 {t.port} · 剩余空间不足"
    with pytest.raises(ftplib.error_temp, match="452"):
        upload(t, "big.jpg", os.urandom(3 * 1024 * 1024))
    text = wait_until(lambda: "注意：磁盘已满，上传失败" in facts(t) and facts(t), what=lambda: facts(t))
    assert "今日上传：0 张 · 失败 1 张" in text
    wait_until(lambda: tip(t).endswith(" · 磁盘已满，上传失败"), what=lambda: tip(t))
    green, amber, _ = status_colours(t, tmp_path, "attention.png")
    assert amber > 0 and green == 0
    # The service still runs: the state is attention, not stopped.
    assert t.text(STATUS) == f"● 运行中 · 端口 {t.port}"


def test_stop_turns_status_and_tray_to_stopped(make, tmp_path):
    t = make()
    wait_until(lambda: tip(t).startswith("Tavix · 运行中"), what=lambda: tip(t))
    t.ctl("click", t.pid, STOP)
    wait_until(lambda: tip(t) == "Tavix · 未启动", what=lambda: tip(t))
    assert facts(t).endswith("服务未启动，摄像机无法上传")
    green, amber, grey = status_colours(t, tmp_path, "stopped.png")
    assert grey > 0 and green == amber == 0


def test_tray_icon_comes_back_after_taskbar_created(make):
    t = make()
    assert t.ctl("trayicons", t.pid).strip() == "1"
    t.ctl("traydelete", t.pid)
    wait_until(lambda: t.ctl("trayicons", t.pid).strip() == "0", what="icon gone")
    t.ctl("taskbarcreated", t.pid)
    wait_until(lambda: t.ctl("trayicons", t.pid).strip() == "1", what="icon back")
    t.wait_log("[托盘] 任务栏已重启，托盘图标已恢复")
    # It comes back in its current look and tip.
    assert tip(t).startswith(f"Tavix · 运行中 · 端口 {t.port}")


def serving(t):
    try:
        socket.create_connection(("127.0.0.1", t.port), timeout=5).close()
        return True
    except OSError:
        return False


def ask_close(t, answer):
    """x on the caption; returns the question's caption, text and button labels, answered with `answer`."""
    # A box answered a moment ago may still be on its way out; a new question must not be taken for it.
    wait_until(lambda: not t.ctl("msgboxowned", t.pid, check=False).strip(), what="no box left from before")
    t.ctl("post", t.pid, WM_SYSCOMMAND, SC_CLOSE, 0)
    wait_until(lambda: t.ctl("msgboxowned", t.pid, check=False).strip(), what="the close question")
    return t.ctl("msgbox", t.pid, answer).split("\n")[:3]


def visible(t):
    return t.ctl("visible", t.pid).strip() == "1"


def test_close_button_asks_while_serving(make):
    t = make()
    caption, text, buttons = ask_close(t, IDCANCEL)
    assert (caption, text, buttons) == ("Tavix", QUESTION, "退出|最小化到托盘|取消")
    time.sleep(1)
    assert t.proc.poll() is None and serving(t) and visible(t)
    ask_close(t, IDNO)
    wait_until(lambda: not visible(t), what="hidden to the tray")
    assert t.proc.poll() is None and serving(t)
    ask_close(t, IDYES)
    assert t.proc.wait(20) == 0


def test_close_button_while_stopped_closes_without_asking(make):
    t = make(AutoStartSrv=0)
    t.ctl("post", t.pid, WM_SYSCOMMAND, SC_CLOSE, 0)
    assert t.proc.wait(20) == 0


def test_end_of_session_stops_cleanly_and_is_not_restarted(make):
    t = make(Watchdog=1)
    wait_for(lambda: len(t.windows_pids()) == 2, 15)  # the program and its watchdog
    assert t.ctl("send", t.pid, WM_QUERYENDSESSION, 0, 0).strip() == "1"
    t.ctl("post", t.pid, WM_ENDSESSION, 1, 0)
    assert t.proc.wait(20) == 0
    assert "Windows 正在注销或关机，Tavix 退出" in t.log_text()
    assert not serving(t)
    # The watchdog was told to stand down: nothing comes back.
    time.sleep(5)
    assert t.windows_pids() == []
    assert t.log_text().count("Tavix 已启动") == 1
