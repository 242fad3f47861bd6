#!/usr/bin/env python3
"""Fails when Tavix.exe could not start on a bare 64-bit Windows 7 SP1: when its import table
names a DLL outside the Windows 7 list or a function newer than Windows 7, or when its header asks
for a newer subsystem version than 6.1. The rules are in windows7_imports.txt beside this file.

    python3 scripts/check_imports.py [EXE]      (default: build/Tavix.exe)

Only Tavix.exe ships; the test driver and the test builds may use what they like. Run by the test
command through tests/e2e/test_imports.py.
"""
import fnmatch
import pathlib
import re
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[1]
RULES = pathlib.Path(__file__).resolve().with_name("windows7_imports.txt")
OBJDUMP = "x86_64-w64-mingw32-objdump"
# Windows 7 is 6.1; its loader refuses an image that asks for a later subsystem.
MAX_SUBSYSTEM = (6, 1)


def load_rules(path=RULES):
    """{"dlls": [...], "functions": [...]} from the rules file."""
    rules, section = {"dlls": [], "functions": []}, None
    for raw in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
            if section not in rules:
                raise ValueError(f"{path}: unknown section [{section}]")
        elif section is None:
            raise ValueError(f"{path}: {line!r} stands before any section")
        else:
            rules[section].append(line)
    return rules


def imports(dump):
    """{dll: [function names]} from the import tables (delay-load ones too) of `objdump -p` text;
    imports by ordinal have no name and are left out."""
    table, dll, inside = {}, None, False
    for line in dump.splitlines():
        if line.startswith("The "):
            inside, dll = "Import Tables" in line, None
        elif inside and (m := re.match(r"\s*DLL Name:\s*(\S+)", line)):
            dll = m.group(1)
            table.setdefault(dll, [])
        # Rows under "vma:  Hint/Ord Member-Name Bound-To": "<tab><vma><tab> <hint>  <name>".
        elif inside and dll and (m := re.match(r"\t[0-9a-fA-F]+\t\s*\d+\s+(\S+)", line)):
            table[dll].append(m.group(1))
    return table


def subsystem_version(dump):
    found = {k: int(v) for k, v in re.findall(r"^(M(?:aj|in)orSubsystemVersion)\s+(\d+)", dump, re.M)}
    if len(found) != 2:
        return None
    return found["MajorSubsystemVersion"], found["MinorSubsystemVersion"]


def problems(dump, rules=None):
    rules = rules or load_rules()
    allowed = {d.lower() for d in rules["dlls"]}
    table = imports(dump)
    out = []
    if not table:
        out.append("no import table found")
    for dll, names in sorted(table.items()):
        if dll.lower() not in allowed:
            out.append(f"{dll} is not in the Windows 7 SP1 DLL list")
        for name in names:
            hit = next((p for p in rules["functions"] if fnmatch.fnmatchcase(name, p)), None)
            if hit:
                out.append(f"{dll}!{name} is newer than Windows 7 SP1" + (f" (matches {hit})" if hit != name else ""))
    version = subsystem_version(dump)
    if version is None:
        out.append("no subsystem version in the header")
    elif version > MAX_SUBSYSTEM:
        out.append("subsystem version {}.{} is newer than Windows 7's 6.1".format(*version))
    return out


def objdump(exe):
    return subprocess.run([OBJDUMP, "-p", str(exe)], capture_output=True, text=True, check=True).stdout


if __name__ == "__main__":
    exe = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build" / "Tavix.exe"
    found = problems(objdump(exe))
    for line in found:
        print(f"check_imports: {exe.name}: {line}", file=sys.stderr)
    sys.exit(1 if found else 0)
