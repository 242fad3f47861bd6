"""The window's own drawing under Xvfb: screenshots in each state and mode at 96 and 144 DPI, checked
at known pixels, and drawing that keeps no GDI objects.

Screenshots go to $TAVIX_SCREENS when set, else to the test's tmp folder (screens/).
"""
import pytest

from gui import Image, private_prefix, reg_query, screens_dir, screenshot, wait_until
from product import ID

START, STOP, STATUS, AUTO_CLEAN, CLEAR_LOG, SHOW_PASS = (ID[k] for k in (
    "IdStart", "IdStop", "IdStatus", "IdAutoCleanSwitch", "IdClearLog", "IdShowPass"))
MODES = {"by-age": ID["IdModeAge"], "by-count": ID["IdModeCount"], "by-disk": ID["IdModeDisk"]}
DISK_FREE, DISK_DAYS, RETENTION, PARAM_LABEL = (ID[k] for k in (
    "IdDiskFreeEdit", "IdDiskDaysEdit", "IdRetentionEdit", "IdParamLabel"))

HEADER, BODY, ACCENT = (37, 37, 38), (243, 243, 243), (255, 106, 0)
DISABLED_FACE, PLAIN_FACE = (233, 233, 233), (255, 255, 255)
SWITCH_OFF = (188, 188, 188)
STATUS_RUNNING, STATUS_STOPPED = (80, 220, 100), (150, 150, 150)


def S(v, dpi):
    return (v * dpi + 48) // 96


@pytest.fixture(params=[96, 144])
def dpi(request):
    return request.param


@pytest.fixture
def shown(tavix_factory, tmp_path_factory, dpi):
    prefix = private_prefix(tmp_path_factory, dpi)
    assert "WenQuanYi Micro Hei" in reg_query(prefix, r"HKCU\Software\Wine\Fonts\Replacements", "Microsoft YaHei UI")
    return tavix_factory(settings={"AutoStartSrv": 0}, prefix=prefix)


def shot(t, tmp_path, name):
    path = screenshot(t, screens_dir(tmp_path) / name)
    return Image(path)


def control_rect(t, control):
    return tuple(int(v) for v in t.ctl("rect", t.pid, control).split())


def status_pixels(t, img, color):
    x, y, w, h = (int(v) for v in t.ctl("rect", t.pid, STATUS).split())
    return img.count((x, y, w, h), color)


def test_screens_stopped_running_and_each_mode(shown, tmp_path, dpi):
    t = shown
    s = lambda v: S(v, dpi)  # noqa: E731
    img = shot(t, tmp_path, f"stopped-{dpi}.png")
    assert img(s(5), s(30)) == HEADER
    assert img(s(400), s(44) - 1) == HEADER
    assert img(s(400), s(44) + 1) == BODY
    assert img(s(400), s(3) - 1) == ACCENT
    assert img(s(400), s(3) + 1) == HEADER
    assert img(s(14) + 2, s(22)) == ACCENT  # badge
    # Start in the primary look, Stop disabled; the status grey.
    row10 = s(56) + 10 * s(30) + 4
    assert img(s(112) + s(15), row10) == ACCENT
    assert img(s(112) + s(78) + s(15), row10) == DISABLED_FACE
    assert status_pixels(t, img, STATUS_STOPPED) > 0
    # Switches are drawn from their settings: off, grey track right of the knob.
    switch_mid = s(56) + 6 * s(30) + s(11)
    assert img(s(112) + s(34), switch_mid) == SWITCH_OFF

    t.ctl("click", t.pid, START)
    t.wait_serving()
    t.ctl("click", t.pid, AUTO_CLEAN)
    wait_until(lambda: status_pixels(t, shot(t, tmp_path, f"running-{dpi}.png"), STATUS_RUNNING) > 0,
               what="the green status")
    img = shot(t, tmp_path, f"running-{dpi}.png")
    assert img(s(112) + s(15), row10) == DISABLED_FACE
    assert img(s(112) + s(78) + s(15), row10) == PLAIN_FACE
    assert img(s(112) + s(8), switch_mid) == ACCENT

    # Each mode shows its own boxes: the retention box for age and count, the two disk boxes for disk.
    labels = {}
    for name, radio in MODES.items():
        t.ctl("click", t.pid, radio)
        img = shot(t, tmp_path, f"mode-{name}-{dpi}.png")
        disk = name == "by-disk"
        for box, shown_in_disk in ((RETENTION, False), (DISK_FREE, True), (DISK_DAYS, True)):
            r = control_rect(t, box)
            white = img.count(r, PLAIN_FACE)
            if shown_in_disk == disk:
                assert white > r[2] * r[3] // 2, f"{name}: box {box} is not drawn"
            else:
                assert white == 0, f"{name}: box {box} is drawn although hidden"
        r = control_rect(t, PARAM_LABEL)
        labels[name] = b"".join(img.data[3 * (y * img.width + r[0]):3 * (y * img.width + r[0] + r[2])]
                                for y in range(r[1], r[1] + r[3]))
    assert len(set(labels.values())) == 3, "the parameter label reads the same in two modes"


def test_repaints_and_hover_cycles_keep_no_gdi_objects(tavix_factory):
    t = tavix_factory(settings={"AutoStartSrv": 0})
    for button in (START, CLEAR_LOG):
        t.ctl("hover", t.pid, button, 10)
    before = int(t.ctl("gdi", t.pid))
    for button in (START, STOP, CLEAR_LOG, SHOW_PASS):
        t.ctl("hover", t.pid, button, 250, timeout=300)
        assert t.ctl("prop", t.pid, button, "hv").strip() == "0"
    assert t.ctl("visible", t.pid).strip() == "1"
    after = int(t.ctl("gdi", t.pid))
    if before == 0:
        pytest.skip("this platform does not count GDI objects per process (GetGuiResources gives 0); "
                    "the unit test DrawingTest.ManyDrawingsKeepNoObjects covers the drawing code")
    assert after == before
