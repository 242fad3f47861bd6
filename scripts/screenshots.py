#!/usr/bin/env python3
"""Takes the user guide's pictures of the real window: runs Tavix under Wine on a private Xvfb display,
in a fresh Wine prefix of its own at 96 DPI, drives it with tavixctl.exe and writes PNGs to docs/images/.

    python3 scripts/screenshots.py [OUTPUT_FOLDER]

Installs and builds first (scripts/setup.sh, scripts/build.sh). Every Wine start is wrapped in `timeout`;
the script ends only the processes it started (its Tavix, its Xvfb, what runs in its own prefix), by pid.
"""
import ftplib
import io
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from product import ID  # noqa: E402
from tavix import BUILD, Tavix, Xvfb, free_port, wine_env  # noqa: E402

START, STOP, AUTO_CLEAN = ID["IdStart"], ID["IdStop"], ID["IdAutoCleanSwitch"]
MODES = {"age": ID["IdModeAge"], "count": ID["IdModeCount"], "disk": ID["IdModeDisk"]}
DAY = 86400


def log(*args):
    print("screenshots:", *args, flush=True)


class Session:
    """A fresh prefix (fonts mapped, 96 DPI, drive D: = our root's parent), its wineserver and a display."""

    def __init__(self, work):
        self.work = work
        self.prefix = work / "prefix"
        self.drive_d = work / "d"
        self.xvfb = None

    def __enter__(self):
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


def shot(t, path, rect=None):
    """PNG of the window's client area, or of `rect` (x, y, w, h) of the screen."""
    if rect is None:
        x, y = (int(v) for v in t.ctl("origin", t.pid).split())
        _, _, w, h = (int(v) for v in t.ctl("winrect", t.pid).split())
        rect = (x, y, w, h)
    x, y, w, h = rect
    subprocess.run(["timeout", "60", "import", "-display", t.display, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                    "+repage", str(path)], check=True)
    log("wrote", path)


def upload(t, name, data, folder="cam1"):
    with ftplib.FTP(timeout=30, encoding="utf-8") as f:
        f.connect("127.0.0.1", t.port)
        f.login(t.user, t.password)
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
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "docs" / "images"
    out.mkdir(parents=True, exist_ok=True)
    # The pictures show the current sources: install what is missing and build first (both quick when done).
    for step in ("setup.sh", "build.sh"):
        subprocess.run(["timeout", "1800", str(REPO / "scripts" / step)], check=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="tavix-shots-"))
    try:
        with Session(work) as s:
            take_all(s, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def take_all(s, out):
    root = s.drive_d / "image"
    settings = {"Port": pick_port(), "Path": r"D:\image", "AutoStartSrv": 0, "AutoClean": 0, "Watchdog": 1,
                "CleanMode": 0, "RetTime": 30, "RetCount": 5, "DiskFreeG": 10, "DiskDays": 3}
    t = Tavix(s.work / "Tavix", s.xvfb.display, settings=settings, prefix=s.prefix)
    try:
        # A Tavix that starts before the tray window exists gets no tray icon.
        t.ctl("waitclass", "Shell_TrayWnd", 30)
        t.start(wait_serving=False)
        t.wait_log("Tavix 已启动")
        time.sleep(1)
        shot(t, out / "window-at-rest.png")
        serving(t, out)
        cleanup_modes(t, root, out)
        tray_menu(t, s.work, out)
        port_busy(t, out)
    finally:
        t.close()
        t.kill()


def serving(t, out):
    t.ctl("cmd", t.pid, START)
    t.wait_serving()
    for i, size in enumerate((182_331, 176_904, 190_417)):
        upload(t, time.strftime(f"%Y%m%d_%H%M{i * 2:02d}.jpg"), bytes(size))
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
        time.sleep(1.5)
        shot(t, out / f"mode-{name}.png")
        t.ctl("click", t.pid, AUTO_CLEAN)
        t.wait_log("[清图] 自动清图已关闭", count=n)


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
    screen = (0, 0, 1280, 1024)
    shot(t, work / "before-menu.png", screen)
    # The menu stays open while tavixctl sends it keys it does not know; then Escape closes it.
    holder = subprocess.Popen(["timeout", "60", "wine", str(BUILD / "tavixctl.exe"), "traymenu", str(t.pid)]
                              + ["hold"] * 40 + ["escape"], env=wine_env(t.display, t.prefix),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        shot(t, work / "menu.png", screen)
        subprocess.run(["timeout", "60", "convert", str(work / "menu.png"), "-crop",
                        "{2}x{3}+{0}+{1}".format(*changed_rect(work / "before-menu.png", work / "menu.png", 40)),
                        "+repage", str(out / "tray-menu.png")], check=True)
        log("wrote", out / "tray-menu.png")
    finally:
        holder.wait(60)


def port_busy(t, out):
    t.ctl("cmd", t.pid, STOP)
    t.wait_log("[服务] FTP 服务已停止")
    # Another program takes Tavix's own port while the service is stopped.
    with socket.socket() as other:
        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        other.bind(("0.0.0.0", t.port))
        other.listen(1)
        t.ctl("cmd", t.pid, START)
        t.wait_log("绑定失败")
        time.sleep(1.5)
        shot(t, out / "port-busy.png")
        caption, text = t.ctl("msgbox", t.pid).split("\n")[:2]
        if (caption, text) != ("错误", "端口绑定失败，可能被占用"):
            raise RuntimeError(f"unexpected message box {caption!r}: {text!r}")


if __name__ == "__main__":
    main()
