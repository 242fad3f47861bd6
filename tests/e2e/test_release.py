"""The download for Windows users: scripts/release.sh, run twice on copies of this tree in other
folders and time zones, gives the same zip; the zip holds the program, the guide page, the notes
and the licences and nothing else; the guide page shows its headings and pictures in a real
browser; and the unpacked Tavix.exe makes its files beside itself and serves.

The two release builds run once per test run (the first worker to need them builds, the others
wait for its result), so the run pays for two builds of Tavix.exe alone."""
import fcntl
import hashlib
import io
import json
import os
import pathlib
import re
import shutil
import struct
import time
import zipfile

import pytest

from release import (CHANGELOG, copy_tree, guide_problems, read_zip, start_release, unpack, version, version_quad,
                     zip_problems)
from package_release import ReleaseError, contents, release_notes, write_zip
from tavix import BUILD, Tavix, read_ini, winpath, write_ini


def _build_twice(folder):
    a = copy_tree(folder / "a" / "Tavix")
    b = copy_tree(folder / "b" / "another" / "checkout-of-tavix")
    began = time.time()
    with open(folder / "a.log", "wb") as log_a, open(folder / "b.log", "wb") as log_b:
        first = start_release(a, log_a, "UTC")
        time.sleep(2)  # and a later start in another zone: no clock may reach the bytes
        second = start_release(b, log_b, "Asia/Shanghai")
        codes = [first.wait(), second.wait()]
    result = {"a": str(a), "b": str(b), "seconds": round(time.time() - began)}
    if codes != [0, 0]:
        result["error"] = f"release.sh ended {codes}: see {folder}/a.log and b.log"
    return result


# Two whole release builds come first, and the workers that wait for them wait as long: on a
# machine with every core busy they take many minutes.
pytestmark = pytest.mark.timeout(2400)


