"""Facts the end-to-end tests share with the product, each stated once.

Control and menu ids are read from the product's own header, so a renumbered control cannot
leave a test poking the wrong one. The settings key order is the file format the tests hold
the program to, so it is written here, not read back.
"""
import pathlib
import re

_SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
_IDS_H = _SRC / "app" / "ids.h"


def _read_ids(text):
    ids = {name: int(value) for name, value in re.findall(r"\b(Id\w+)\s*=\s*(\d+)", text)}
    assert ids, f"cannot read the ids from {_IDS_H}"
    return ids


ID = _read_ids(_IDS_H.read_text(encoding="utf-8"))

INI_KEYS = ("Port", "User", "Pass", "Path", "CleanMode", "Retention", "RetTime", "RetCount", "DiskFreeG", "DiskDays",
            "AutoClean", "AutoStartSrv", "Watchdog", "LogKeepDays", "LogKeepMB", "LogDetail", "Ftps",
            "FtpsImplicitPort")
