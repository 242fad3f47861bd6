#!/usr/bin/env python3
"""Fails when a core folder of src/ includes the window, when base/ includes any folder of
ours, when folders include each other in a circle, or when a core folder other than settings/
(which loads and saves them) includes the settings.

The core (base, ftp, log, settings, cleanup, guard) never reaches into app/: the window calls
the core and registers what the core must call back. base/ is the bottom every folder may
include, so it includes only system and C++ headers. The window reads the settings and hands
the core what it needs, so a core file that took them from the settings itself would run on
values the window never checked. Run by the test command through tests/e2e/test_structure.py.
"""
import pathlib
import re
import sys

SRC = pathlib.Path(__file__).resolve().parents[1] / "src"
CORE = ("base", "ftp", "log", "settings", "cleanup", "guard")
BOTTOM = "base"
SETTINGS_HEADER = "settings/settings.h"
# Folders that take what they need from the window instead of the settings; settings/ alone
# loads and saves them.
SETTINGS_FREE = ("base", "ftp", "log", "cleanup", "guard")


def folder_edges(src):
    """{(from folder, to folder): [file, ...]} for every quoted include that crosses folders."""
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        here = path.relative_to(src).parts[0]
        for target in re.findall(r'^\s*#\s*include\s+"([a-z_]+)/', path.read_text(encoding="utf-8"), re.M):
            if target != here:
                edges.setdefault((here, target), []).append(str(path.relative_to(src)))
    return edges


def settings_includers(src):
    """Files of the settings-free folders that include the settings header and are not allowed to."""
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src)
        if rel.parts[0] not in SETTINGS_FREE:
            continue
        pattern = r'^\s*#\s*include\s+"' + re.escape(SETTINGS_HEADER) + '"'
        if re.search(pattern, path.read_text(encoding="utf-8"), re.M):
            found.append(rel.as_posix())
    return found


def find_cycle(edges):
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return trail[trail.index(nxt):] + [nxt]
            if not state.get(nxt):
                found = visit(nxt, trail + [nxt])
                if found:
                    return found
        state[node] = 2
        return None

    for start in sorted(graph):
        if not state.get(start):
            found = visit(start, [start])
            if found:
                return found
    return None


def problems(src):
    edges = folder_edges(src)
    out = [f"{a}/ includes app/: {', '.join(files)}" for (a, b), files in sorted(edges.items())
           if a in CORE and b == "app"]
    out += [f"{BOTTOM}/ includes {b}/: {', '.join(files)}" for (a, b), files in sorted(edges.items())
            if a == BOTTOM and b != "app"]
    out += [f"{f} includes {SETTINGS_HEADER}" for f in settings_includers(src)]
    cycle = find_cycle(edges)
    if cycle:
        out.append("include circle between folders: " + " -> ".join(cycle))
    return out


if __name__ == "__main__":
    found = problems(SRC)
    for line in found:
        print("check_includes:", line, file=sys.stderr)
    sys.exit(1 if found else 0)