@pytest.fixture(scope="session")
def releases(tmp_path_factory):
    """{"a": copy, "b": copy} of the tree, each with its dist/ and build-release/."""
    base = tmp_path_factory.getbasetemp()
    shared = base.parent if os.environ.get("PYTEST_XDIST_WORKER") else base
    folder = shared / "release-builds"
    with open(shared / "release-builds.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = folder / "result.json"
        if not done.exists():
            # What a build cut off by a time-out left would stop the next try.
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir()
            done.write_text(json.dumps(_build_twice(folder)))
        result = json.loads(done.read_text())
    if "error" in result:
        pytest.fail(result["error"])
    return {k: pathlib.Path(v) for k, v in result.items() if k in ("a", "b")}


def zip_of(copy):
    return copy / "dist" / f"Tavix-{version()}-win64.zip"


def test_release_twice_in_other_folders_and_zones_gives_the_same_bytes(releases):
    a, b = releases["a"], releases["b"]
    exe = (a / "build-release" / "Tavix.exe").read_bytes()
    assert exe == (b / "build-release" / "Tavix.exe").read_bytes()
    # No link time in the PE header, which builds a second apart would not show.
    header = struct.unpack("<I", exe[0x3C:0x40])[0]
    assert exe[header:header + 4] == b"PE\0\0" and exe[header + 8:header + 12] == b"\0\0\0\0"
    digests = [hashlib.sha256(zip_of(c).read_bytes()).hexdigest() for c in (a, b)]
    assert digests[0] == digests[1]
    assert (a / "dist" / "SHA256SUMS").read_text() == f"{digests[0]}  {zip_of(a).name}\n"


def _fixed_versions(exe):
    """File and product version of the VS_FIXEDFILEINFO, as "a.b.c.d" each."""
    at = exe.index(struct.pack("<I", 0xFEEF04BD))
    ms, ls, pms, pls = struct.unpack("<4I", exe[at + 8:at + 24])
    quad = lambda hi, lo: f"{hi >> 16}.{hi & 0xFFFF}.{lo >> 16}.{lo & 0xFFFF}"  # noqa: E731
    return quad(ms, ls), quad(pms, pls)


def test_version_is_one_fact(releases):
    v, quad = version(), version_quad()
    exe = (releases["a"] / "build-release" / "Tavix.exe").read_bytes()
    assert _fixed_versions(exe) == (quad, quad)
    wide = exe.decode("utf-16-le", "replace") + exe[1:].decode("utf-16-le", "replace")
    # The string tables, Chinese and English.
    assert re.findall(r"(?:File|Product)Version\0+([0-9.]+)", wide) == [quad] * 4
    assert re.findall(rb'name="Tavix.Server" version="([0-9.]+)"', exe) == [quad.encode()]
    # The header's title and the About box's first line, and no other version beside them.
    assert re.findall(r"Tavix服务器v[0-9.]+", wide) == [f"Tavix服务器v{v}"]
    assert re.findall(r"Tavix 服务端  v[0-9.]+", wide) == [f"Tavix 服务端  v{v}"]
    assert re.search(r"^## +(\S+)", CHANGELOG.read_text(encoding="utf-8"), re.M).group(1) == v
    files = read_zip(zip_of(releases["a"]))
    assert files[f"Tavix-{v}/版本说明.txt"].startswith(f"\ufeffTavix {v} 版本说明\r\n".encode())


@pytest.mark.parametrize("newest, packed", [("1.2", True), ("1.3", False), (None, False)])
def test_notes_are_the_newest_section_of_the_changelog_and_must_be_this_version(tmp_path, newest, packed):
    changelog = tmp_path / "版本说明.md"
    sections = ([f"## {newest}\n\n- 新的一条\n"] if newest else []) + ["## 1.1\n\n- 旧的一条\n"]
    changelog.write_text("# Tavix 版本说明\n\n<!-- ## 9.9 -->\n\n" + "\n".join(sections), encoding="utf-8")
    if not packed:
        with pytest.raises(ReleaseError):
            release_notes("1.2", changelog)
        return
    assert release_notes("1.2", changelog).decode("utf-8") == "\ufeffTavix 1.2 版本说明\r\n\r\n- 新的一条\r\n"


def test_every_licence_file_the_build_collects_ships_as_text_for_notepad(tmp_path):
    build = tmp_path / "build"
    (build / "licenses" / "mbedtls").mkdir(parents=True)
    (build / "Tavix.exe").write_bytes(b"MZ")
    (build / "licenses" / "gcc.txt").write_text("GCC RUNTIME LIBRARY EXCEPTION\n")
    (build / "licenses" / "mbedtls" / "LICENSE").write_text("Apache License\n© someone\n", encoding="utf-8")
    files = contents(build, version())
    top = f"Tavix-{version()}/licenses/"
    assert {n: d for n, d in files.items() if n.startswith(top)} == {
        top + "gcc.txt": b"\xef\xbb\xbfGCC RUNTIME LIBRARY EXCEPTION\r\n",
        top + "mbedtls/LICENSE.txt": "\ufeffApache License\r\n© someone\r\n".encode("utf-8")}


def _rezip(source, dest, change, pack=write_zip):
    """A copy of the release zip, packed as the release packs, with its {name: bytes} changed."""
    files = read_zip(source)
    change(files)
    pack(dest, files, (2026, 1, 1, 0, 0, 0))
    return dest


def _utf8_names(dest, files, stamp):
    with zipfile.ZipFile(dest, "w") as z:
        for name in sorted(files):
            z.writestr(zipfile.ZipInfo(name, stamp), files[name])


def test_zip_holds_the_program_the_guide_the_notes_and_the_licences_only(releases, tmp_path):
    release_zip = zip_of(releases["a"])
    exe = (releases["a"] / "build-release" / "Tavix.exe").read_bytes()
    assert zip_problems(release_zip, exe) == []

    top = f"Tavix-{version()}/"
    ctl = (BUILD / "tavixctl.exe").read_bytes()
    page = top + "使用说明.html"
    faults = [
        ("a test build beside it", lambda f: f.update({top + "tavixctl.exe": ctl}), "tavixctl.exe should not ship"),
        ("a test build in its place", lambda f: f.update({top + "Tavix.exe": ctl}), "not the release build"),
        ("a settings file", lambda f: f.update({top + "Tavix.ini": b"[FTP]\r\n"}), "Tavix.ini should not ship"),
        ("the pictures left beside the page", lambda f: f.update(
            {page: re.sub(rb'src="data:image/png;base64,[^"]*"', b'src="images/x.png"', f[page])}), "every picture"),
        ("no licences", lambda f: [f.pop(n) for n in list(f) if "/licenses/" in n], "RUNTIME LIBRARY EXCEPTION"),
        ("notes with bare line feeds", lambda f: f.update(
            {top + "版本说明.txt": f[top + "版本说明.txt"].replace(b"\r\n", b"\n")}), "CR LF"),
    ]
    for fault, change, expected in faults:
        name = tmp_path / fault / release_zip.name
        name.parent.mkdir()
        problems = zip_problems(_rezip(release_zip, name, change), exe)
        assert any(expected in p for p in problems), (fault, problems)
    utf8 = tmp_path / "utf8" / release_zip.name
    utf8.parent.mkdir()
    assert zip_problems(_rezip(release_zip, utf8, lambda f: None, pack=_utf8_names), exe) == [
        f"{top}{name} not stored in the Chinese Windows code page" for name in ("使用说明.html", "版本说明.txt")]


def test_guide_page_shows_its_chinese_headings_and_pictures(releases, tmp_path):
    unpacked = unpack(zip_of(releases["a"]), tmp_path / "unpacked")
    page = unpacked / f"Tavix-{version()}" / "使用说明.html"
    assert guide_problems(page, tmp_path / "shown") == []

    # The same page with its pictures left as files beside it, as a zip without them would ship it.
    bare = tmp_path / "bare.html"
    bare.write_bytes(re.sub(rb'src="data:image/[a-z]+;base64,[^"]*"', b'src="images/missing.png"', page.read_bytes()))
    problems = guide_problems(bare, tmp_path / "bare")
    assert problems and all(p.startswith("picture ") for p in problems)


def test_unpacked_zip_makes_its_files_beside_itself_and_serves(releases, tmp_path, display, worker_prefix):
    folder = unpack(zip_of(releases["a"]), tmp_path / "下载") / f"Tavix-{version()}"
    shipped = sorted(p.name for p in folder.iterdir())
    t = Tavix(folder, display, prefix=worker_prefix, exe_source=folder / "Tavix.exe")
    try:
        t.start(wait_serving=False, write_settings=False)
        t.wait_log("Tavix 已启动", timeout=30)
        assert t.close() is True
        made = sorted(set(p.name for p in folder.iterdir()) - set(shipped))
        assert made == ["Tavix.ini", "Tavix.log"]

        settings = dict(read_ini(t.ini))
        settings.update({"Port": t.port, "Path": winpath(t.root), "AutoStartSrv": 1, "Watchdog": 0})
        t.root.mkdir()
        write_ini(t.ini, settings)
        t.start(write_settings=False)
        with t.ftp() as f:
            f.storbinary("STOR 相机1.jpg", io.BytesIO(b"\xff\xd8picture\xff\xd9"))
        assert (t.root / "相机1.jpg").read_bytes() == b"\xff\xd8picture\xff\xd9"
        t.wait_log("[上传]")
    finally:
        t.close()
        t.kill()
