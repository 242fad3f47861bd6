"""The harness itself: a Tavix starts from its own folder, serves, and closes cleanly; the driver lists its verbs."""
import re
import subprocess

from tavix import BUILD, REPO, ensure_wineserver, winpath, wine_env


def test_starts_serves_and_closes_cleanly(tavix):
    with tavix.ftp(login=False) as f:
        assert f.getwelcome() == "220 Tavix Server Ready."
    assert tavix.close() is True
    assert tavix.linux_pids() == {}


def test_driver_without_a_verb_lists_every_verb_it_knows(display, worker_prefix):
    source = (REPO / "tests" / "driver" / "tavixctl.cpp").read_text()
    known = set(re.findall(r'verb == L"(\w+)"', source))
    ensure_wineserver(worker_prefix)  # a wineserver started by this call would hold its pipes open
    r = subprocess.run(["timeout", "60", "wine", winpath(BUILD / "tavixctl.exe")], env=wine_env(display, worker_prefix),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=90)
    assert r.returncode == 0
    listed = set(re.findall(r"^\s*tavixctl (\w+)", r.stdout.decode(), re.M))
    assert "wait" in known and known == listed, (known - listed, listed - known)
