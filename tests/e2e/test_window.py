"""The main window driven from outside: layout, cleanup-mode boxes, switches, status, log list, close."""
import ctypes
import os
import select
import socket
import struct
import threading
import time

import pytest

from gui import ini, ints, log_count, log_lines, private_prefix, wait_until
from product import ID

PORT_EDIT, USER_EDIT, PASS_EDIT, SHOW_PASS = (ID[k] for k in ("IdPortEdit", "IdUserEdit", "IdPassEdit", "IdShowPass"))
MODE_AGE, MODE_COUNT, MODE_DISK = ID["IdModeAge"], ID["IdModeCount"], ID["IdModeDisk"]
DISK_FREE_EDIT, DISK_DAYS_EDIT, RETENTION_EDIT = ID["IdDiskFreeEdit"], ID["IdDiskDaysEdit"], ID["IdRetentionEdit"]
AUTO_CLEAN, START, STOP, STATUS = ID["IdAutoCleanSwitch"], ID["IdStart"], ID["IdStop"], ID["IdStatus"]
LOG_GROUP, LOG_LIST, CLEAR_LOG = ID["IdLogGroup"], ID["IdLogList"], ID["IdClearLog"]
PARAM_LABEL, UNIT_LABEL, AUTO_START, WATCHDOG = (ID[k] for k in (
    "IdParamLabel", "IdUnitLabel", "IdAutoStartSwitch", "IdWatchdogSwitch"))


@pytest.fixture
def idle(tavix_factory):
    """A Tavix with its window up and the server not started."""
    return tavix_factory(settings={"AutoStartSrv": 0})


def rect(t, cid):
    return tuple(ints(t.ctl("rect", t.pid, cid)))


def S(v, dpi):
    # MulDiv rounds halves away from zero.
    return (v * dpi + 48) // 96


def test_layout_of_the_worked_example_and_minimum_size(idle):
    idle.ctl("clientsize", idle.pid, 800, 600)
    assert ints(idle.ctl("winrect", idle.pid))[2:] == [800, 600]
    assert rect(idle, LOG_GROUP) == (12, 394, 776, 196)
    assert rect(idle, LOG_LIST) == (20, 442, 760, 110)
    assert rect(idle, CLEAR_LOG) == (702, 558, 78, 22)
    assert rect(idle, STATUS) == (672, 9, 120, 24)
    assert rect(idle, USER_EDIT) == (112, 86, 168, 22)
    assert rect(idle, START) == (112, 356, 72, 26)
    assert rect(idle, STOP) == (190, 356, 72, 26)
    # The window cannot be made smaller than 800 x 600.
    idle.ctl("clientsize", idle.pid, 500, 300)
    assert ints(idle.ctl("winrect", idle.pid))[:2] == [800, 600]


# 960 x 760 scaled (wide enough for a whole upload line in the log list); at 144 DPI the test
# display's 1280 x 1024 (no taskbar) keeps room for one of S(40) = 60 lines, so the window gives
# up width and height (test_window_fit.py has the other screens).
@pytest.mark.parametrize("dpi,size", [(96, (960, 760)), (120, (1200, 950)), (144, (1280, 964))])
def test_window_size_and_layout_follow_the_dpi(tavix_factory, tmp_path_factory, dpi, size):
    t = tavix_factory(settings={"AutoStartSrv": 0}, prefix=private_prefix(tmp_path_factory, dpi))
    w, h, cw, ch = ints(t.ctl("winrect", t.pid))
    assert (w, h) == size
    top = S(56, dpi) + 10 * S(30, dpi) + S(38, dpi)
    gw, gh = cw - 2 * S(12, dpi), ch - top - S(10, dpi)
    assert rect(t, LOG_GROUP) == (S(12, dpi), top, gw, gh)
    assert rect(t, CLEAR_LOG) == (S(12, dpi) + gw - S(86, dpi), top + gh - S(32, dpi), S(78, dpi), S(22, dpi))
    assert rect(t, STATUS) == (cw - S(128, dpi), S(9, dpi), S(120, dpi), S(24, dpi))
    assert rect(t, STOP) == (S(112, dpi) + S(78, dpi), S(56, dpi) + 10 * S(30, dpi), S(72, dpi), S(26, dpi))


