#!/usr/bin/env python3
"""Takes the user guide's pictures of the real window: runs Tavix under Wine on a private Xvfb display,
in a fresh Wine prefix of its own at 96 DPI, drives it with tavixctl.exe and writes PNGs to docs/images/.

    python3 scripts/screenshots.py [--no-setup] [--prefix-from PREFIX] [--only devices] [OUTPUT_FOLDER]

Installs and builds first (scripts/setup.sh, scripts/build.sh) unless --no-setup; --prefix-from copies a
ready prefix instead of making a new one. The full-disk picture needs a tmpfs mount (root). Every Wine start is wrapped in `timeout`;
the script ends only the processes it started (its Tavix, its Xvfb, what runs in its own prefix), by pid.
"""
import ftplib
import io
import os
import pathlib
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from gui import wait_until  # noqa: E402
from product import ID  # noqa: E402
from tavix import BUILD, Tavix, Xvfb, copy_prefix, free_port, wine_env  # noqa: E402

START, STOP, AUTO_CLEAN, PATH_EDIT = ID["IdStart"], ID["IdStop"], ID["IdAutoCleanSwitch"], ID["IdPathEdit"]
WM_SYSCOMMAND, SC_CLOSE, IDCANCEL = 0x0112, 0xF060, 2
SCREEN = (0, 0, 1280, 1024)
# The "cameras" of the pictures: local addresses other than 127.0.0.1, which the guide says never to use.
CAMERAS = ("127.0.0.2", "127.0.0.3", "127.0.0.4")
MODES = {"age": ID["IdModeAge"], "count": ID["IdModeCount"], "disk": ID["IdModeDisk"]}
DAY = 86400


def log(*args):
    print("screenshots:", *args, flush=True)


