#!/usr/bin/python3
"""Packs a release build into dist/Tavix-<version>-win64.zip and writes dist/SHA256SUMS.

The zip holds one folder Tavix-<version>/ with Tavix.exe, the guide as one page (使用说明.html),
the notes of this version (版本说明.txt) and licenses/ with every file of the build's licenses/.
The same inputs give the same bytes: entries in sorted order, each with the time of
SOURCE_DATE_EPOCH and no file-system attributes.

Names are stored in the Chinese Windows code page (GBK) with the UTF-8 name in an Info-ZIP
Unicode Path field beside it: the zip folders of Windows 7 and 8 ignore the UTF-8 flag and read
names in the system's code page, while 7-Zip, WinRAR and unzip take the UTF-8 name.

Usage: package_release.py BUILD_DIR DIST_DIR   (SOURCE_DATE_EPOCH must be set)
"""
import binascii
import hashlib
import os
import pathlib
import re
import struct
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from guide_html import GuideError, guide_html  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[1]
CHANGELOG = REPO / "docs" / "版本说明.md"


class ReleaseError(Exception):
    pass


def read_version():
    text = (REPO / "VERSION").read_text().strip()
    if not re.fullmatch(r"\d+\.\d+(\.\d+)?", text):
        raise ReleaseError(f"VERSION holds {text!r}, not MAJOR.MINOR or MAJOR.MINOR.PATCH")
    return text


def windows_text(text):
    """UTF-8 with a BOM and CR LF: Notepad of Windows 7 shows it right."""
    lines = text.replace("\r\n", "\n").split("\n")
    return b"\xef\xbb\xbf" + "\r\n".join(lines).encode("utf-8")


def release_notes(version, changelog=CHANGELOG):
    """This version's section of the changelog, which must be its newest."""
    text = re.sub(r"<!--.*?-->", "", changelog.read_text(encoding="utf-8"), flags=re.S)
    sections = re.split(r"^## +", text, flags=re.M)[1:]
    if not sections:
        raise ReleaseError(f"{changelog.name} has no section")
    heading, _, body = sections[0].partition("\n")
    if heading.strip() != version:
        raise ReleaseError(f"the newest section of {changelog.name} is {heading.strip()!r}, VERSION is {version!r}")
    return windows_text(f"Tavix {version} 版本说明\n\n{body.strip()}\n")


def unicode_path_field(stored, name):
    """Info-ZIP Unicode Path extra field (0x7075): version 1, CRC-32 of the stored name, UTF-8 name."""
    data = struct.pack("<BI", 1, binascii.crc32(stored)) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(data)) + data


class LocalNameInfo(zipfile.ZipInfo):
    """An entry whose name is stored in GBK (no UTF-8 flag) when it is not plain ASCII. zipfile
    offers no public choice of the name's encoding; this method is where it encodes names, and
    the release test reads the stored bytes back, so a zipfile that stops calling it fails there."""

    def _encodeFilenameFlags(self):
        try:
            return self.filename.encode("ascii"), self.flag_bits
        except UnicodeEncodeError:
            return self.filename.encode("gbk"), self.flag_bits & ~0x800


def zip_entry(name, stamp):
    info = LocalNameInfo(name, date_time=stamp)
    info.create_system = 0
    info.create_version = 20
    info.external_attr = 0
    info.compress_type = zipfile.ZIP_DEFLATED
    if not name.isascii():
        info.extra = unicode_path_field(name.encode("gbk"), name)
    return info


def zip_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        raise ReleaseError("SOURCE_DATE_EPOCH is not set (scripts/release.sh sets it to the commit's time)")
    # A zip cannot hold a time before 1980, and holds seconds in steps of two.
    stamp = time.gmtime(max(int(epoch), 315532800))
    return stamp[:5] + (stamp[5] // 2 * 2,)


def contents(build, version):
    """{name in the zip: bytes}."""
    exe = build / "Tavix.exe"
    licences = sorted(p for p in (build / "licenses").rglob("*") if p.is_file())
    if not exe.is_file():
        raise ReleaseError(f"{exe} is missing")
    if not licences:
        raise ReleaseError(f"{build / 'licenses'} holds no licence text")
    top = f"Tavix-{version}/"
    files = {top + "Tavix.exe": exe.read_bytes(),
             top + "使用说明.html": guide_html().encode("utf-8"),
             top + "版本说明.txt": release_notes(version)}
    for path in licences:
        name = path.relative_to(build / "licenses").as_posix()
        name = name if path.suffix == ".txt" else name + ".txt"  # Notepad opens it with a double-click
        files[top + "licenses/" + name] = windows_text(path.read_text(encoding="utf-8"))
    return files


def write_zip(path, files, stamp):
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(files):
            z.writestr(zip_entry(name, stamp), files[name], compresslevel=9)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build, dist = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    try:
        version = read_version()
        files = contents(build, version)
        stamp = zip_time()
    except (ReleaseError, GuideError) as e:
        print(f"package_release: {e}", file=sys.stderr)
        return 1
    dist.mkdir(parents=True, exist_ok=True)
    name = f"Tavix-{version}-win64.zip"
    write_zip(dist / name, files, stamp)
    digest = hashlib.sha256((dist / name).read_bytes()).hexdigest()
    (dist / "SHA256SUMS").write_text(f"{digest}  {name}\n")
    print(f"{dist / name}\n{digest}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