def test_each_mode_keeps_its_own_number_in_the_shared_box(tavix_factory):
    t = tavix_factory(settings={"AutoStartSrv": 0, "CleanMode": 0, "RetTime": 30, "RetCount": 500})
    # The first read may come while the new window is still busy starting.
    wait_until(lambda: t.text(RETENTION_EDIT) == "30", what="the retention box filled from the file")
    t.ctl("settext", t.pid, RETENTION_EDIT, "45")
    t.ctl("click", t.pid, MODE_COUNT)
    assert t.text(RETENTION_EDIT) == "500"
    assert (t.text(PARAM_LABEL), t.text(UNIT_LABEL)) == ("图片最大数目：", "张")
    s = ini(t)
    assert (s["CleanMode"], s["RetTime"], s["RetCount"], s["Retention"]) == ("1", "45", "500", "500")

    t.ctl("settext", t.pid, RETENTION_EDIT, "777")
    t.ctl("click", t.pid, MODE_AGE)
    assert t.text(RETENTION_EDIT) == "45"
    assert (t.text(PARAM_LABEL), t.text(UNIT_LABEL)) == ("图片保存时间：", "天")
    s = ini(t)
    assert (s["CleanMode"], s["RetTime"], s["RetCount"], s["Retention"]) == ("0", "45", "777", "45")

    # Disk mode hides the box and never reads it; Retention follows RetCount.
    t.ctl("click", t.pid, MODE_DISK)
    assert [t.ctl("shown", t.pid, c).strip() for c in (RETENTION_EDIT, UNIT_LABEL, DISK_FREE_EDIT, DISK_DAYS_EDIT)] \
        == ["0", "0", "1", "1"]
    assert t.text(PARAM_LABEL) == "磁盘清理参数"
    t.ctl("settext", t.pid, RETENTION_EDIT, "5")
    t.ctl("click", t.pid, MODE_DISK)
    s = ini(t)
    assert (s["CleanMode"], s["RetTime"], s["RetCount"], s["Retention"]) == ("2", "45", "777", "777")
    t.ctl("click", t.pid, MODE_COUNT)
    assert t.text(RETENTION_EDIT) == "777"

    # A click on the mode already selected stores the box's number and writes it back.
    t.ctl("settext", t.pid, RETENTION_EDIT, "0012")
    t.ctl("click", t.pid, MODE_COUNT)
    assert t.text(RETENTION_EDIT) == "12"
    assert ini(t)["RetCount"] == "12"


def test_the_up_arrow_stops_at_the_top_of_each_modes_range(idle):
    for mode, top in ((MODE_COUNT, 1000000), (MODE_AGE, 3650)):
        idle.ctl("click", idle.pid, mode)
        idle.ctl("settext", idle.pid, RETENTION_EDIT, str(top - 1))
        for _ in range(2):
            idle.ctl("arrowup", idle.pid, RETENTION_EDIT)
        assert idle.text(RETENTION_EDIT) == str(top), mode


def test_a_box_without_a_valid_number_keeps_its_value_and_shows_it_again(idle):
    for box, value in ((RETENTION_EDIT, "12"), (DISK_FREE_EDIT, "8"), (DISK_DAYS_EDIT, "4")):
        idle.ctl("settext", idle.pid, box, value)
    idle.ctl("click", idle.pid, MODE_AGE)
    for value in ["", "0", "-5", "abc", "7x"]:
        for box in (RETENTION_EDIT, DISK_FREE_EDIT, DISK_DAYS_EDIT):
            idle.ctl("settext", idle.pid, box, value)
        idle.ctl("click", idle.pid, MODE_AGE)
        s = ini(idle)
        assert (s["RetTime"], s["Retention"], s["DiskFreeG"], s["DiskDays"]) == ("12", "12", "8", "4"), value
        assert [idle.text(b) for b in (RETENTION_EDIT, DISK_FREE_EDIT, DISK_DAYS_EDIT)] == ["12", "8", "4"], value
    idle.ctl("settext", idle.pid, RETENTION_EDIT, "9")
    idle.ctl("click", idle.pid, MODE_AGE)
    assert ini(idle)["RetTime"] == "9"


