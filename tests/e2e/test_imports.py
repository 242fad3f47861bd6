"""Tavix.exe starts on a bare 64-bit Windows 7 SP1: its import table names no DLL or function that
Windows 7 lacks (scripts/check_imports.py with its list scripts/windows7_imports.txt). Only
Tavix.exe ships; tavixctl.exe and the test builds are not held to it."""
import importlib.util

import pytest

from tavix import BUILD, REPO

_spec = importlib.util.spec_from_file_location("check_imports", REPO / "scripts" / "check_imports.py")
check_imports = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_imports)

# The layout `objdump -p` prints, cut down: header, then one block per DLL.
HEADER = ("MajorOSystemVersion\t4\nMinorOSystemVersion\t0\nMajorSubsystemVersion\t{}\nMinorSubsystemVersion\t{}\n"
          "\nThere is an import table in .idata at 0x140070000\n\nThe Import Tables (interpreted .idata section "
          "contents)\n vma:            Hint    Time      Forward  DLL       First\n")
TRAILER = "\nThe Function Table (interpreted .pdata section contents)\n\t140001000\t    1  NotAnImport\n"
# Today's USER32 block before the run-time lookups, as its dump showed it.
USER32_BEFORE = ["AllowSetForegroundWindow", "GetDpiForSystem", "SetProcessDPIAware", "SetProcessDpiAwarenessContext"]


def dump(dlls, subsystem=(5, 2)):
    text = HEADER.format(*subsystem)
    for dll, names in dlls.items():
        text += f" 00070000\t000700e0 00000000 00000000 000724c4 000709e8\n\n\tDLL Name: {dll}\n"
        text += "\tvma:  Hint/Ord Member-Name Bound-To\n"
        text += "".join(f"\t{0x71fbc + 14 * i:x}\t {100 + i:4d}  {name}\n" for i, name in enumerate(names))
        text += "\n"
    return text + TRAILER


BASE = {"KERNEL32.dll": ["CloseHandle", "GetTickCount64", "CancelIoEx"], "msvcrt.dll": ["malloc"]}


@pytest.mark.parametrize("extra,subsystem,expected", [
    ({"USER32.dll": USER32_BEFORE}, (5, 2), ["USER32.dll!GetDpiForSystem is newer than Windows 7 SP1",
                                             "USER32.dll!SetProcessDpiAwarenessContext is newer than Windows 7 SP1"]),
    ({"KERNELBASE.dll": ["PathCchCombine"]}, (5, 2), [
        "KERNELBASE.dll is not in the Windows 7 SP1 DLL list",
        "KERNELBASE.dll!PathCchCombine is newer than Windows 7 SP1 (matches PathCch*)"]),
    ({"api-ms-win-core-synch-l1-2-0.dll": ["WaitOnAddress"]}, (5, 2), [
        "api-ms-win-core-synch-l1-2-0.dll is not in the Windows 7 SP1 DLL list",
        "api-ms-win-core-synch-l1-2-0.dll!WaitOnAddress is newer than Windows 7 SP1"]),
    ({"ucrtbase.dll": ["malloc"], "SHCORE.dll": ["GetDpiForMonitor"]}, (5, 2), [
        "SHCORE.dll is not in the Windows 7 SP1 DLL list", "SHCORE.dll!GetDpiForMonitor is newer than Windows 7 SP1",
        "ucrtbase.dll is not in the Windows 7 SP1 DLL list"]),
    ({"USER32.dll": ["SetProcessDPIAware", "GetDeviceCaps"]}, (6, 2), ["subsystem version 6.2 is newer than Windows 7's 6.1"]),
    ({"USER32.dll": ["SetProcessDPIAware"], "Shell32.DLL": ["Shell_NotifyIconW"]}, (6, 1), []),
])
def test_the_checker_finds_what_windows_7_lacks(extra, subsystem, expected):
    assert check_imports.problems(dump({**BASE, **extra}, subsystem)) == expected


def test_the_checker_refuses_a_dump_it_cannot_read():
    assert check_imports.problems("objdump: Tavix.exe: file format not recognized\n") == [
        "no import table found", "no subsystem version in the header"]


def test_tavix_exe_imports_nothing_newer_than_windows_7():
    text = check_imports.objdump(BUILD / "Tavix.exe")
    table = check_imports.imports(text)
    # The parse reads the real dump: a misread table would pass with nothing in it.
    assert "CreateWindowExW" in table["USER32.dll"] and "CloseHandle" in table["KERNEL32.dll"], table
    assert check_imports.problems(text) == []
