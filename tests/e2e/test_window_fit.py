"""The first window fits a small screen at any scale: at 120 DPI on a 1366 x 768 screen it is at most
728 px tall, at 144 DPI it fits 1080 lines, and at every DPI it lies inside its monitor's work area.

Each screen is an Xvfb of that size; each (screen, DPI) a prefix of its own, since a prefix's desktop
lives on the display of its first program. The test display has no taskbar: its work area is the
whole screen. Screenshots go to $TAVIX_SCREENS when set."""
import os

import pytest

from gui import private_prefix, screens_dir, screenshot
from tavix import Tavix, Xvfb, copy_prefix, end_prefix

SCREENS = {"1366x768": (1366, 768), "1920x1080": (1920, 1080)}
# The tallest first window per (screen, DPI) besides the work area: a 1366 x 768 screen at 125 %
# has 728 lines above a default taskbar; at 150 % a 1080-line screen has 1040.
TALLEST = {("1366x768", 120): 728, ("1920x1080", 144): 1040}


@pytest.fixture(scope="module", params=sorted(SCREENS))
def screen(request):
    x = Xvfb(request.param)
    yield request.param, x.display
    x.stop()


@pytest.mark.parametrize("dpi", [96, 120, 144])
def test_first_window_fits_the_work_area(screen, dpi, tmp_path, tmp_path_factory):
    size, display = screen
    width, height = SCREENS[size]
    worker = os.environ.get("PYTEST_XDIST_WORKER", "solo")
    # A copy of the DPI's prefix, which is quieter to copy than the shared one.
    prefix = tmp_path_factory.mktemp(f"prefix-{dpi}-{size}-{worker}") / "p"
    copy_prefix(prefix, private_prefix(tmp_path_factory, dpi))
    t = Tavix(tmp_path / "t", display, settings={"AutoStartSrv": 0}, prefix=prefix)
    try:
        t.start()
        left, top, right, bottom, wl, wt, wr, wb, window_dpi = (int(v) for v in t.ctl("fit", t.pid).split())
        assert window_dpi == dpi
        assert (wl, wt, wr, wb) == (0, 0, width, height)
        assert wl <= left and wt <= top and right <= wr and bottom <= wb, (left, top, right, bottom)
        assert bottom - top <= TALLEST.get((size, dpi), height)
        # The settings rows keep their places; the log list gave up the height.
        _, _, cw, ch = (int(v) for v in t.ctl("winrect", t.pid).split())
        scale = lambda v: (v * dpi + 48) // 96  # noqa: E731
        start_bottom = scale(56) + 10 * scale(30) + scale(26)
        assert ch > start_bottom, ch
        screenshot(t, screens_dir(tmp_path) / f"fit-{size}-{dpi}.png")
        t.close()
    finally:
        t.kill()
        end_prefix(prefix)
