"""Fixtures shared by the end-to-end tests.

- `display`: one private Xvfb per test worker.
- `tavix_factory`: make(settings=..., args=..., start=True) -> Tavix in its own tmp folder;
  every Tavix made is closed (and killed if it hangs) at teardown.
- `tavix`: a started Tavix serving FTP (AutoStartSrv=1, Watchdog=0) with its own port and root.
"""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from tavix import BUILD, Tavix, Xvfb  # noqa: E402


def pytest_configure(config):
    if not (BUILD / "Tavix.exe").exists() or not (BUILD / "tavixctl.exe").exists():
        raise pytest.UsageError(f"build Tavix.exe and tavixctl.exe into {BUILD} first (scripts/build.sh)")


@pytest.fixture(scope="session")
def display():
    x = Xvfb()
    yield x.display
    x.stop()


@pytest.fixture
def tavix_factory(tmp_path, display):
    made = []

    def make(settings=None, args=(), start=True, name=None, **kw):
        workdir = tmp_path / (name or f"tavix{len(made)}")
        t = Tavix(workdir, display, settings=settings, args=args, **kw)
        made.append(t)
        if start:
            t.start()
        return t

    yield make
    for t in made:
        t.close()
        t.kill()


@pytest.fixture
def tavix(tavix_factory):
    return tavix_factory()