@pytest.mark.parametrize("switch,key,line", [
    (AUTO_START, "AutoStartSrv", "[配置] 启动即开服已{}"),
    (AUTO_CLEAN, "AutoClean", "[清图] 自动清图已{}"),
    (WATCHDOG, "Watchdog", "[守护] 进程守护已{}"),
])
def test_switch_saves_and_logs_each_flip(idle, switch, key, line):
    for state, word in (("1", "开启"), ("0", "关闭")):
        idle.ctl("click", idle.pid, switch)
        assert ini(idle)[key] == state
        idle.wait_log(line.format(word))
    assert idle.close() is True


def test_start_and_stop_switch_buttons_and_status(idle):
    def state():
        return (idle.text(STATUS), idle.ctl("enabled", idle.pid, START).strip(),
                idle.ctl("enabled", idle.pid, STOP).strip())

    assert state() == ("● 未启动", "1", "0")
    idle.ctl("click", idle.pid, START)
    idle.wait_serving()
    assert state() == (f"● 运行中 · 端口 {idle.port}", "0", "1")
    idle.ctl("click", idle.pid, STOP)
    assert state() == ("● 未启动", "1", "0")
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", idle.port), timeout=2).close()


def test_show_hide_button_masks_with_a_dot_after_two_toggles(idle):
    idle.ctl("click", idle.pid, SHOW_PASS)
    assert idle.ctl("passchar", idle.pid, PASS_EDIT).strip() == "0"
    assert idle.text(SHOW_PASS) == "隐藏"
    idle.ctl("click", idle.pid, SHOW_PASS)
    assert idle.ctl("passchar", idle.pid, PASS_EDIT).strip() == str(0x25CF)
    assert idle.text(SHOW_PASS) == "显示"


def _settle(t, needle, count):
    """Waits until the list holds `count` lines and its last one contains needle."""
    seen = []

    def probe():
        seen[:] = [log_count(t)] + log_lines(t, -2)
        return seen[0] == count and needle in seen[-1]
    wait_until(probe, timeout=120, interval=0.5, what=lambda: f"{count} lines ending in {needle}, saw {seen}")


def _noops(t, ftp, n):
    """n NOOP commands, pipelined in batches; each is one log line."""
    sock = ftp.sock
    for start in range(0, n, 200):
        batch = min(200, n - start)
        sock.sendall(b"NOOP\r\n" * batch)
        for _ in range(batch):
            assert ftp.getresp().startswith("200")


def test_log_list_keeps_the_newest_5000_lines(tavix):
    # In the tray, as the program mostly runs; test_busy.py fills a shown list.
    tavix.ctl("send", tavix.pid, 0x8002, 1, 0x0202)
    assert tavix.ctl("visible", tavix.pid).strip() == "0"
    ftp = tavix.ftp()
    tavix.ctl("click", tavix.pid, CLEAR_LOG)
    _settle(tavix, "日志已清空", 1)
    assert log_lines(tavix)[0].endswith("] 日志已清空")

    _noops(tavix, ftp, 4999)
    _settle(tavix, "NOOP", 5000)
    first, second = log_lines(tavix, 0, 2)
    assert first.endswith("] 日志已清空")

    _noops(tavix, ftp, 1)
    # The list already held 5000 lines ending in a NOOP: wait for the new one to push out the first.
    wait_until(lambda: log_lines(tavix, 0, 1) == [second], timeout=30, interval=0.5, what="the oldest line dropped")
    assert log_count(tavix) == 5000
    ftp.quit()


