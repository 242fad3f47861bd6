"""The device record: cameras and NVR channels that stop are named in the log, the tray tip, the
facts line and the device list, and their return too; a camera that kept an old password is
failing, never blocked; the record outlives a restart; a damaged record file never stops a start;
the list tells which cameras upload encrypted.

The quiet rule's 30-minute floor is shortened by the undocumented DeviceQuietFloor (seconds)."""
import ftplib
import io
import ssl
import subprocess
import threading
import time

from ftpclients import url
from gui import wait_until
from product import ID
from test_address_limits import RawFtpFrom, wrong_logins
from test_health import facts, make, tip, upload  # noqa: F401 (make is a fixture)

FLOOR = 12  # seconds of silence before a steady camera is quiet
PICTURE = b"\xff\xd8" + b"x" * 500


def device_rows(t):
    """The device list's rows, each its fields: address, folder, name, state, last upload, ..."""
    out = t.ctl("listtext", t.pid, ID["IdDeviceList"])
    return [line.split("\t") for line in out.splitlines() if line]


def row_state(t, address, folder=""):
    for r in device_rows(t):
        if r[0] == address and r[1] == folder:
            return r[3]
    return None


class Cameras:
    """Cameras that each upload a picture every `every` seconds while they are on."""

    def __init__(self, t, every=1.5):
        self.t, self.every = t, every
        self.on, self.errors, self.stop = {}, [], threading.Event()
        self.threads = []

    def add(self, source, folder=None):
        key = (source, folder)
        self.on[key] = True
        th = threading.Thread(target=self._run, args=(key,), daemon=True)
        self.threads.append(th)
        th.start()

    def _run(self, key):
        source, folder = key
        n = 0
        while not self.stop.is_set():
            if self.on[key]:
                try:
                    upload(self.t, f"{source}-p{n}.jpg", PICTURE, source, folder)
                    n += 1
                except (OSError, ftplib.Error) as e:
                    self.errors.append(repr(e))
            self.stop.wait(self.every)

    def close(self):
        self.stop.set()
        for th in self.threads:
            th.join(40)


def test_a_stopped_camera_and_a_stopped_channel_are_named_and_their_return_too(make):
    t = make(DeviceQuietFloor=FLOOR)
    cams = Cameras(t)
    try:
        for i in range(2, 6):
            cams.add(f"127.0.0.{i}")
        for ch in ("CH01", "CH02", "CH03", "CH04"):
            cams.add("127.0.0.6", ch)
        wait_until(lambda: len(device_rows(t)) == 8, timeout=30, what=lambda: device_rows(t))
        # Enough pictures for a pace; then one camera and one channel stop.
        t.wait_log("127.0.0.5 -> ", count=6, timeout=60)
        cams.on[("127.0.0.3", None)] = False
        cams.on[("127.0.0.6", "CH03")] = False
        line = t.wait_log("[设备] 127.0.0.3 已 ", timeout=60)
        assert "没有上传（平时最长间隔 " in line
        t.wait_log("[设备] 127.0.0.6 CH03 已 ", timeout=30)
        wait_until(lambda: "2 台设备需要查看" in facts(t), what=lambda: facts(t))
        assert "127.0.0.3" in tip(t) or "127.0.0.6 CH03" in tip(t), tip(t)
        assert "需要查看" in tip(t)
        assert row_state(t, "127.0.0.3") == "安静"
        assert row_state(t, "127.0.0.6", "CH03") == "安静"
        rows = device_rows(t)
        assert {tuple(r[:2]) for r in rows[:2]} == {("127.0.0.3", ""), ("127.0.0.6", "CH03")}, "attention first"
        for addr, folder in [("127.0.0.2", ""), ("127.0.0.4", ""), ("127.0.0.5", ""), ("127.0.0.6", "CH01")]:
            assert row_state(t, addr, folder) == "正常", rows
        log = t.log_text()
        for other in ("127.0.0.2 已", "127.0.0.4 已", "127.0.0.5 已", "CH01 已", "CH02 已", "CH04 已"):
            assert f"[设备] {other}" not in log
        assert "[警告] 状态：需要注意（注意：" in log
        # They send again.
        cams.on[("127.0.0.3", None)] = True
        cams.on[("127.0.0.6", "CH03")] = True
        t.wait_log("[设备] 127.0.0.3 恢复上传", timeout=30)
        t.wait_log("[设备] 127.0.0.6 CH03 恢复上传", timeout=30)
        t.wait_log("] 状态恢复正常", timeout=30)
        assert row_state(t, "127.0.0.3") == "正常"
    finally:
        cams.close()
    assert not cams.errors, cams.errors[:3]


