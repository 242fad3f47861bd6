"""Facts the end-to-end tests share with the product, each stated once.

Control and menu ids and the tray message are read from the product's own headers, so a
renumbered control cannot leave a test poking the wrong one. The settings key order is
the file format the tests hold the program to, so it is written here, not read back.
"""
import pathlib
import re

_SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
_IDS_H = _SRC / "app" / "ids.h"
_MESSAGES_H = _SRC / "base" / "messages.h"


def _read_ids(text):
    ids = {name: int(value) for name, value in re.findall(r"\b(Id\w+)\s*=\s*(\d+)", text)}
    assert ids, f"cannot read the ids from {_IDS_H}"
    return ids


def _read_app_message(text, name):
    m = re.search(name + r"\s*=\s*WM_APP\s*\+\s*(\d+)", text)
    assert m, f"cannot read {name} from {_MESSAGES_H}"
    return 0x8000 + int(m.group(1))


ID = _read_ids(_IDS_H.read_text(encoding="utf-8"))
WM_APP_TRAY = _read_app_message(_MESSAGES_H.read_text(encoding="utf-8"), "WM_APP_TRAY")

INI_KEYS = ("Port", "User", "Pass", "Path", "CleanMode", "Retention", "RetTime", "RetCount", "DiskFreeG", "DiskDays",
            "AutoClean", "AutoStartSrv", "Watchdog")
