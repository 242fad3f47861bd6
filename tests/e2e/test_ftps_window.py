"""The 加密 corner of the window: the setting, the fingerprints of the certificate in use and the
export button sit right of the settings rows, below the facts and above the log, at 96, 120 and
144 DPI in the window's least size. Screenshots go to $TAVIX_SCREENS when set."""
import subprocess

import pytest

from gui import ints, private_prefix, screens_dir, screenshot, wait_until
from product import ID

FTPS_LABEL, FTPS_MODE, FTPS_PRINTS, FTPS_EXPORT = (ID[n] for n in ("IdFtpsLabel", "IdFtpsMode", "IdFtpsPrints", "IdFtpsExport"))


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


@pytest.mark.parametrize("dpi", [96, 120, 144])
def test_the_ftps_corner_fits_and_shows_the_fingerprints(tavix_factory, tmp_path_factory, tmp_path, dpi):
    t = tavix_factory(prefix=private_prefix(tmp_path_factory, dpi))
    t.wait_log("证书 SHA-256 指纹")
    t.ctl("clientsize", t.pid, "1", "1")  # the window keeps its least size
    def read_fingerprint():
        r = subprocess.run(["openssl", "x509", "-in", str(t.dir / "Tavix.crt"), "-noout", "-fingerprint", "-sha256"],
                           capture_output=True, text=True)
        return r.stdout.strip().split("=")[1] if r.returncode == 0 else None

    sha256 = wait_until(read_fingerprint, what="the certificate beside the exe")
    wait_until(lambda: sha256[:32] in t.ctl("gettext", t.pid, FTPS_PRINTS), what="the fingerprint shown")
    shown = t.ctl("gettext", t.pid, FTPS_PRINTS).replace("\r\n", "\n")
    assert "SHA-256" in shown and "SHA-1" in shown
    assert sha256 in "".join(line + (":" if len(line) == 32 else "") for line in shown.split("\n")), shown
    assert t.ctl("gettext", t.pid, FTPS_MODE).strip() == "允许"
    assert t.ctl("enabled", t.pid, FTPS_EXPORT).strip() == "1"

    _, _, cw, _ = ints(t.ctl("winrect", t.pid))
    panel = [tuple(ints(t.ctl("rect", t.pid, cid))) for cid in (FTPS_LABEL, FTPS_MODE, FTPS_PRINTS, FTPS_EXPORT)]
    facts = tuple(ints(t.ctl("rect", t.pid, ID["IdFacts"])))
    log_group = tuple(ints(t.ctl("rect", t.pid, ID["IdLogGroup"])))
    others = [tuple(ints(t.ctl("rect", t.pid, ID[name]))) for name in
              ("IdPathEdit", "IdBrowse", "IdModeDisk", "IdStart", "IdStop", "IdWatchdogSwitch", "IdStatus")]
    for r in panel:
        x, y, w, h = r
        assert x + w <= cw, (r, cw)
        assert not overlaps(r, facts) and y >= facts[1] + facts[3], (r, facts)
        assert y + (h if r is not panel[1] else 0) <= log_group[1], (r, log_group)
        assert not any(overlaps(r, o) for o in others), (r, others)
    screenshot(t, screens_dir(tmp_path) / f"ftps-corner-{dpi}.png")
