#!/usr/bin/env python3
"""Fails when a core folder of src/ includes the window, when base/ includes any folder of
ours, or when folders include each other in a circle.

The core (base, ftp, log, settings, cleanup, guard) never reaches into app/: the window calls
the core and registers what the core must call back. base/ is the bottom every folder may
include, so it includes only system and C++ headers. Run by the test command through
tests/e2e/test_structure.py.
"""
import pathlib
import re
import sys

SRC = pathlib.Path(__file__).resolve().parents[1] / "src"
CORE = ("base", "ftp", "log", "settings", "cleanup", "guard")
BOTTOM = "base"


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
    cycle = find_cycle(edges)
    if cycle:
        out.append("include circle between folders: " + " -> ".join(cycle))
    return out


if __name__ == "__main__":
    found = problems(SRC)
    for line in found:
        print("check_includes:", line, file=sys.stderr)
    sys.exit(1 if found else 0)
