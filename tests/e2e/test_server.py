"""Starting and stopping the service through the window: the start checks with
their message boxes, the stored root folder, bind failures, and a stop that
ends idle sessions."""
import re
import socket
import threading
import time

import pytest

from ftpclients import RawFtp, wait_for
from product import ID
from tavix import read_ini, winpath

PORT_BOX, USER_BOX, PASS_BOX, PATH_BOX = (ID[k] for k in ("IdPortEdit", "IdUserEdit", "IdPassEdit", "IdPathEdit"))
START, STOP = ID["IdStart"], ID["IdStop"]
PORT_RANGE = ("提示", "端口号必须在 1-65535 之间")


@pytest.fixture
def stopped(tavix_factory):
    """A Tavix whose service is not started yet."""
    return tavix_factory(settings={"AutoStartSrv": 0})


def message_box(t, timeout=15):
    """(caption, text) of the box the window shows; dismisses it and waits until it is gone."""
    deadline = time.time() + timeout
    while True:
        out = t.ctl("msgbox", t.pid, check=False)
        if out.strip():
            break
        assert time.time() < deadline, "no message box"
        time.sleep(0.2)
    caption, text = out.split("\n")[:2]
    assert wait_for(lambda: not t.ctl("msgbox", t.pid, check=False).strip(), timeout=10)
    return caption, text


def press_start(t, port=None, path=None, user=None, password=None):
    for box, value in ((PORT_BOX, port), (PATH_BOX, path), (USER_BOX, user), (PASS_BOX, password)):
        if value is not None:
            t.ctl("settext", t.pid, box, value)
    t.ctl("cmd", t.pid, START)


def stop_service(t):
    count = t.log_text().count("[服务] FTP 服务已停止")
    t.ctl("cmd", t.pid, STOP)
    t.wait_log("[服务] FTP 服务已停止", count=count + 1)


def service_lines(t):
    return [line for line in t.log_lines() if "[服务]" in line or "[错误]" in line]


def ini_value(t, key):
    return dict(read_ini(t.ini)).get(key)


@pytest.mark.parametrize("text", ["0", "65536", "-21", "abc", "", "0" * 31 + "21"])
def test_port_out_of_range_is_refused_with_a_notice(stopped, text):
    before = stopped.ini.read_bytes()
    press_start(stopped, port=text)
    assert message_box(stopped) == PORT_RANGE
    time.sleep(0.3)
    assert [line.split("] ", 1)[1] for line in service_lines(stopped)] == [
        "[错误] 端口号无效：%s（必须在 1-65535 之间），服务未启动" % text[:31]]
    assert stopped.ini.read_bytes() == before
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", stopped.port), timeout=2).close()


@pytest.mark.parametrize("form", ["000{}", "{}abc", "  +{}"])
def test_port_text_is_read_as_a_leading_decimal(stopped, form):
    press_start(stopped, port=form.format(stopped.port))
    stopped.wait_log("[服务] FTP 服务已启动，端口 %d，" % stopped.port)
    stopped.wait_serving()
    assert ini_value(stopped, "Port") == str(stopped.port)


def test_empty_path_is_refused_and_nothing_is_saved(stopped, tmp_path):
    before = stopped.ini.read_bytes()
    press_start(stopped, port=str(stopped.port + 1), path="")
    assert message_box(stopped) == ("提示", "请设置保存路径")
    time.sleep(0.3)
    assert stopped.ini.read_bytes() == before
    assert [line.split("] ", 1)[1] for line in service_lines(stopped)] == ["[错误] 未设置保存路径，服务未启动"]


def test_path_that_cannot_be_created_is_refused(stopped, tmp_path):
    blocker = tmp_path / "file.txt"
    blocker.write_bytes(b"x")
    before = stopped.ini.read_bytes()
    press_start(stopped, path=winpath(blocker) + "\\sub")
    assert message_box(stopped) == ("错误", "保存路径无法创建")
    time.sleep(0.3)
    assert stopped.ini.read_bytes() == before
    lines = service_lines(stopped)
    assert len(lines) == 1 and re.search(r"\[错误\] 保存路径无法创建：%s \(错误码 \d+[^)]*\)，服务未启动$"
                                         % re.escape(winpath(blocker) + "\\sub"), lines[0]), lines


