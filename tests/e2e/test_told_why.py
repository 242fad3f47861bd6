"""What the window shows is what Tavix does, and a failure always says why: a cleanup run takes the
boxes the user typed into (an invalid one is shown back, not guessed) and logs its rule; a stored
password that will not open here is never the password; a refused start leaves a log line; a
camera's refused command is logged with its reply, bounded; the log tells a restart from a close."""
import base64
import os
import re
import socket
import time

import pytest

from ftpclients import RawFtp, wait_for
from product import ID
from tavix import read_ini, winpath

RETENTION_EDIT, AUTO_CLEAN = ID["IdRetentionEdit"], ID["IdAutoCleanSwitch"]
PORT_BOX, PASS_BOX, PATH_BOX, START = ID["IdPortEdit"], ID["IdPassEdit"], ID["IdPathEdit"], ID["IdStart"]
DAY = 86400
DONE = "[清图] 完成"
UNREADABLE = "无法解密保存的密码（设置文件可能来自另一台电脑或另一个 Windows 用户），请重新输入密码"


def files_aged(root, ages_days):
    """One file per age, named after it, last written that many days ago."""
    root.mkdir(parents=True, exist_ok=True)
    for days in ages_days:
        p = root / f"{days}d.jpg"
        p.write_bytes(b"x")
        stamp = time.time() - days * DAY
        os.utime(p, (stamp, stamp))


def names(root):
    return sorted(p.name for p in root.iterdir())


def message_box(t, timeout=20):
    """(caption, text) of the window's message box; dismisses it."""
    out = wait_for(lambda: t.ctl("msgbox", t.pid, check=False).strip(), timeout, step=0.2)
    assert out, "no message box"
    caption, text = out.split("\n")[:2]
    assert wait_for(lambda: not t.ctl("msgbox", t.pid, check=False).strip(), 10)
    return caption, text


def switch_on_autoclean_after_typing(t, typed):
    t.ctl("settext", t.pid, RETENTION_EDIT, typed)
    t.ctl("click", t.pid, AUTO_CLEAN)
    return t.wait_log(DONE)


# --- 1, 2: cleanup uses the window's numbers and says its rule ------------------------------------

def test_the_switch_cleans_with_the_days_typed_into_the_box_not_the_saved_ones(tavix_factory, tmp_path):
    root = tmp_path / "root"
    files_aged(root, [20, 40, 70])
    t = tavix_factory(settings={"AutoClean": 0, "CleanMode": 0, "RetTime": 30, "Retention": 30}, root=root)
    wait_for(lambda: t.text(RETENTION_EDIT) == "30", 10)

    log = switch_on_autoclean_after_typing(t, "60")
    assert names(root) == ["20d.jpg", "40d.jpg"]
    assert "[清图] 完成，共扫描 3 个文件，删除 1 个" in log
    rule = re.search(r"\[清图\] 按时间清图：删除 \d{4}-\d\d-\d\d \d\d:\d\d 之前的文件（保留最近 60 天）", log)
    assert rule, log
    assert log.index("[清图] 图片保存时间改为 60 天") < rule.start() < log.index(DONE)
    assert dict(read_ini(t.ini))["RetTime"] == "60"


def test_the_switch_keeps_as_many_files_as_the_count_box_shows(tavix_factory, tmp_path):
    root = tmp_path / "root"
    files_aged(root, [1, 2, 3, 4, 5, 6, 7])
    t = tavix_factory(settings={"AutoClean": 0, "CleanMode": 1, "RetCount": 3, "Retention": 3}, root=root)
    wait_for(lambda: t.text(RETENTION_EDIT) == "3", 10)

    log = switch_on_autoclean_after_typing(t, "5")
    assert names(root) == ["1d.jpg", "2d.jpg", "3d.jpg", "4d.jpg", "5d.jpg"]
    assert "[清图] 图片最大数目改为 5 张" in log
    assert "[清图] 按数目清图：保留最新的 5 个文件" in log


