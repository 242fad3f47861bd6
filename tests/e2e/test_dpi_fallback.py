"""On a Windows without the DPI functions newer than Windows 7 the window takes its DPI from the
screen DC and looks exactly as on a newer one. TavixNoDpiLookups.exe is the program with every
run-time lookup of such a function failing; it lists the names it was asked for in
refused-lookups.txt beside itself."""
import os

import pytest

from gui import Image, ints, private_prefix, screens_dir, screenshot, wait_until
from product import ID
from tavix import BUILD, free_port

NO_LOOKUPS = "TavixNoDpiLookups.exe"
CONTROLS = sorted(v for v in ID.values() if v < 1100)
LOG_LIST, STATUS, STOP, FACTS = ID["IdLogList"], ID["IdStatus"], ID["IdStop"], ID["IdFacts"]


def S(v, dpi):
    return (v * dpi + 48) // 96


def appearance(t, tmp_path, name):
    """The window's size, every control's rectangle and the client area's pixels once the start-up
    lines are in the log list."""
    t.wait_log("Tavix 已启动")
    wait_until(lambda: int(t.ctl("logcount", t.pid)) > 0, what="the start-up lines in the list")
    # A fresh prefix's tray may come up after Tavix, which adds its icon once it does.
    t.wait_log("[托盘] 托盘图标已创建", timeout=60)
    # Hidden and shown again from the tray, the window comes above the tray's own window, which may
    # cover its corner.
    for visible in ("0", "1"):
        t.ctl("trayclick", t.pid, "left")
        wait_until(lambda: t.ctl("visible", t.pid).strip() == visible, what=f"visible = {visible}")
    rects = {cid: tuple(ints(t.ctl("rect", t.pid, cid))) for cid in CONTROLS}
    return tuple(ints(t.ctl("winrect", t.pid))), rects, Image(screenshot(t, screens_dir(tmp_path) / name))


def differing_pixels(a, b, outside):
    """How many pixels of two same-sized images differ, leaving out the rectangles `outside`."""
    def left_out(x, y):
        return any(x0 <= x < x0 + w and y0 <= y < y0 + h for x0, y0, w, h in outside)
    return sum(1 for y in range(a.height) for x in range(a.width) if a(x, y) != b(x, y) and not left_out(x, y))


@pytest.mark.parametrize("dpi", [96, 120])
def test_without_the_newer_dpi_functions_the_window_scales_by_the_screen_dc(tavix_factory, tmp_path_factory,
                                                                            tmp_path, dpi):
    if not (BUILD / NO_LOOKUPS).exists():
        pytest.fail(f"{NO_LOOKUPS} is missing from {BUILD}")
    # A prefix of this worker's own: its tray lives on this worker's display and holds no other
    # worker's Tavix, so the one icon there is this window's.
    prefix = private_prefix(tmp_path_factory, dpi, tag=os.environ.get("PYTEST_XDIST_WORKER", "solo"))
    # The same port and folder, so that both windows show the same texts.
    seen, settings, root = {}, {"AutoStartSrv": 0, "Port": free_port()}, tmp_path / "root"
    for exe in ("Tavix.exe", NO_LOOKUPS):
        # One window at a time: the second would cover part of the first.
        t = tavix_factory(settings=settings, prefix=prefix, exe_source=exe, name=exe[:-4], root=root)
        seen[exe] = appearance(t, tmp_path, f"{exe[:-4]}-{dpi}.png")
        refused = t.dir / "refused-lookups.txt"
        seen[exe] += (refused.read_text().split() if refused.exists() else [],)
        t.close()

    size, rects, img, refused = seen[NO_LOOKUPS]
    assert refused == ["SetProcessDpiAwarenessContext", "SetProcessDpiAwareness", "GetDpiForSystem"]
    # CurrentDpi came from the DC: the window and its layout are scaled by the prefix's DPI.
    assert size[:2] == (S(960, dpi), S(760, dpi))
    cw, ch = size[2:]
    assert rects[STATUS] == (cw - S(128, dpi), S(9, dpi), S(120, dpi), S(24, dpi))
    assert rects[STOP] == (S(112, dpi) + S(78, dpi), S(56, dpi) + 10 * S(30, dpi), S(72, dpi), S(26, dpi))

    normal_size, normal_rects, normal_img, _ = seen["Tavix.exe"]
    assert (size, rects) == (normal_size, normal_rects)
    assert (img.width, img.height) == (normal_img.width, normal_img.height)
    # The log lines carry the time of their start, the facts the free space of the moment.
    assert differing_pixels(img, normal_img, outside=(rects[LOG_LIST], rects[FACTS])) == 0
