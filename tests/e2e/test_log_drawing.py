"""The log list on screen shows what it holds: lines that arrive in bursts, some while a run's
lines are still being drawn, leave the same pixels as a list drawn whole afresh."""
import hashlib
import os
import subprocess
import time

from gui import ints, screenshot
from product import ID

AUTO_CLEAN, LOG_LIST = ID["IdAutoCleanSwitch"], ID["IdLogList"]
MODES = (ID["IdModeAge"], ID["IdModeCount"], ID["IdModeDisk"])


def pixels(png, rect):
    x, y, w, h = rect
    raw = subprocess.run(["timeout", "60", "convert", str(png), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                          "rgb:-"], capture_output=True, check=True).stdout
    return hashlib.sha256(raw).hexdigest()


def old_pictures(root):
    """Fifteen pictures 10 to 14 days old in three folders: the first count run deletes ten of
    them, an age run none, so most bursts are shorter than the list is high and scroll it by
    a few rows."""
    for d in range(3):
        (root / f"cam{d}").mkdir(parents=True, exist_ok=True)
        for i in range(5):
            p = root / f"cam{d}" / f"old{i}.jpg"
            p.write_bytes(b"x")
            stamp = time.time() - (10 + i) * 86400
            os.utime(p, (stamp, stamp))


def test_bursts_of_lines_leave_the_list_as_a_whole_redraw_shows_it(tavix_factory, tmp_path):
    root = tmp_path / "root"
    old_pictures(root)
    t = tavix_factory(settings={"AutoClean": 0, "RetCount": 5, "RetTime": 30, "Pass": "cam-2026"}, root=root)
    left, top, w, h = ints(t.ctl("rect", t.pid, LOG_LIST))
    rows = (left + 2, top + 2, w - 24, h - 24)  # inside the frame, without the scroll bars
    _, _, cw, ch = ints(t.ctl("winrect", t.pid))
    differ = []
    for n, pause in enumerate((0.05, 0.6, 0, 0.2, 0, 0.45, 0.6, 0.05, 0.2)):
        # A mode change, a run's lines and the switch line, in bursts a draw may fall between.
        t.ctl("click", t.pid, MODES[n % 3])
        t.ctl("click", t.pid, AUTO_CLEAN)
        time.sleep(pause)
        t.ctl("click", t.pid, AUTO_CLEAN)
        t.wait_log("[清图] 自动清图已关闭", count=n + 1)
        time.sleep(1.5)  # past the list's draw period
        seen = screenshot(t, tmp_path / f"seen{n}.png")
        # A resize draws the list whole.
        t.ctl("clientsize", t.pid, cw, ch + 1)
        time.sleep(0.3)
        t.ctl("clientsize", t.pid, cw, ch)
        time.sleep(0.8)
        whole = screenshot(t, tmp_path / f"whole{n}.png")
        if pixels(seen, rows) != pixels(whole, rows):
            differ.append(str(seen))
    assert not differ, differ