@pytest.mark.parametrize("typed", ["", "abc", "0", "6O"])
def test_a_box_without_a_valid_number_runs_with_the_last_one_and_shows_it_again(tavix_factory, tmp_path, typed):
    root = tmp_path / "root"
    files_aged(root, [2, 20, 40])
    t = tavix_factory(settings={"AutoClean": 0, "CleanMode": 0, "RetTime": 30, "Retention": 30}, root=root)
    wait_for(lambda: t.text(RETENTION_EDIT) == "30", 10)

    log = switch_on_autoclean_after_typing(t, typed)
    # Neither a day (the old reading of an empty or zero box) nor 6 days from "6O".
    assert names(root) == ["20d.jpg", "2d.jpg"]
    assert t.text(RETENTION_EDIT) == "30"
    assert f"[清图] {typed} 不是有效的图片保存时间，仍为 30 天" in log
    assert "（保留最近 30 天）" in log
    assert "改为" not in log
    assert dict(read_ini(t.ini))["RetTime"] == "30"


def test_a_mode_change_and_the_numbers_taken_with_it_are_logged(tavix_factory):
    t = tavix_factory(settings={"AutoStartSrv": 0, "CleanMode": 0, "RetTime": 30, "RetCount": 500})
    wait_for(lambda: t.text(RETENTION_EDIT) == "30", 10)
    # The log names a mode with the word on its button.
    assert [t.text(ID[m]) for m in ("IdModeAge", "IdModeCount", "IdModeDisk")] == ["按时间清图", "按数目清图", "按磁盘空间清图"]
    t.ctl("settext", t.pid, RETENTION_EDIT, "45")
    t.ctl("click", t.pid, ID["IdModeCount"])
    log = t.wait_log("[清图] 清图模式改为 按数目清图")
    assert "[清图] 图片保存时间改为 45 天" in log
    t.ctl("settext", t.pid, ID["IdDiskFreeEdit"], "20")
    t.ctl("click", t.pid, ID["IdModeDisk"])
    log = t.wait_log("[清图] 清图模式改为 按磁盘空间清图")
    assert "[清图] 剩余空间阈值改为 20 GB" in log
    assert log.count("改为") == 4


# --- 3: a protected password that will not open ---------------------------------------------------

def foreign_protected_password():
    """The form a password protected on another PC or for another Windows user has in the file."""
    header = bytes.fromhex("01000000d08c9ddf0115d1118c7a00c04fc297eb01000000")
    return "dpapi:" + base64.b64encode(header + bytes(range(7, 7 + 150))).decode()


def test_a_password_from_another_pc_is_not_used_and_the_start_says_why(tavix_factory):
    foreign = foreign_protected_password()
    t = tavix_factory(settings={"Pass": foreign, "AutoStartSrv": 1}, start=False)
    t.start(wait_serving=False)

    assert message_box(t) == ("错误", UNREADABLE)
    log = t.log_text()
    assert log.count(f"[错误] {UNREADABLE}") == 2  # once at load, once for the refused start
    assert "FTP 服务已启动" not in log
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", t.port), timeout=2).close()
    assert t.text(PASS_BOX) == ""
    assert dict(read_ini(t.ini))["Pass"] == foreign

    # A password typed in is taken, and saved in this user's own protected form.
    t.ctl("settext", t.pid, PASS_BOX, "neu")
    t.ctl("cmd", t.pid, START)
    t.wait_log("[服务] FTP 服务已启动")
    with RawFtp(t.port) as c:
        c.login(t.user, "neu")
    stored = dict(read_ini(t.ini))["Pass"]
    assert stored.startswith("dpapi:") and stored != foreign


# --- 4: a refused start leaves a line -------------------------------------------------------------

def test_the_default_folder_on_a_pc_without_its_drive_is_logged_with_the_reason(tavix_factory):
    t = tavix_factory(settings={"Path": "D:\\image", "AutoStartSrv": 1}, start=False)
    t.start(wait_serving=False)
    assert message_box(t) == ("错误", "保存路径无法创建")
    line = [line for line in t.log_lines() if "[错误]" in line]
    assert len(line) == 1, line
    assert re.search(r"\[错误\] 保存路径无法创建：D:\\image \(错误码 \d+（[^）]+）\)，服务未启动$", line[0]), line


