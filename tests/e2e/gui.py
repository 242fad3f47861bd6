"""Helpers for the window's end-to-end tests: private Wine prefixes per DPI, waiting, screenshots.

A test that changes the DPI or the fonts must not touch the shared prefix (~/.wine), which
parallel tests use. `private_prefix` copies it once per test session and DPI, under a file
lock shared by the xdist workers, and sets the font replacements and LogPixels there.
"""
import fcntl
import os
import pathlib
import shutil
import subprocess
import time

from product import INI_KEYS
from tavix import copy_prefix, read_ini, wine_env

FONT_REPLACEMENTS = {
    "Microsoft YaHei UI": "WenQuanYi Micro Hei",
    # The mono face of the same family carries the CJK glyphs the log lines need.
    "Consolas": "WenQuanYi Micro Hei Mono",
}


def _prefix_root(tmp_path_factory):
    """The session's folder: shared by the xdist workers, removed with pytest's old runs."""
    base = tmp_path_factory.getbasetemp()
    return base.parent if os.environ.get("PYTEST_XDIST_WORKER") else base


def _tune_user_registry(prefix, dpi):
    """Writes the font replacements and LogPixels into the copy's user.reg before any Wine process
    opens it (a repeated key section adds its values to the key), and drops a start-at-logon value
    that the copy may have taken from another run."""
    reg = prefix / "user.reg"
    lines = [line for line in reg.read_text(encoding="utf-8").split("\n") if not line.startswith('"TavixServer"=')]
    lines += ["", "[Software\\\\Wine\\\\Fonts\\\\Replacements] 1797459354"]
    lines += [f'"{face}"="{sub}"' for face, sub in FONT_REPLACEMENTS.items()]
    lines += ["", "[Control Panel\\\\Desktop] 1797459354", f'"LogPixels"=dword:{dpi:08x}', ""]
    reg.write_text("\n".join(lines), encoding="utf-8")


def reg_query(prefix, key, name):
    r = subprocess.run(["timeout", "120", "wine", "reg", "query", key, "/v", name], env=wine_env(prefix=prefix),
                       capture_output=True)
    return r.stdout.decode("utf-8", errors="replace")


def private_prefix(tmp_path_factory, dpi, tag=""):
    """A copy of the shared prefix with the UI fonts mapped and LogPixels = dpi; made once per session
    and tag. The desktop process of a prefix (and with it the tray) lives on the display of the first
    program that ran there: tests that need the tray take a prefix of their own worker (tag)."""
    root = _prefix_root(tmp_path_factory)
    name = f"wineprefix-{dpi}{'-' + tag if tag else ''}"
    prefix = root / name
    with open(root / f"{name}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (prefix / ".window-ready").exists():
            if prefix.exists():
                shutil.rmtree(prefix)
            copy_prefix(prefix)
            _tune_user_registry(prefix, dpi)
            (prefix / ".window-ready").touch()
    return prefix


def wait_until(probe, timeout=15, interval=0.1, what="condition"):
    """Polls probe() until it returns a true value; returns that value."""
    deadline = time.time() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what() if callable(what) else what}")
        time.sleep(interval)


def ints(text):
    return [int(x) for x in text.split()]




def ini(t, timeout=10):
    """The saved settings once the file holds all thirteen keys: a save rewrites the file key by key."""
    def probe():
        try:
            s = dict(read_ini(t.ini))
        except (OSError, UnicodeDecodeError):
            return None
        return s if all(k in s for k in INI_KEYS) else None
    return wait_until(probe, timeout=timeout, interval=0.05, what="a complete Tavix.ini")


def log_count(t):
    return int(t.ctl("logcount", t.pid))


def log_lines(t, first=0, count=None):
    """Lines of the log list from `first` (negative: from the end)."""
    args = [first] if count is None else [first, count]
    # Two calls into the window per line: 5,000 lines took over a minute on a loaded machine.
    out = t.ctl("loglines", t.pid, *args, timeout=300)
    return out.split("\n")[:-1] if out else []


def screenshot(t, path, settle=True):
    """PNG of the window's client area, taken from the X display the Tavix runs on. With `settle`
    it is taken again until two takes agree (a few at most): a window that has just been shown or
    changed may still be painting its controls one by one."""
    x, y = ints(t.ctl("origin", t.pid))
    _, _, cw, ch = ints(t.ctl("winrect", t.pid))
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    before = None
    for _ in range(8 if settle else 1):
        subprocess.run(["timeout", "60", "import", "-display", t.display, "-window", "root", "-crop",
                        f"{cw}x{ch}+{x}+{y}", "+repage", "-depth", "8", f"rgb:{path}.rgb"], check=True)
        now = pathlib.Path(f"{path}.rgb").read_bytes()
        if now == before:
            break
        before = now
        time.sleep(0.3)
    subprocess.run(["timeout", "60", "convert", "-size", f"{cw}x{ch}", "-depth", "8", f"rgb:{path}.rgb", str(path)],
                   check=True)
    pathlib.Path(f"{path}.rgb").unlink()
    return path


class Image:
    """The pixels of a PNG, decoded by ImageMagick into binary PPM."""

    def __init__(self, png):
        raw = subprocess.run(["timeout", "60", "convert", str(png), "-depth", "8", "ppm:-"], capture_output=True,
                             check=True).stdout
        fields, pos = [], 0
        while len(fields) < 4:
            while raw[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not raw[end:end + 1].isspace():
                end += 1
            fields.append(raw[pos:end])
            pos = end
        assert fields[0] == b"P6" and fields[3] == b"255"
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = raw[pos + 1:]

    def __call__(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def count(self, rect, color):
        """How many pixels of rect (x, y, w, h) have exactly this colour."""
        x0, y0, w, h = rect
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if self(x, y) == color)


def screens_dir(tmp_path):
    base = os.environ.get("TAVIX_SCREENS")
    return pathlib.Path(base) if base else tmp_path / "screens"
