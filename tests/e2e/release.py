"""The release the tests hold the program to: the version, written once in the file VERSION; the
zip that scripts/release.sh makes, built from copies of this tree; and the guide page as a real
browser (headless Chromium, driven over its DevTools pipe) shows it."""
import base64
import binascii
import json
import os
import pathlib
import re
import select
import shutil
import struct
import subprocess
import sys
import time
import zipfile

REPO = pathlib.Path(__file__).resolve().parents[2]
# The release test also calls the packer (scripts/package_release.py) itself.
sys.path.insert(0, str(REPO / "scripts"))
GUIDE = REPO / "docs" / "使用说明.md"
CHANGELOG = REPO / "docs" / "版本说明.md"


def version():
    """The version as VERSION holds it, e.g. "1.2"; the program shows it as "v1.2"."""
    text = (REPO / "VERSION").read_text().strip()
    assert re.fullmatch(r"\d+\.\d+(\.\d+)?", text), f"VERSION holds {text!r}"
    return text


def version_quad():
    """The four numbers of the version resource, e.g. "1.2.0.0"."""
    parts = version().split(".")
    return ".".join(parts + ["0"] * (4 - len(parts)))


# --- building ------------------------------------------------------------------------------------

_NOT_COPIED = ("node_modules", "__pycache__", ".pytest_cache")


def copy_tree(dest):
    """This tree as it is now (uncommitted changes too), without builds, outputs or git."""
    def skip(folder, names):
        top = pathlib.Path(folder) == REPO
        return [n for n in names if n in _NOT_COPIED or (top and (n.startswith("build") or n in ("dist", "run", ".git")))]
    shutil.copytree(REPO, dest, ignore=skip, symlinks=True)
    return pathlib.Path(dest)


