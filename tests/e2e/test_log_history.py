"""The log the owner reads the morning after: a full Tavix.log rolls into a dated file that is
kept for days within a size cap, the roll says where it went; the concise level leaves out the
routine commands and keeps what matters; the window filters and searches what it holds and opens
the log's and the pictures' folders."""
import os
import pathlib
import re
import shutil
import signal
import time

from ftpclients import RawFtp, wait_for
from product import ID
from tavix import environ_prefix, proc_file, proc_pids, read_ini, winpath

DAY = 86400
MIB = 1 << 20
ROLLOVER = 50 * MIB
ROLLED = "日志文件已满 50MB，之前的记录已移到 "
FILTER, SEARCH, DETAIL = ID["IdLogFilter"], ID["IdLogSearch"], ID["IdLogDetail"]
STAMP = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")


def aged_file(path, size, days, head=b""):
    """A sparse file of `size` bytes starting with `head`, last written `days` ago."""
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)
    stamp = time.time() - days * DAY
    os.utime(path, (stamp, stamp))


def archives(folder):
    return sorted(p.name for p in folder.iterdir() if re.fullmatch(r"Tavix-\d{8}-\d{6}(-\d+)?\.log", p.name))


def test_a_full_log_rolls_into_a_kept_file_and_history_past_the_limits_goes(tavix_factory):
    t = tavix_factory(settings={"LogKeepDays": 30, "LogKeepMB": 60}, start=False)
    t.dir.mkdir(parents=True, exist_ok=True)
    old_head = "\ufeff[2026-01-01 00:00:00] 昨天的记录\r\n".encode("utf-8")
    aged_file(t.log_path, ROLLOVER, 0, old_head)
    # Past the day limit; then, oldest first, what the 60 MB cap cannot hold beside the new roll.
    aged_file(t.dir / "Tavix-20200101-000000.log", 1 * MIB, 40)
    aged_file(t.dir / "Tavix-20200102-000000.log", 8 * MIB, 10)
    aged_file(t.dir / "Tavix-20200103-000000.log", 8 * MIB, 3)
    aged_file(t.dir / "notes.log", 1 * MIB, 400)  # not the log's: never touched
    t.start()
    text = t.wait_log("个旧日志文件")

    kept = archives(t.dir)
    rolled = [n for n in kept if not n.startswith("Tavix-2020")]
    assert len(rolled) == 1, kept
    assert kept == ["Tavix-20200103-000000.log", rolled[0]], kept
    assert (t.dir / rolled[0]).stat().st_size == ROLLOVER
    assert (t.dir / rolled[0]).read_bytes()[:len(old_head)] == old_head
    assert (t.dir / "notes.log").exists()

    raw = t.log_path.read_bytes()
    assert raw.startswith(b"\xef\xbb\xbf") and b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b"")
    lines = text.splitlines()
    assert STAMP.match(lines[0]) and lines[0][22:] == ROLLED + winpath(t.dir / rolled[0]), lines[:3]
    gone = [line for line in lines if "个旧日志文件" in line]
    assert re.search(r"已删除 2 个旧日志文件（共 9\.0 MB；日志保留 30 天，总量上限 60\.0 MB）", gone[0]), gone
    # The window says how long the log is kept.
    assert t.text(ID["IdLogKeepDays"]) == "30"


def test_lowering_the_days_in_the_window_removes_older_history_and_is_saved(tavix_factory):
    t = tavix_factory(start=False)
    t.dir.mkdir(parents=True, exist_ok=True)
    aged_file(t.dir / "Tavix-20200101-000000.log", 1000, 20)
    aged_file(t.dir / "Tavix-20200102-000000.log", 1000, 5)
    aged_file(t.dir / "Tavix.log.bak", 1000, 8)  # an earlier version's single backup ages out too
    t.start()
    t.wait_log("Tavix 已启动")
    assert len(archives(t.dir)) == 2
    t.ctl("settext", t.pid, ID["IdLogKeepDays"], "7")
    t.ctl("cmd", t.pid, ID["IdLogKeepDays"], 0x0200)  # EN_KILLFOCUS: the box is left
    t.wait_log("[配置] 日志保留 7 天")
    t.wait_log("已删除 2 个旧日志文件")
    assert archives(t.dir) == ["Tavix-20200102-000000.log"]
    assert not (t.dir / "Tavix.log.bak").exists()
    assert wait_for(lambda: dict(read_ini(t.ini)).get("LogKeepDays") == "7", 10)