@pytest.mark.parametrize("typed,stored,made", [
    ("{base}\\new\\deep\\image\\", "{base}\\new\\deep\\image", "new/deep/image"),
    ("{base}\\x/data//", "{base}\\x/data", "x/data"),
    ("{base}\\中文 目录\\", "{base}\\中文 目录", "中文 目录"),
    ("Z:\\", "Z:\\", None),
])
def test_root_folder_is_created_and_trimmed(stopped, tmp_path, typed, stored, made):
    base = winpath(tmp_path)
    typed, stored = typed.format(base=base), stored.format(base=base)
    press_start(stopped, path=typed)
    log = stopped.wait_log("[服务] FTP 服务已启动")
    assert log.replace("\r\n", "\n").splitlines()[-1].endswith(
        "[服务] FTP 服务已启动，端口 %d，根目录 %s" % (stopped.port, stored))
    assert ini_value(stopped, "Path") == stored
    if made:
        assert (tmp_path / made).is_dir()
    with RawFtp(stopped.port) as c:
        c.login(stopped.user, stopped.password)
    stop_service(stopped)


def test_bind_failure_is_logged_and_shown_and_settings_are_saved(stopped, tmp_path):
    with socket.socket() as squatter:
        squatter.bind(("0.0.0.0", stopped.port))
        squatter.listen(1)
        press_start(stopped, user="camera", path=winpath(tmp_path / "r2"))
        assert message_box(stopped) == ("错误", "端口 %d 绑定失败，可能被占用" % stopped.port)
        line = [line for line in service_lines(stopped) if "[错误]" in line]
        assert len(line) == 1
        m = re.search(r"\[错误\] 端口 (\d+) 绑定失败 \(WSA (\d+)(（[^）]+）)?\)$", line[0])
        assert m and int(m.group(1)) == stopped.port and int(m.group(2)) != 0, line
        assert ini_value(stopped, "User") == "camera"
        assert ini_value(stopped, "Path") == winpath(tmp_path / "r2")
        assert not any("FTP 服务已启动" in line for line in stopped.log_lines())
    # The window stayed stopped, so a second press works once the port is free.
    press_start(stopped)
    stopped.wait_log("[服务] FTP 服务已启动")
    with RawFtp(stopped.port) as c:
        c.login("camera", stopped.password)


def test_stop_ends_idle_sessions_and_start_again_on_the_same_port(tavix):
    tavix.wait_log("(当前连接 0)")  # the harness's readiness probe has gone
    a, b = RawFtp(tavix.port), RawFtp(tavix.port)
    try:
        a.login(tavix.user, tavix.password)
        tavix.wait_log("(当前连接 2)")
        stop_service(tavix)
        for c in (a, b):
            c.sock.settimeout(10)
            assert c.sock.recv(100) == b""  # closed with no reply
    finally:
        a.close()
        b.close()
    lines = tavix.log_lines()
    stop_at = max(i for i, line in enumerate(lines) if "[服务] FTP 服务已停止" in line)
    started_at = max(i for i, line in enumerate(lines) if "[服务] FTP 服务已启动" in line)
    gone = [line for line in lines[started_at:stop_at] if "[断开]" in line]
    # Each count is taken under the list lock, but the two sessions log after
    # releasing it, so their lines may reach the file in either order.
    assert sorted(re.search(r"\(当前连接 (\d+)\)$", line).group(1) for line in gone[-2:]) == ["0", "1"]
    assert tavix.ctl("enabled", tavix.pid, START).strip() == "1"

    press_start(tavix)
    tavix.wait_log("[服务] FTP 服务已启动", count=2)
    f = tavix.ftp()
    assert f.sendcmd("NOOP") == "200 OK"
    f.quit()


def test_start_lines_come_before_the_first_session_of_a_client_already_knocking(tavix_factory):
    """A camera that keeps retrying is in the backlog the moment the port listens; its session's
    lines used to reach the log before the service said it had started."""
    t = tavix_factory(settings={"AutoStartSrv": 1}, start=False)
    knocked = threading.Event()

    def knock():
        deadline = time.time() + 120
        while time.time() < deadline and not knocked.is_set():
            try:
                socket.create_connection(("127.0.0.1", t.port), timeout=2).close()
                knocked.set()
            except OSError:
                time.sleep(0.005)

    knocker = threading.Thread(target=knock, daemon=True)
    knocker.start()
    t.start()
    knocker.join(timeout=130)
    assert knocked.is_set()
    t.wait_log("[断开]")
    lines = t.log_lines()
    started = next(i for i, line in enumerate(lines) if "[服务] FTP 服务已启动" in line)
    first_session = next(i for i, line in enumerate(lines) if "[连接]" in line)
    assert started < first_session, "\n".join(lines)
