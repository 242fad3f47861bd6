"""The folders of src/ keep their direction: the core never includes the window, base/ includes
no folder of ours, no two folders include each other in a circle, and only the core files that
load or save settings include them (scripts/check_includes.py); process state is marked where it
is defined (scripts/check_state.py)."""
import importlib.util
import pathlib

from tavix import REPO

_spec = importlib.util.spec_from_file_location("check_includes", REPO / "scripts" / "check_includes.py")
check_includes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_includes)
_spec = importlib.util.spec_from_file_location("check_state", REPO / "scripts" / "check_state.py")
check_state = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_state)


def write(root, rel, text):
    path = pathlib.Path(root, rel)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def test_the_checker_finds_a_core_include_of_the_window_and_a_circle(tmp_path):
    write(tmp_path, "app/window.cpp", '#include "ftp/server.h"\n')
    write(tmp_path, "ftp/server.cpp", '#include "log/log.h"\n#include "app/window.h"\n')
    write(tmp_path, "log/log.cpp", '#include <string>\n#include "log/log.h"\n')
    found = check_includes.problems(tmp_path)
    assert any(line.startswith("ftp/ includes app/: ftp/server.cpp") for line in found), found
    assert any("circle" in line and "app" in line and "ftp" in line for line in found), found

    write(tmp_path, "ftp/server.cpp", '#include "log/log.h"\n')
    write(tmp_path, "log/format.cpp", '#include "settings/cleanmode.h"\n')
    write(tmp_path, "settings/settings.cpp", '#include "log/format.h"\n')
    found = check_includes.problems(tmp_path)
    assert found == ["include circle between folders: log -> settings -> log"], found


def test_the_checker_keeps_base_at_the_bottom(tmp_path):
    write(tmp_path, "log/log.cpp", '#include "base/text.h"\n')
    write(tmp_path, "base/text.cpp", '#include <windows.h>\n#include "base/text.h"\n')
    assert check_includes.problems(tmp_path) == []

    write(tmp_path, "base/handles.h", '#include "log/log.h"\n#include "app/window.h"\n')
    found = check_includes.problems(tmp_path)
    assert "base/ includes log/: base/handles.h" in found, found
    assert "base/ includes app/: base/handles.h" in found, found
    assert any("circle" in line and "base" in line and "log" in line for line in found), found


def test_the_checker_keeps_the_settings_out_of_the_core(tmp_path):
    write(tmp_path, "settings/settings.cpp", '#include "settings/settings.h"\n')
    write(tmp_path, "app/window.cpp", '#include "settings/settings.h"\n')
    write(tmp_path, "ftp/socket.cpp", '#include "settings/password.h"\n')
    assert check_includes.problems(tmp_path) == []

    cases = [
        ("ftp/server.cpp", '#include "settings/settings.h"\n'),
        ("ftp/login_guard.h", '#include <string>\n  #  include "settings/settings.h"\n'),
        ("log/log.cpp", '#include "settings/settings.h"\n'),
        ("cleanup/engine.cpp", '#include "settings/settings.h"\n'),
        ("guard/restart.cpp", '#include "settings/settings.h"\n'),
        ("base/text.h", '#include "settings/settings.h"\n'),
    ]
    for rel, text in cases:
        write(tmp_path, rel, text)
        found = check_includes.problems(tmp_path)
        assert f"{rel} includes settings/settings.h" in found, (rel, found)
        pathlib.Path(tmp_path, rel).unlink()
    assert check_includes.problems(tmp_path) == []


def test_src_has_no_core_include_of_the_window_and_no_circle():
    assert check_includes.problems(REPO / "src") == []


def test_the_state_checker_finds_each_unmarked_variable_at_file_scope(tmp_path):
    write(tmp_path, "log/a.cpp", """// A file with state of every kind.
#include <atomic>
#define TWICE(n) \\
  int n##2 = 0;

namespace {

constexpr int kLimit = 3;
const char kName[] = "a; { b";
thread_local int PerThread = 0;
// Process state (atomic): counted by every session.
std::atomic<int> Marked{0};

int Bare = 0;
struct Row {
  int n = 0;
};
/* Process state (a lock): only a line comment marks. */
int Commented = 0;
int Twice(int n) {
  static int calls = 0;
  return n * 2;
}
std::atomic<int> BraceInit{0};

// Process state (LogLock): a run of two,
// told in two lines.
int A = 0;
int B = 0;

int C = 0;

}  // namespace

bool Declared(int n = 1);
Row::Row(int n) : n_(n) {}
void (*Hook)(int) = nullptr;
""")
    write(tmp_path, "ftp/b.cpp", "int NotYetMarked = 0;\n")
    found = check_state.problems(tmp_path, ("log",))
    names = [line.split(": ")[-1] for line in found]
    assert names == ["int Bare = 0", "int Commented = 0", "std::atomic<int> BraceInit{0}", "int C = 0",
                     "void (*Hook)(int) = nullptr"], found
    assert found[0].startswith("log/a.cpp:14: "), found
    assert check_state.problems(tmp_path, ("ftp",)) == ["ftp/b.cpp:1: no process state mark: int NotYetMarked = 0"]


def test_the_folders_that_follow_the_rule_mark_all_their_process_state():
    assert check_state.problems(REPO / "src") == []


def test_every_window_id_is_given_once():
    # Two panels that picked the same numbers answer each other's clicks and hide each other.
    import re
    seen = {}
    for header in sorted((REPO / "src" / "app").glob("*.h")):
        for name, value in re.findall(r"\b(Id\w+)\s*=\s*(\d+)", header.read_text(encoding="utf-8")):
            seen.setdefault(int(value), []).append(f"{header.name}:{name}")
    assert seen, "no window ids found"
    twice = {value: names for value, names in seen.items() if len(names) > 1}
    assert not twice, twice