def source_date_epoch():
    r = subprocess.run(["git", "-C", str(REPO), "log", "-1", "--format=%ct"], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else "1767225600"


def start_release(src, log, tz):
    """scripts/release.sh in the copy `src`; returns the running process."""
    # Two builds side by side: each takes half the cores.
    env = dict(os.environ, SOURCE_DATE_EPOCH=source_date_epoch(), TZ=tz,
               TAVIX_RELEASE_JOBS=str(max(1, (os.cpu_count() or 2) // 2)))
    for name in ("CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER"):
        env.pop(name, None)
    return subprocess.Popen(["timeout", "2000", "bash", "scripts/release.sh"], cwd=src, env=env,
                            stdout=log, stderr=subprocess.STDOUT)


# --- the zip ---------------------------------------------------------------------------------------

def entry_name(info):
    """An entry's name as Windows shows it: the UTF-8 name of its Info-ZIP Unicode Path field
    when that field belongs to the stored name, else the stored name read in GBK."""
    raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
    extra = info.extra
    while len(extra) >= 4:
        kind, size = struct.unpack("<HH", extra[:4])
        data, extra = extra[4:4 + size], extra[4 + size:]
        if kind == 0x7075 and data[:1] == b"\x01" and struct.unpack("<I", data[1:5])[0] == binascii.crc32(raw):
            return data[5:].decode("utf-8")
    return raw.decode("utf-8" if info.flag_bits & 0x800 else "gbk")


def read_zip(path):
    """{name: bytes} in the zip's order."""
    with zipfile.ZipFile(path) as z:
        return {entry_name(i): z.read(i) for i in z.infolist()}


def unpack(path, dest):
    dest = pathlib.Path(dest)
    for name, data in read_zip(path).items():
        target = dest / name
        assert dest.resolve() in target.resolve().parents, f"{name} leaves the folder"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return dest


def guide_pictures(md_text=None):
    return re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", md_text if md_text is not None else GUIDE.read_text(encoding="utf-8"))


def zip_problems(path, exe):
    """What is wrong with the release zip at `path`, whose Tavix.exe must be the bytes `exe`."""
    v, problems = version(), []
    if pathlib.Path(path).name != f"Tavix-{v}-win64.zip":
        problems.append(f"zip named {pathlib.Path(path).name}")
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    names = [entry_name(i) for i in infos]
    if names != sorted(names) or len({i.date_time for i in infos}) != 1:
        problems.append("entries not in sorted order with one time")
    # Windows 7's zip folders read names in the system's code page and ignore the UTF-8 flag.
    for info, name in zip(infos, names):
        if not name.isascii() and (info.flag_bits & 0x800 or info.filename.encode("cp437") != name.encode("gbk")):
            problems.append(f"{name} not stored in the Chinese Windows code page")
    files = read_zip(path)
    top = f"Tavix-{v}/"
    wanted = {"Tavix.exe", "使用说明.html", "版本说明.txt"}
    inside = {n[len(top):] for n in files if n.startswith(top)}
    problems += [f"{n} outside {top}" for n in files if not n.startswith(top)]
    problems += [f"{n} missing" for n in sorted(wanted - inside)]
    problems += [f"{n} should not ship" for n in sorted(inside - wanted)
                 if not re.fullmatch(r"licenses/.+\.txt", n)]
    if files.get(top + "Tavix.exe", exe) != exe:
        problems.append("Tavix.exe is not the release build")
    licences = b"".join(data for n, data in files.items() if n.startswith(top + "licenses/"))
    for needle in (b"GCC RUNTIME LIBRARY EXCEPTION", b"mingw-w64", b"GNU GENERAL PUBLIC LICENSE"):
        if needle not in licences:
            problems.append(f"no licence text with {needle.decode()}")
    notes = files.get(top + "版本说明.txt", b"")
    if not notes.startswith(b"\xef\xbb\xbf") or re.search(rb"(?<!\r)\n", notes) or \
            not notes[3:].decode("utf-8", "replace").startswith(f"Tavix {v} 版本说明\r\n"):
        problems.append("版本说明.txt is not UTF-8 with BOM and CR LF under the title of this version")
    page = files.get(top + "使用说明.html", b"").decode("utf-8", "replace")
    sources = re.findall(r'<img [^>]*?src="([^"]*)"', page)
    if '<meta charset="utf-8">' not in page or len(sources) != len(guide_pictures()) or \
            not all(s.startswith("data:image/") for s in sources):
        problems.append("使用说明.html does not hold every picture of the guide as a data: URI")
    return problems


# --- the guide in a browser -----------------------------------------------------------------------

class Chromium:
    """A headless Chromium driven over the DevTools pipe (fd 3 in, fd 4 out, JSON messages ended
    by NUL). Every request for the network goes to a closed local port."""

    def __init__(self, profile, width=1200, height=800):
        to_child, self._w = os.pipe()
        self._r, from_child = os.pipe()

        def fds():
            a, b = os.dup(to_child), os.dup(from_child)
            os.dup2(a, 3)
            os.dup2(b, 4)
        self.proc = subprocess.Popen(
            ["timeout", "300", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             f"--user-data-dir={profile}", "--remote-debugging-pipe", "--proxy-server=127.0.0.1:9",
             "--host-resolver-rules=MAP * ~NOTFOUND", "--disable-background-networking", "--disable-component-update",
             "--no-first-run", "--force-device-scale-factor=1", "about:blank"],
            preexec_fn=fds, close_fds=False, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_child)
        os.close(from_child)
        self._buf, self._id, self._events = b"", 0, []
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.send("Page.enable", session=True)
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session=True)

    def _read(self, deadline):
        while b"\0" not in self._buf:
            if not select.select([self._r], [], [], max(0.0, deadline - time.time()))[0]:
                raise TimeoutError("Chromium did not answer")
            chunk = os.read(self._r, 1 << 20)
            if not chunk:
                raise EOFError("Chromium ended")
            self._buf += chunk
        message, self._buf = self._buf.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=False, timeout=60):
        self._id += 1
        message = {"id": self._id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self._w, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            m = self._read(deadline)
            if m.get("id") == self._id:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m["result"]
            self._events.append(m)

    def open(self, url, timeout=60):
        self.send("Page.navigate", {"url": url}, session=True)
        deadline = time.time() + timeout
        while not any(e.get("method") == "Page.loadEventFired" for e in self._events):
            self._events.append(self._read(deadline))
        self._events.clear()

    def evaluate(self, expression):
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session=True)
        return json.loads(r["result"]["value"])

    def shot(self, rect, path):
        x, y, w, h = rect
        r = self.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True,
                                                 "clip": {"x": x, "y": y, "width": w, "height": h, "scale": 1}},
                      session=True)
        pathlib.Path(path).write_bytes(base64.b64decode(r["data"]))
        return path

    def close(self):
        try:
            self.send("Browser.close", timeout=20)
        except (OSError, EOFError, TimeoutError, RuntimeError):
            pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        os.close(self._w)
        os.close(self._r)