def test_a_burst_of_lines_ends_scrolled_to_the_newest(tavix):
    ftp = tavix.ftp()
    tavix.ctl("click", tavix.pid, CLEAR_LOG)
    _settle(tavix, "日志已清空", 1)
    _noops(tavix, ftp, 600)
    _settle(tavix, "NOOP", 601)
    top, count, rows = ints(tavix.ctl("logview", tavix.pid))
    assert rows > 0 and count == 601
    assert top <= count - 1 < top + rows, (top, count, rows)
    ftp.quit()


class _Inotify:
    """Counts the saves of one file: bursts of finished writes (IN_CLOSE_WRITE or a rename onto it).

    The profile routines close the file once per key, so one save is a burst of writes within
    milliseconds. Events are read as they come, on a thread: inotify folds an event into an
    identical one still unread, so two saves read only afterwards could count as one."""

    IN_CLOSE_WRITE, IN_MOVED_TO = 0x8, 0x80
    # Within a save the writes come milliseconds apart (up to about 60 ms under a loaded run).
    BURST_GAP = 0.18

    def __init__(self, path):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init()
        self.name = path.name.encode()
        self.libc.inotify_add_watch(self.fd, str(path.parent).encode(), self.IN_CLOSE_WRITE | self.IN_MOVED_TO)
        self.times, self.lock, self.running = [], threading.Lock(), True
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while self.running:
            if not select.select([self.fd], [], [], 0.05)[0]:
                continue
            buf = os.read(self.fd, 65536)
            now, pos = time.monotonic(), 0
            while pos < len(buf):
                _, _, _, length = struct.unpack_from("iIII", buf, pos)
                if buf[pos + 16:pos + 16 + length].rstrip(b"\0") == self.name:
                    with self.lock:
                        self.times.append(now)
                pos += 16 + length

    def count(self, quiet=2.0):
        """Saves since the last call, once the file has had no write for `quiet` seconds."""
        while True:
            with self.lock:
                last = self.times[-1] if self.times else None
            if last is None or time.monotonic() - last >= quiet:
                break
            time.sleep(0.05)
        time.sleep(quiet if last is None else 0)
        with self.lock:
            times, self.times = self.times, []
        return sum(1 for i, t in enumerate(times) if i == 0 or t - times[i - 1] > self.BURST_GAP)

    def close(self):
        self.running = False
        self.reader.join(5)
        os.close(self.fd)


def test_close_saves_twice_with_the_same_values_and_stops_the_server(tavix):
    watch = _Inotify(tavix.ini)
    try:
        watch.count(quiet=1.0)
        tavix.ctl("click", tavix.pid, MODE_AGE)
        one_save = watch.count()
        assert one_save >= 1
        before = ini(tavix)
        # Read only at close: the retention box feeds both saves.
        tavix.ctl("settext", tavix.pid, RETENTION_EDIT, "77")
        tavix.ctl("settext", tavix.pid, PORT_EDIT, "1")
        assert tavix.close() is True
        # The close's two saves (its own and the destroy's) now come as close together as a save's
        # own writes, once a quick stop no longer parts them: one burst or two, never more.
        assert 1 <= watch.count() <= 2 * one_save
    finally:
        watch.close()
    after = ini(tavix)
    assert after["RetTime"] == after["Retention"] == "77"
    assert after["Port"] == before["Port"]
    assert {k: v for k, v in after.items() if k not in ("RetTime", "Retention", "Pass")} == \
        {k: v for k, v in before.items() if k not in ("RetTime", "Retention", "Pass")}
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", tavix.port), timeout=2).close()


def test_autostart_switch_on_the_command_line_starts_the_server(tavix_factory):
    t = tavix_factory(settings={"AutoStartSrv": 0}, args=["/autostart"])
    t.wait_serving()
    wait_until(lambda: t.text(STATUS) == f"● 运行中 · 端口 {t.port}", what="the running status")
    assert ini(t)["AutoStartSrv"] == "0"