def one_camera_visit(port, password):
    """What a camera does, plus one refused command, one failed probe and one failed login."""
    with RawFtp(port) as c:
        assert c.cmd("USER admin").startswith("331")
        assert c.cmd("PASS wrong").startswith("530")
    with RawFtp(port) as c:
        c.login("admin", password)
        for line in ("SYST", "FEAT", "OPTS UTF8 ON", "TYPE I", "PWD", "CWD /", "NOOP"):
            assert c.cmd(line)[0] in "23", line
        assert c.cmd("CWD /missing").startswith("550")
        assert c.cmd("RMD /missing").startswith("550")
        assert c.stor("cam1.jpg", b"x" * 1000)[-1].startswith("226")
        assert c.cmd("SIZE cam1.jpg").startswith("213")
        assert c.cmd("MDTM cam1.jpg").startswith("213")
        assert c.cmd("SIZE gone.jpg").startswith("550")
        assert c.cmd("DELE cam1.jpg").startswith("250")
        assert c.cmd("QUIT").startswith("221")


# (what the line is, its pattern, kept in 完整, kept in 精简)
CONCISE_TABLE = [
    ("connection", r"\[连接\] 127\.0\.0\.1:\d+", True, True),
    ("USER", r"\[命令\] 127\.0\.0\.1:\d+ > USER admin", True, False),
    ("failed PASS", r"\[命令\] 127\.0\.0\.1:\d+ > PASS \*+", True, True),
    ("failed login", r"\[登录失败\]", True, True),
    ("login", r"\[登录成功\] 127\.0\.0\.1:\d+ 用户 admin", True, True),
    ("SYST", r"> SYST", True, False),
    ("FEAT", r"> FEAT", True, False),
    ("OPTS", r"> OPTS UTF8 ON", True, False),
    ("TYPE", r"> TYPE I", True, False),
    ("PWD", r"> PWD", True, False),
    ("CWD /", r"> CWD /$", True, False),
    ("NOOP", r"> NOOP", True, False),
    ("failed CWD", r"> CWD /missing", True, True),
    ("refused RMD", r"> RMD /missing", True, True),
    ("refusal", r"\[拒绝\] 127\.0\.0\.1:\d+ < 550", True, True),
    ("PASV", r"> PASV", True, False),
    ("STOR", r"> STOR cam1\.jpg", True, True),
    ("upload", r"\[上传\] 127\.0\.0\.1 -> .*cam1\.jpg \(1000 字节\)", True, True),
    ("SIZE found", r"> SIZE cam1\.jpg", True, False),
    ("MDTM", r"> MDTM cam1\.jpg", True, False),
    ("SIZE missing", r"> SIZE gone\.jpg", True, True),
    ("DELE", r"> DELE cam1\.jpg", True, True),
    ("delete", r"\[删除\]", True, True),
    ("QUIT", r"> QUIT", True, False),
    ("disconnect", r"\[断开\]", True, True),
]


def session_lines(t, since):
    lines = t.log_lines()[since:]
    return [line[22:] for line in lines if STAMP.match(line)]


def sessions_ended(t):
    """The log's text once every session it names has ended (the disconnect is logged after the
    client's last reply): the harness's start probe too, whose lines would fall into a visit's."""
    text = t.log_text()
    return text if text.count("[连接]") == text.count("[断开]") else None


def visit_and_compare(t, concise):
    before = wait_for(lambda: sessions_ended(t), 10)
    assert before, t.log_text()[-2000:]
    since, gone = len(before.splitlines()), before.count("[断开]")
    one_camera_visit(t.port, t.password)
    assert wait_for(lambda: (sessions_ended(t) or "").count("[断开]") == gone + 2, 10), t.log_text()[-2000:]
    lines = session_lines(t, since)
    wrong = [what for what, pattern, full, short in CONCISE_TABLE
             if any(re.search(pattern, line) for line in lines) != (short if concise else full)]
    assert not wrong, f"{wrong}\n" + "\n".join(lines)


def test_concise_leaves_out_routine_commands_and_keeps_logins_transfers_refusals_and_errors(tavix_factory):
    t = tavix_factory(settings={"LogDetail": 1})
    assert t.text(DETAIL) == "精简"
    visit_and_compare(t, concise=True)
    # Back to 完整 from the window: every command is logged again, and the choice is saved.
    t.ctl("select", t.pid, DETAIL, 0)
    t.wait_log("[配置] 日志详细程度：完整")
    assert wait_for(lambda: dict(read_ini(t.ini)).get("LogDetail") == "0", 10)
    visit_and_compare(t, concise=False)


def shown(t):
    return [line for line in t.ctl("loglines", t.pid).splitlines() if line]