class Session:
    """A fresh prefix (fonts mapped, 96 DPI, drive D: = our root's parent), its wineserver and a display."""

    def __init__(self, work, prefix_from=None):
        self.work = work
        self.prefix_from = prefix_from
        self.prefix = work / "prefix"
        self.drive_d = work / "d"
        self.xvfb = None

    def __enter__(self):
        if self.prefix_from:
            copy_prefix(self.prefix, self.prefix_from)
        else:
            log("creating a Wine prefix (about 15 s)")
            subprocess.run(["timeout", "400", str(REPO / "scripts" / "wine-setup.sh")], env=wine_env(prefix=self.prefix),
                           check=True)
        # The prefix's desktop (and tray) lives on the display of the first program that runs there.
        self.xvfb = Xvfb()
        env = wine_env(self.xvfb.display, self.prefix)
        # The prefix's wineserver ends itself, with the prefix's service processes, a few seconds
        # after its last program; tavix.py's own start of it is then a no-op.
        subprocess.run(["wineserver", "-p5"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["timeout", "60", "wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", "96", "/f"], env=env, check=True, stdout=subprocess.DEVNULL)
        # No window manager runs on Xvfb: let Wine draw the title bars itself.
        subprocess.run(["timeout", "60", "wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                        "/d", "N", "/f"], env=env, check=True, stdout=subprocess.DEVNULL)
        (self.drive_d / "image").mkdir(parents=True)
        d = self.prefix / "dosdevices" / "d:"
        if d.is_symlink() or d.exists():
            d.unlink()
        d.symlink_to(self.drive_d)
        return self

    def __exit__(self, *exc):
        try:
            subprocess.run(["timeout", "120", "wineserver", "-w"], env=wine_env(prefix=self.prefix), check=False,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            # Whatever still runs in this private prefix is ours: end it by pid.
            for pid in self.prefix_pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            if self.xvfb:
                self.xvfb.stop()

    def prefix_pids(self):
        needle = f"WINEPREFIX={self.prefix}".encode()
        pids = []
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and needle in pathlib.Path(f"/proc/{entry}/environ").read_bytes().split(b"\0"):
                    pids.append(int(entry))
            except OSError:
                pass
        return pids


def pick_port():
    for port in (2121, 2221, 2321):
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
                return port
            except OSError:
                pass
    return free_port()


# Longer than the log list's draw period (500 ms): a list still taking in lines changes within it.
SETTLE_S = 0.8


def grab(t, rect, path):
    x, y, w, h = rect
    subprocess.run(["timeout", "60", "import", "-display", t.display, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                    "+repage", "-depth", "8", str(path)], check=True)


def list_shows_newest_line(t):
    """The window's log list holds the log file's newest line (lines reach the list in batches)."""
    lines = t.log_text().splitlines()
    return not lines or t.ctl("loglines", t.pid, -1).strip() == lines[-1].strip()


def settle(t, rect, work, rounds=40):
    """Waits until the list has taken in every line logged and two looks SETTLE_S apart see the same
    pixels: no half-drawn list, no line still arriving."""
    before = work / "settle-a.rgb"
    after = work / "settle-b.rgb"
    grab(t, rect, f"rgb:{before}")
    for _ in range(rounds):
        time.sleep(SETTLE_S)
        grab(t, rect, f"rgb:{after}")
        if list_shows_newest_line(t) and before.read_bytes() == after.read_bytes():
            return
        after.replace(before)
    raise RuntimeError("the window did not settle")


def shot(t, path, rect=None):
    """PNG of the window's client area, or of `rect` (x, y, w, h) of the screen, once it has settled."""
    if rect is None:
        x, y = (int(v) for v in t.ctl("origin", t.pid).split())
        _, _, w, h = (int(v) for v in t.ctl("winrect", t.pid).split())
        rect = (x, y, w, h)
    settle(t, rect, t.dir)
    grab(t, rect, path)
    log("wrote", path)


def upload(t, name, data, folder="cam1", source="127.0.0.2", secure=False):
    """`secure`: over FTPS, as a camera with its certificate check off."""
    kind, tls = (ftplib.FTP_TLS, {"context": ssl._create_unverified_context()}) if secure else (ftplib.FTP, {})
    with kind(timeout=30, encoding="utf-8", source_address=(source, 0), **tls) as f:
        f.connect("127.0.0.1", t.port)
        f.login(t.user, t.password)
        if secure:
            f.prot_p()
        f.set_pasv(True)
        try:
            f.mkd(folder)
        except ftplib.error_perm:
            pass
        f.cwd(folder)
        f.storbinary(f"STOR {name}", io.BytesIO(data))
        f.quit()


def old_pictures(root, folder, days_ago):
    """Pictures a camera wrote `days_ago` days ago (one per entry), for the cleanup examples."""
    target = root / folder
    target.mkdir(parents=True, exist_ok=True)
    for age in days_ago:
        stamp = time.time() - age * DAY
        p = target / time.strftime("%Y%m%d_%H%M%S.jpg", time.localtime(stamp))
        p.write_bytes(b"\xff\xd8" + bytes(2000) + b"\xff\xd9")
        os.utime(p, (stamp, stamp))


def main():
    args = sys.argv[1:]
    setup = "--no-setup" not in args
    args = [a for a in args if a != "--no-setup"]
    prefix_from = None
    only = None
    if "--only" in args:
        at = args.index("--only")
        only = args[at + 1]
        del args[at:at + 2]
    if "--prefix-from" in args:
        at = args.index("--prefix-from")
        prefix_from = pathlib.Path(args[at + 1])
        del args[at:at + 2]
    out = pathlib.Path(args[0]) if args else REPO / "docs" / "images"
    out.mkdir(parents=True, exist_ok=True)
    # The pictures show the current sources: install what is missing and build first (both quick when done).
    for step in ("setup.sh", "build.sh") if setup else ():
        subprocess.run(["timeout", "1800", str(REPO / "scripts" / step)], check=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="tavix-shots-"))
    try:
        with Session(work, prefix_from) as s:
            if only != "devices":
                take_all(s, out)
            device_list(s, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def take_all(s, out):
    root = s.drive_d / "image"
    # A password of its own: the shipped one would colour the facts line by itself.
    settings = {"Port": pick_port(), "Pass": "cam-2026", "Path": r"D:\image", "AutoStartSrv": 0, "AutoClean": 0,
                "Watchdog": 1, "CleanMode": 0, "RetTime": 30, "RetCount": 5, "DiskFreeG": 10, "DiskDays": 3}
    t = Tavix(s.work / "Tavix", s.xvfb.display, settings=settings, prefix=s.prefix)
    # The desktop, and with it the tray, comes with the prefix's first program: a waiting tavixctl
    # brings it up before Tavix, which then starts as on a logged-on Windows, its icon added at
    # once (no "TaskbarCreated" to announce a tray that came later, and no line of it in the log).
    holder = subprocess.Popen(["timeout", "900", "wine", str(BUILD / "tavixctl.exe"), "waitclass", "TavixNoSuchWindow",
                               "900"], env=wine_env(t.display, t.prefix), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        t.ctl("waitclass", "Shell_TrayWnd", 60, timeout=90)
        t.start(wait_serving=False)
        t.wait_log("Tavix 已启动")
        shot(t, out / "window-at-rest.png")
        serving(t, out)
        close_question(t, out)
        cleanup_modes(t, root, out)
        full_disk(t, s.drive_d, out)
        # Each picture shows only lines its scene and the ones before it caused: the port taken
        # while the service is stopped comes before the tray's scene and the harness's start probe.
        stopped(t, out)
        port_busy(t, out)
        tray_menu(t, s.work, out)
    finally:
        t.close()
        t.kill()
        holder.terminate()
        holder.wait(30)


def local_seconds(stamp):
    """The device record's clock: local wall time in seconds since 1601."""
    return int(stamp) + time.localtime(stamp).tm_gmtoff + 11644473600


def device_row(address, folder, name, gap_min, silent_min, limit=0, hours=24, encrypted=True):
    """A record line of a camera that sent a picture every `gap_min` minutes until `silent_min` ago,
    each over FTPS when `encrypted`."""
    now = local_seconds(time.time())
    last = now - silent_min * 60
    hourly = [0] * 24
    sent = 0
    for k in range(hours * 60 // gap_min):
        at = last - k * gap_min * 60
        if now - at >= 24 * 3600:
            break
        hourly[(at // 3600) % 24] += 1
        sent += 1
    gaps = [0] * 7
    gaps[(now // 86400) % 7] = gap_min * 60
    day_start = now // 86400 * 86400
    today = sum(1 for k in range(sent) if last - k * gap_min * 60 >= day_start)
    fields = [address, folder, name, now - 3 * 86400, last, "20261218_0900.jpg", 183000, last, 0, 0, 0,
              now // 86400, today, 0, now // 3600, ",".join(map(str, hourly)), sent + 500, now // 86400,
              ",".join(map(str, gaps)), limit, 0, int(encrypted), today if encrypted else 0, "."]
    return "\t".join(map(str, fields))


def device_list(s, out):
    """The device list: cameras from 127.0.0.2 up, an NVR's channels, one quiet, one failing."""
    settings = {"Port": pick_port(), "Pass": "cam-2026", "Path": r"D:\devices", "AutoStartSrv": 1, "AutoClean": 0,
                "Watchdog": 0}
    (s.drive_d / "devices").mkdir(exist_ok=True)
    t = Tavix(s.work / "Devices", s.xvfb.display, settings=settings, prefix=s.prefix)
    rows = [device_row("127.0.0.2", "", "大门口", 2, 0), device_row("127.0.0.3", "", "收银台", 3, 1),
            device_row("127.0.0.4", "", "仓库", 10, 47, encrypted=False),
            device_row("127.0.0.6", "", "", 5, 2, limit=-1, hours=9)]
    rows += [device_row("127.0.0.5", f"CH0{i}", name, 1, 0) for i, name in ((1, "前门"), (2, "后门"), (3, ""), (4, ""))]
    t.dir.mkdir(parents=True, exist_ok=True)
    (t.dir / "Tavix.devices").write_text("TavixDevices 1\n" + "\n".join(rows) + "\n", encoding="utf-8")
    try:
        t.start()
        t.ctl("waitclass", "Shell_TrayWnd", 60, timeout=90)
        for source, folder in (("127.0.0.2", None), ("127.0.0.3", None), ("127.0.0.5", "CH01"), ("127.0.0.5", "CH02"),
                               ("127.0.0.5", "CH03"), ("127.0.0.5", "CH04")):
            # 收银台 still sends its newest picture in the clear: its row reads 部分.
            upload(t, time.strftime("%Y%m%d_%H%M%S.jpg"), bytes(180_000), folder or ".", source,
                   secure=source != "127.0.0.3")
        with socket.create_connection(("127.0.0.1", t.port), timeout=30, source_address=("127.0.0.7", 0)) as c:
            c.settimeout(30)
            c.recv(256)
            for _ in range(3):
                c.sendall(b"USER admin\r\n")
                c.recv(256)
                c.sendall(b"PASS old-password\r\n")
                c.recv(256)
        t.wait_log("[设备] 127.0.0.4")
        t.wait_log("[设备] 127.0.0.7")
        t.ctl("tabpick", t.pid, ID["IdDeviceTabs"], 1)
        # The balloon naming the rows sits over the window's header until it goes.
        time.sleep(BALLOON_S)
        shot(t, out / "device-list.png")
    finally:
        t.close()
        t.kill()


def serving(t, out):
    t.ctl("cmd", t.pid, START)
    t.wait_serving()
    for i, size in enumerate((182_331, 176_904, 190_417)):
        upload(t, time.strftime(f"%Y%m%d_%H%M{i * 2:02d}.jpg"), bytes(size), f"cam{i + 1}", CAMERAS[i])
    t.wait_log("[上传]", count=3)
    t.wait_log("[断开]", count=4)
    time.sleep(1)
    shot(t, out / "window-serving.png")


def cleanup_modes(t, root, out):
    """Each mode with automatic cleanup switched on once, so that the log shows a real run of it."""
    old_pictures(root, "cam2", [40, 41, 42])
    old_pictures(root, "cam3", [10, 11, 12, 13])
    for n, (name, needle) in enumerate((("age", "[清图] 完成"), ("count", "[清图] 完成"), ("disk", "[清图] 磁盘剩余")), 1):
        seen = t.log_text().count(needle)
        t.ctl("click", t.pid, MODES[name])
        t.ctl("click", t.pid, AUTO_CLEAN)
        t.wait_log(needle, count=seen + 1)
        shot(t, out / f"mode-{name}.png")
        t.ctl("click", t.pid, AUTO_CLEAN)
        t.wait_log("[清图] 自动清图已关闭", count=n)


def window_rect(t):
    """The whole window on the screen, frame and caption included."""
    left, top, right, bottom = (int(v) for v in t.ctl("fit", t.pid).split()[:4])
    return left, top, right - left, bottom - top


def close_question(t, out):
    """x while serving: the question, shot over the window, then answered with Cancel."""
    t.ctl("post", t.pid, WM_SYSCOMMAND, SC_CLOSE, 0)
    deadline = time.time() + 15
    while not t.ctl("msgboxowned", t.pid, check=False).strip():
        if time.time() > deadline:
            raise RuntimeError("the close question did not come")
        time.sleep(0.2)
    time.sleep(1)
    shot(t, out / "close-question.png", window_rect(t))
    t.ctl("msgbox", t.pid, IDCANCEL)


def set_root(t, path):
    t.ctl("cmd", t.pid, STOP)
    t.ctl("settext", t.pid, PATH_EDIT, path)
    t.ctl("cmd", t.pid, START)
    t.wait_serving()


# The shell shows a balloon at least 10 s (Wine the same), with room for a late start.
BALLOON_S = 13


def full_disk(t, drive_d, out):
    """The root on a small full volume: an upload gets 452 and the window turns to attention."""
    small = drive_d / "small"
    small.mkdir(exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(small)], capture_output=True)
    if r.returncode != 0:
        log("no full-disk picture: cannot mount a tmpfs:", r.stderr.decode(errors="replace").strip())
        return
    try:
        set_root(t, r"D:\small")
        try:
            upload(t, time.strftime("%Y%m%d_%H%M%S.jpg"), bytes(3 * 1024 * 1024), "", CAMERAS[0])
        except ftplib.error_temp:
            pass  # 452: what the picture is about
        t.wait_log("[错误] 写入文件失败")
        facts = lambda: t.text(ID["IdFacts"])  # noqa: E731
        wait_until(lambda: "注意：磁盘已满，上传失败" in facts(), timeout=30, what=facts)
        # The tray's balloon for the change into attention sits over the window's header (the
        # display's tray is at its top left); it goes after BALLOON_S, before the picture.
        time.sleep(BALLOON_S)
        shot(t, out / "state-attention.png")
        set_root(t, r"D:\image")
        # A root with room again ends the attention by itself; an upload puts the camera back.
        upload(t, time.strftime("%Y%m%d_%H%M%S.jpg"), bytes(150_000), "cam1", CAMERAS[0])
    finally:
        if subprocess.run(["umount", str(small)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(small)], capture_output=True)


def stopped(t, out):
    t.ctl("cmd", t.pid, STOP)
    t.wait_log("[服务] FTP 服务已停止")
    time.sleep(BALLOON_S)  # the balloon of the change into stopped
    shot(t, out / "state-stopped.png")


def changed_rect(before, after, margin):
    """The rectangle of the screen where two PNGs differ, widened by margin."""
    geometry = subprocess.run(["timeout", "60", "convert", str(before), str(after), "-compose", "difference",
                               "-composite", "-threshold", "0", "-format", "%@", "info:"],
                              capture_output=True, check=True, text=True).stdout.strip()
    size, x, y = geometry.replace("+", " ").split()
    w, h = (int(v) for v in size.split("x"))
    if w == 0 or h == 0:
        raise RuntimeError("the screen did not change: the tray menu did not open")
    x, y = max(0, int(x) - margin), max(0, int(y) - margin)
    return x, y, w + 2 * margin, h + 2 * margin


def tray_menu(t, work, out):
    """The menu and the icon it belongs to: with the window hidden, the screen is told apart from the
    one while the icon was away (taken out, then brought back as after a restart of the taskbar)."""
    screen = SCREEN
    t.ctl("trayclick", t.pid, "left")
    t.ctl("traydelete", t.pid)
    time.sleep(1)
    shot(t, work / "desktop.png", screen)
    t.ctl("taskbarcreated", t.pid)
    time.sleep(1)
    shot(t, work / "icon.png", screen)
    # The menu stays open while tavixctl sends it keys it does not know; then Escape closes it.
    holder = subprocess.Popen(["timeout", "60", "wine", str(BUILD / "tavixctl.exe"), "traymenu", str(t.pid)]
                              + ["hold"] * 40 + ["escape"], env=wine_env(t.display, t.prefix),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        shot(t, work / "menu.png", screen)
        # The tray (where the icon came) and the menu (at the pointer), side by side.
        icon = "{2}x{3}+{0}+{1}".format(*changed_rect(work / "desktop.png", work / "icon.png", 12))
        menu = "{2}x{3}+{0}+{1}".format(*changed_rect(work / "icon.png", work / "menu.png", 12))
        subprocess.run(["timeout", "60", "convert", "(", str(work / "menu.png"), "-crop", icon, "+repage", ")",
                        "(", str(work / "menu.png"), "-crop", menu, "+repage", ")", "-background", "black",
                        "-gravity", "north", "-splice", "0x0", "+append", str(out / "tray-menu.png")], check=True)
        log("wrote", out / "tray-menu.png")
    finally:
        holder.wait(60)
    t.ctl("trayclick", t.pid, "left")


def port_busy(t, out):
    """Right after the stopped scene: another program takes Tavix's own port while the service is
    stopped; the service runs again once it has let go."""
    with socket.socket() as other:
        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        other.bind(("0.0.0.0", t.port))
        other.listen(1)
        t.ctl("cmd", t.pid, START)
        t.wait_log("绑定失败")
        shot(t, out / "port-busy.png")
        caption, text = t.ctl("msgbox", t.pid).split("\n")[:2]
        if (caption, text) != ("错误", f"端口 {t.port} 绑定失败，可能被占用"):
            raise RuntimeError(f"unexpected message box {caption!r}: {text!r}")
    t.ctl("cmd", t.pid, START)
    t.wait_serving()


if __name__ == "__main__":
    main()