def test_a_camera_with_an_old_password_is_failing_never_blocked(make):
    t = make()
    wait_until(lambda: "状态正常" in facts(t), what=lambda: facts(t))
    replies = []

    def old_password():
        with RawFtpFrom("127.0.0.7", t.port) as c:
            for _ in range(3):
                c.cmd("USER admin")
                replies.append(c.cmd("PASS the-old-one"))

    # 36 tries of one password within seconds: a guesser's rate, a camera's habit.
    threads = [threading.Thread(target=old_password) for _ in range(12)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(60)
    assert replies.count("530 Login incorrect.") == 36, replies
    line = t.wait_log("[设备] 127.0.0.7 登录失败 ", timeout=15)
    assert "（密码错误），最近一次 " in line
    wait_until(lambda: "1 台设备需要查看" in facts(t), what=lambda: facts(t))
    assert "127.0.0.7" in tip(t), tip(t)
    assert row_state(t, "127.0.0.7") == "失败"
    with RawFtpFrom("127.0.0.7", t.port) as c:
        assert c.greeting == "220 Tavix Server Ready."
        c.login(t.user, t.password)
    assert "已封锁至" not in t.log_text()
    # The camera got the new password: the row is well again.
    t.wait_log("[设备] 127.0.0.7 恢复正常", timeout=15)


def test_a_guesser_is_still_blocked_and_the_list_says_until_when(make):
    t = make(LoginBlockTime=30)
    wait_until(lambda: "状态正常" in facts(t), what=lambda: facts(t))
    replies = []
    threads = [threading.Thread(target=wrong_logins, args=("127.0.0.8", t.port, 3, replies)) for _ in range(12)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(60)
    t.wait_log("[登录失败] 127.0.0.8 在 60 秒内登录失败 31 次，已封锁至 ")
    wait_until(lambda: row_state(t, "127.0.0.8") == "已封锁", what=lambda: device_rows(t))
    wait_until(lambda: "127.0.0.8" in tip(t), what=lambda: tip(t))
    assert "1 台设备需要查看" in facts(t)


def test_the_record_outlives_a_restart_and_the_silent_camera_is_still_called_out(make):
    t = make(DeviceQuietFloor=FLOOR)
    for n in range(6):
        upload(t, f"a{n}.jpg", PICTURE, "127.0.0.2")
        upload(t, f"b{n}.jpg", PICTURE, "127.0.0.3", "CH02")
        time.sleep(1)
    # The newest upload a clear second after the rest: the facts line names its address.
    time.sleep(1.2)
    upload(t, "last.jpg", PICTURE, "127.0.0.2")
    t.wait_log("[设备] 127.0.0.3 CH02 已 ", timeout=60)
    before = facts(t).split("\r\n")
    rows_before = {tuple(r[:2]): r for r in device_rows(t)}
    assert t.close()
    assert (t.dir / "Tavix.devices").read_bytes().startswith(b"TavixDevices 1\n")
    t.start()
    # The history is back: today's count, the last upload and the rows.
    wait_until(lambda: facts(t).split("\r\n")[1] == before[1], what=lambda: facts(t))
    assert facts(t).split("\r\n")[0] == before[0]
    wait_until(lambda: len(device_rows(t)) == len(rows_before), what=lambda: device_rows(t))
    rows_after = {tuple(r[:2]): r for r in device_rows(t)}
    assert rows_after.keys() == rows_before.keys()
    for key, r in rows_after.items():
        assert r[4:6] == rows_before[key][4:6], (r, rows_before[key])
    t.wait_log("[设备] 127.0.0.3 CH02 已 ", timeout=30, count=2)
    assert "需要查看" in tip(t)


def test_a_damaged_record_is_kept_aside_and_a_fresh_one_starts(tavix_factory):
    t = tavix_factory(start=False)
    damaged = b"TavixDevices 1\n127.0.0.2\tgarbage\n"
    (t.dir / "Tavix.devices").write_bytes(damaged)
    t.start()
    line = t.wait_log("[错误] 设备记录 ")
    assert "第 2 行无法读取" in line and "已改名保留为 " in line
    aside = list(t.dir.glob("Tavix.devices.bad-*"))
    assert len(aside) == 1 and aside[0].read_bytes() == damaged
    assert device_rows(t) == []
    # The tab shows the list in the log list's place, and the log again.
    shown = lambda i: t.ctl("shown", t.pid, ID[i]).strip()  # noqa: E731
    assert (shown("IdLogList"), shown("IdDeviceList")) == ("1", "0")
    t.ctl("tabpick", t.pid, ID["IdDeviceTabs"], 1)
    assert (shown("IdLogList"), shown("IdClearLog"), shown("IdDeviceList")) == ("0", "0", "1")
    t.ctl("tabpick", t.pid, ID["IdDeviceTabs"], 0)
    assert (shown("IdLogList"), shown("IdClearLog"), shown("IdDeviceList")) == ("1", "1", "0")
    upload(t, "a.jpg", PICTURE, "127.0.0.2")
    wait_until(lambda: len(device_rows(t)) == 1, what=lambda: device_rows(t))
    assert t.close()
    text = (t.dir / "Tavix.devices").read_text(encoding="utf-8")
    assert text.startswith("TavixDevices 1\n127.0.0.2\t\t")


def test_the_owner_names_mutes_and_removes_a_row_and_the_name_is_kept(make):
    t = make()
    upload(t, "a.jpg", PICTURE, "127.0.0.2")
    upload(t, "b.jpg", PICTURE, "127.0.0.3")
    wait_until(lambda: len(device_rows(t)) == 2, what=lambda: device_rows(t))
    lst = ID["IdDeviceList"]
    t.ctl("listmenu", t.pid, lst, 0, "down", "return")  # 命名…
    # The edit box opens once the menu has done its work.
    wait_until(lambda: t._run_ctl(("listedit", t.pid, lst, "大门口"), 30)[0] == 0, timeout=15)
    wait_until(lambda: device_rows(t)[0][2] == "大门口", what=lambda: device_rows(t))
    t.wait_log("[设备] 127.0.0.2 命名为 大门口")
    t.ctl("listmenu", t.pid, lst, 0, "down", "down", "right", "down", "down", "down", "down", "down", "return")
    wait_until(lambda: row_state(t, "127.0.0.2") == "不提醒", what=lambda: device_rows(t))
    t.wait_log("[设备] 127.0.0.2（大门口）提醒：不提醒")
    t.ctl("listmenu", t.pid, lst, 1, "up", "return")  # 从列表删除
    wait_until(lambda: [r[0] for r in device_rows(t)] == ["127.0.0.2"], what=lambda: device_rows(t))
    t.wait_log("[设备] 127.0.0.3 已从设备列表删除")
    assert t.close()
    t.start()
    wait_until(lambda: device_rows(t)[:1] and device_rows(t)[0][2:4] == ["大门口", "不提醒"], what=lambda: device_rows(t))
    assert len(device_rows(t)) == 1


def test_the_list_tells_which_cameras_upload_encrypted_and_keeps_it_over_a_restart(tavix_factory, tmp_path):
    t = tavix_factory()
    cert = t.dir / "Tavix.crt"
    wait_until(lambda: cert.exists(), what=lambda: list(t.dir.iterdir()))
    src = tmp_path / "shot.jpg"
    src.write_bytes(PICTURE)
    # 127.0.0.2 as a camera with FTPS on: curl resumes the session on its data connections.
    for n in range(2):
        up = subprocess.run(["timeout", "60", "curl", "-sS", "--ssl-reqd", "--cacert", str(cert), "--interface",
                             "127.0.0.2", "-T", str(src), url(t.user, t.password, t.port, f"tls{n}.jpg")],
                            capture_output=True, text=True)
        assert up.returncode == 0, up.stderr
    upload(t, "plain.jpg", PICTURE, "127.0.0.3")
    # 127.0.0.4 logs in over TLS but sends its second picture with PROT C: that one crossed in the clear.
    with ftplib.FTP_TLS(context=ssl.create_default_context(cafile=str(cert)), timeout=30,
                        source_address=("127.0.0.4", 0)) as f:
        f.connect("127.0.0.1", t.port)
        f.login(t.user, t.password)
        f.prot_p()
        f.storbinary("STOR p.jpg", io.BytesIO(PICTURE))
        f.prot_c()
        f.storbinary("STOR c.jpg", io.BytesIO(PICTURE))
    expected = {"127.0.0.2": "是", "127.0.0.3": "否", "127.0.0.4": "部分"}

    def encryption():
        return {r[0]: r[7] for r in device_rows(t)}

    wait_until(lambda: encryption() == expected, what=encryption)
    assert t.close()
    # Each row keeps its last upload's way (1: encrypted) and today's encrypted count before the ".".
    rows = {line.split("\t")[0]: line.split("\t")[-3:] for line in
            (t.dir / "Tavix.devices").read_text(encoding="utf-8").splitlines()[1:]}
    assert rows == {"127.0.0.2": ["1", "2", "."], "127.0.0.3": ["0", "0", "."], "127.0.0.4": ["0", "1", "."]}, rows
    t.start()
    wait_until(lambda: encryption() == expected, what=encryption)
    # One plain picture from the TLS camera: today's mix now says some crossed in the clear.
    upload(t, "plain2.jpg", PICTURE, "127.0.0.2")
    wait_until(lambda: encryption()["127.0.0.2"] == "部分", what=encryption)