def test_a_port_text_that_is_no_port_is_logged_with_what_was_typed(tavix_factory):
    t = tavix_factory(settings={"AutoStartSrv": 0})
    t.ctl("settext", t.pid, PORT_BOX, "o821")
    t.ctl("cmd", t.pid, START)
    assert message_box(t) == ("提示", "端口号必须在 1-65535 之间")
    t.wait_log("[错误] 端口号无效：o821（必须在 1-65535 之间），服务未启动")


def test_a_busy_port_is_named_in_the_message_box_and_its_error_in_words(tavix_factory):
    t = tavix_factory(settings={"AutoStartSrv": 0})
    with socket.socket() as squatter:
        squatter.bind(("0.0.0.0", t.port))
        squatter.listen(1)
        t.ctl("cmd", t.pid, START)
        assert message_box(t) == ("错误", f"端口 {t.port} 绑定失败，可能被占用")
    m = re.search(r"\[错误\] 端口 (\d+) 绑定失败 \(WSA (\d+)（[^）]+）\)", t.log_text())
    assert m and int(m.group(1)) == t.port, t.log_text()


# --- 5: refused commands ---------------------------------------------------------------------------

def test_refused_commands_are_logged_after_their_line_but_not_the_existence_probes(tavix):
    peer = None
    with RawFtp(tavix.port) as c:
        c.login(tavix.user, tavix.password)
        assert c.cmd("CWD nocam").startswith("550")
        assert c.cmd("SIZE nothing.jpg").startswith("550")
        assert c.cmd("MDTM nothing.jpg").startswith("550")
        assert c.stor("nocam/a.jpg", b"x") == ["550 Can't create file."]
        assert c.cmd("MKD bad*name") == "553 Invalid name."
        assert c.cmd("XYZZY").startswith("500")
        peer = c.sock.getsockname()
        c.cmd("QUIT")
    tavix.wait_log("[断开]")
    lines = [line.split("] ", 1)[1] for line in tavix.log_lines()]
    who = f"{peer[0]}:{peer[1]}"
    refused = [line for line in lines if line.startswith("[拒绝]")]
    assert refused == [f"[拒绝] {who} < 550 Can't create file.", f"[拒绝] {who} < 553 Invalid name.",
                       f"[拒绝] {who} < 500 Unknown command."]
    for reply, command in zip(refused, ("STOR nocam/a.jpg", "MKD bad*name", "XYZZY ")):
        at = lines.index(reply)
        assert lines[at - 1] == f"[命令] {who} > {command}", lines[at - 3:at + 1]
    assert tavix.password not in tavix.log_text()


def test_a_client_repeating_a_refused_command_writes_twenty_lines_and_one_summary(tavix):
    with RawFtp(tavix.port) as c:
        c.login(tavix.user, tavix.password)
        for _ in range(60):
            c.send("DELE missing.jpg")
        for _ in range(60):
            assert c.reply() == "550 Delete failed."
        who = "%s:%d" % c.sock.getsockname()
    log = tavix.wait_log("[拒绝] %s 一分钟内已有 20 次拒绝，本分钟余下的不再逐条记录" % who)
    time.sleep(0.5)
    log = tavix.log_text()
    assert log.count(f"[拒绝] {who} < 550 Delete failed.") == 20
    assert log.count(f"[拒绝] {who} ") == 21
    assert log.count(f"[命令] {who} > DELE missing.jpg") == 60


# --- 7: a close is told apart from a stop ----------------------------------------------------------

def test_a_close_logs_the_exit_after_the_stop_line_and_the_stop_button_does_not(tavix):
    stop_line = "[服务] FTP 服务已停止"
    tavix.ctl("cmd", tavix.pid, ID["IdStop"])
    tavix.wait_log(stop_line)
    tavix.ctl("cmd", tavix.pid, START)
    tavix.wait_log("[服务] FTP 服务已启动", count=2)
    assert "Tavix 已退出" not in tavix.log_text()
    assert tavix.close() is True
    lines = [line.split("] ", 1)[1] for line in tavix.log_lines()]
    assert lines[-2:] == [stop_line, "Tavix 已退出"]
    assert lines.count(stop_line) == 2