# Where each picture and each heading's text is drawn, in page pixels.
_LAYOUT = """JSON.stringify({
  images: Array.prototype.map.call(document.images, function (i) {
    var r = i.getBoundingClientRect();
    return [r.left + window.pageXOffset + i.clientLeft, r.top + window.pageYOffset + i.clientTop,
            i.clientWidth, i.clientHeight, i.naturalWidth];
  }),
  headings: Array.prototype.map.call(document.querySelectorAll("h1, h2, h3"), function (h) {
    var range = document.createRange();
    range.selectNodeContents(h);
    var r = range.getBoundingClientRect();
    return [h.textContent, r.left + window.pageXOffset, r.top + window.pageYOffset, r.width, r.height];
  })
})"""


def _magick(*args):
    r = subprocess.run(["timeout", "60", *args], capture_output=True, text=True)
    return r.stdout + r.stderr


def picture_difference(shot, source):
    """Root mean square difference of two pictures of one size, 0 (same) to 1."""
    out = _magick("compare", "-metric", "RMSE", str(shot), str(source), "null:")
    m = re.search(r"\(([0-9.e-]+)\)", out)
    return float(m.group(1)) if m else 1.0


def ink(png):
    """The share of dark pixels: text drawn in a heading's box."""
    return float(_magick("convert", str(png), "-colorspace", "Gray", "-threshold", "50%", "-format", "%[fx:1-mean]",
                         "info:"))


def markdown_headings(md_text):
    text = re.sub(r"^ *```.*?^ *```", "", md_text, flags=re.S | re.M)
    return [h.strip() for h in re.findall(r"^#{1,3} +(.+)$", text, re.M)]


def guide_problems(page, workdir):
    """What a reader of `page` (alone in a folder, opened from disk) would miss: each heading of the
    guide as text and as ink, each picture drawn at its size with the pixels of its file."""
    workdir = pathlib.Path(workdir)
    alone = workdir / "page"
    alone.mkdir(parents=True)
    shutil.copy(page, alone / "使用说明.html")
    md_text = GUIDE.read_text(encoding="utf-8")
    browser = Chromium(workdir / "profile")
    problems = []
    try:
        browser.open((alone / "使用说明.html").as_uri())
        layout = browser.evaluate(_LAYOUT)
        shown = [h[0] for h in layout["headings"]]
        if shown != markdown_headings(md_text):
            problems.append(f"headings shown: {shown}")
        for n, (text, x, y, w, h) in enumerate(layout["headings"]):
            share = ink(browser.shot((x, y, max(w, 1), max(h, 1)), workdir / f"heading{n}.png"))
            if not 0.03 < share < 0.6:
                problems.append(f"heading {text!r} drawn with {share:.3f} of its box dark")
        pictures = guide_pictures(md_text)
        if len(layout["images"]) != len(pictures):
            problems.append(f"{len(layout['images'])} pictures on the page, the guide has {len(pictures)}")
        for n, ((x, y, w, h, natural), src) in enumerate(zip(layout["images"], pictures)):
            source = GUIDE.parent / src
            size = tuple(int(v) for v in _magick("identify", "-format", "%w %h", str(source)).split())
            if natural == 0 or (w, h) != size:
                problems.append(f"picture {src} not drawn at its size ({w}x{h}, natural width {natural})")
                continue
            diff = picture_difference(browser.shot((round(x), round(y), w, h), workdir / f"picture{n}.png"), source)
            if diff > 0.03:
                problems.append(f"picture {src} drawn unlike its file (difference {diff:.3f})")
    finally:
        browser.close()
    return problems