def test_the_view_filters_errors_and_refusals_one_address_and_a_search(tavix_factory):
    t = tavix_factory()
    one_camera_visit(t.port, t.password)
    t.wait_log("[断开]", count=2)
    everything = wait_for(lambda: len(shown(t)) >= 20 and shown(t), 10)
    assert everything

    t.ctl("select", t.pid, FILTER, 1)
    problems = shown(t)
    topics = re.compile(r"^\S+ \S+ \[(错误|拒绝|警告|登录失败|上传中断|下载中断)\]")
    assert problems and all(topics.match(line) for line in problems), problems
    assert any("[拒绝]" in line for line in problems) and any("[登录失败]" in line for line in problems), problems
    # Lines that come while filtered are filtered too.
    refusals = sum("[拒绝]" in line for line in problems)
    with RawFtp(t.port) as c:
        c.login("admin", t.password)
        assert c.cmd("RMD /elsewhere").startswith("550")
        assert c.stor("late.jpg", b"y")[-1].startswith("226")
    t.wait_log("late.jpg")
    assert wait_for(lambda: sum("[拒绝]" in line for line in shown(t)) == refusals + 1, 10)
    assert all(topics.match(line) for line in shown(t))

    items = t.ctl("items", t.pid, FILTER).splitlines()
    assert items[:2] == ["全部", "只看错误和拒绝"] and "127.0.0.1" in items, items
    t.ctl("select", t.pid, FILTER, items.index("127.0.0.1"))
    by_address = shown(t)
    assert by_address and all("127.0.0.1" in line for line in by_address)
    assert not any("Tavix 已启动" in line for line in by_address)

    t.ctl("select", t.pid, FILTER, 0)
    t.ctl("settext", t.pid, SEARCH, "LATE.JPG")
    found = shown(t)
    assert found and all("late.jpg" in line.lower() for line in found), found
    assert any("[上传]" in line for line in found)
    t.ctl("settext", t.pid, SEARCH, "")
    assert len(shown(t)) > len(found)


def explorer_opened_on(t, folder):
    """Linux pid of an explorer process of this prefix started with `folder` on its command line."""
    want = winpath(folder).rstrip("\\").lower()
    for pid in proc_pids():
        cmd = proc_file(pid, "cmdline")
        if not cmd or b"explorer" not in cmd.lower():
            continue
        text = cmd.replace(b"\0", b" ").decode("utf-8", "replace").lower()
        if want in text and environ_prefix(pid) == str(t.prefix):
            return pid
    return None


def test_the_two_buttons_open_explorer_in_the_log_and_the_picture_folders(tavix_factory):
    t = tavix_factory()
    for button, folder in ((ID["IdOpenLogFolder"], t.dir), (ID["IdOpenPictureFolder"], t.root)):
        t.ctl("click", t.pid, button)
        pid = wait_for(lambda: explorer_opened_on(t, folder), 20)
        assert pid, f"no explorer started on {folder}"
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: proc_file(pid, "cmdline") is None, 10)


def test_a_whole_upload_line_fits_the_list_and_a_taller_window_shows_more_rows(tavix_factory, tmp_path):
    # A root as short as a usual one (D:\image): the test's own folders are long.
    root = pathlib.Path(f"/tmp/t{os.getpid()}")
    root.mkdir(exist_ok=True)
    try:
        # Without encryption: its start lines name a certificate path and fingerprint, wider than
        # any upload line, and this test is about the upload line.
        t = tavix_factory(root=root, settings={"Ftps": 0})
        with RawFtp(t.port) as c:
            c.login("admin", t.password)
            for level in ("ch01", "ch01/2026-12-18", "ch01/2026-12-18/001"):
                c.cmd("MKD " + level)
            assert c.stor("ch01/2026-12-18/001/ch01_20261218093512_ALARM_0001.jpg", b"x" * 176904)[-1][:3] == "226"
        t.wait_log("(176904 字节)")
        assert wait_for(lambda: any("(176904 字节)" in line for line in shown(t)), 10)
        extent, client_width, widest = (int(v) for v in t.ctl("hextent", t.pid).split())
        assert widest <= client_width, (widest, client_width)

        _, _, cw, ch = (int(v) for v in t.ctl("winrect", t.pid).split())
        rows = int(t.ctl("logview", t.pid).split()[2])
        t.ctl("clientsize", t.pid, cw, ch + 200)
        assert wait_for(lambda: int(t.ctl("logview", t.pid).split()[2]) >= rows + 10, 10), rows
    finally:
        shutil.rmtree(root, ignore_errors=True)
