"""Busy is not hung: with the window shown and the guard on, floods of log lines neither get Tavix
restarted by its watchdog nor leave the log list behind, stale or cut off."""
import hashlib
import re
import time
from collections import Counter, defaultdict

from cameras import CameraRun, upload_one
from gui import ints, log_count, log_lines, wait_until
from test_guard import guarded, heartbeat, programs, wait_for, watchdogs  # noqa: F401 (guarded is a fixture)

CLEAR_LOG = 1021
PEER = re.compile(r"127\.0\.0\.1:(\d+)")


def shown_and_guarded(guarded):
    t = guarded(settings={"AutoStartSrv": 1})
    assert t.ctl("visible", t.pid).strip() == "1"
    dogs = wait_for(lambda: watchdogs(t), 10)
    assert len(dogs) == 1, dogs
    assert wait_for(lambda: heartbeat(t, t.pid), 10), "no heartbeat section"
    return t, dogs


def wait_list_caught_up(t, timeout):
    """Waits until the list ends as the file does. Lines of a flood within one second are alike,
    so the list's last line matching the file's says nothing: the file's whole closing run of
    like lines and the line before it must end the list."""
    seen = {}

    def probe():
        file_lines = t.log_lines()
        if not file_lines:
            return False
        run = 1
        while run < len(file_lines) and file_lines[-1 - run] == file_lines[-1]:
            run += 1
        tail = file_lines[-min(run + 1, len(file_lines), 5000):]
        try:
            listed = log_lines(t, -len(tail))
        except RuntimeError as e:
            raise AssertionError(f"the window of {t.pid} is gone; processes now: {programs(t)} {watchdogs(t)}") from e
        seen["file"], seen["list"] = (tail[0], tail[-1], len(tail)), (listed[:1], listed[-1:], len(listed))
        return listed == tail
    wait_until(probe, timeout=timeout, interval=0.5,
               what=lambda: f"the list's tail {seen.get('list')!r} to be the file's {seen.get('file')!r}")


def assert_not_restarted(t, program, dogs):
    assert list(programs(t)) == [program], f"program {program} was replaced: {programs(t)}"
    assert list(watchdogs(t)) == list(dogs), f"watchdog changed: {watchdogs(t)}"
    assert t.log_text().count("Tavix 已启动") == 1, "Tavix started more than once"


def assert_list_is_file_tail(listed, file_lines, margin=200):
    """The list holds the file's last lines, each connection's in the file's order. Lines of two
    threads may swap between file and list (the file takes them in lock order, the list in post
    order), so whole-list order is not compared, and the first `margin` lines, where a swap can
    cross the list's start, are left out of the counts."""
    tail = file_lines[-len(listed):]
    assert listed[-1] == tail[-1]
    missing = Counter(listed[margin:]) - Counter(tail)
    extra = Counter(tail[margin:]) - Counter(listed)
    assert not missing, f"{sum(missing.values())} list lines not in the file's tail, e.g. {list(missing)[:3]}"
    assert not extra, f"{sum(extra.values())} file lines missing from the list, e.g. {list(extra)[:3]}"

    def by_peer(lines):
        out = defaultdict(list)
        for line in lines:
            m = PEER.search(line)
            if m:
                out[m.group(1)].append(line)
        return out
    in_list, in_file = by_peer(listed[margin:]), by_peer(tail[margin:])
    assert len(in_list) > 30, "too few connections in the list to compare"
    # A connection's oldest lines may sit on either side of the margin; its newest cannot.
    for peer, seq in in_list.items():
        n = min(len(seq), len(in_file[peer]))
        assert seq[-n:] == in_file[peer][-n:], f"connection {peer}: list order {seq} differs from file"


def test_noop_flood_with_the_window_shown_is_not_a_hang(guarded):
    t, dogs = shown_and_guarded(guarded)
    program = t.pid
    started = time.time()
    ftp = t.ftp()
    noop = f"127.0.0.1:{ftp.sock.getsockname()[1]} > NOOP"
    ftp.sock.sendall(b"NOOP\r\n" * 3000)
    for i in range(3000):
        assert ftp.getresp().startswith("200"), f"reply {i}"

    wait_list_caught_up(t, 60)
    file_lines = t.log_lines()
    assert noop in file_lines[-1]
    listed = log_lines(t)
    assert listed[-1] == file_lines[-1]
    at = [i for i, line in enumerate(listed) if noop in line]
    gaps = [(a, b) for a, b in zip(at, at[1:]) if b != a + 1]
    assert len(at) == 3000, f"{len(listed)} lines listed, the flood's from {at[:1]} to {at[-1:]}, gaps {gaps[:5]}"

    # A watchdog that took the flood for a hang would have replaced the program by now.
    time.sleep(max(0.0, started + 30 - time.time()))
    assert_not_restarted(t, program, dogs)
    ftp.quit()


def test_thirty_cameras_for_two_minutes_with_the_window_shown(guarded):
    t, dogs = shown_and_guarded(guarded)
    program = t.pid
    run = CameraRun(t.port, t.user, t.password, cameras=30, seconds=120).start()
    stuck = run.join(grace=90)
    assert not stuck, f"{len(stuck)} cameras still busy 90 s after the end"
    assert_not_restarted(t, program, dogs)
    assert not run.failures, f"{len(run.failures)} failed uploads of {len(run.failures) + len(run.uploads)}; " \
                             f"first: {run.failures[:5]}"
    assert len({path.split('/')[3] for path, _, _ in run.uploads}) == 30

    broken = []
    for path, size, digest in run.uploads:
        body = (t.root / path).read_bytes()
        if len(body) != size or hashlib.sha256(body).hexdigest() != digest:
            broken.append((path, len(body), size))
    assert not broken, f"{len(broken)} files not whole, e.g. {broken[:3]}"
    on_disk = [p for p in t.root.rglob("*") if p.is_file()]
    assert len(on_disk) == len(run.uploads), "files on disk besides the uploaded ones"

    wait_list_caught_up(t, 60)
    listed = log_lines(t)
    assert len(listed) == 5000
    assert_list_is_file_tail(listed, t.log_lines())


def test_long_upload_line_widens_the_list_to_its_full_width(tavix):
    deep = [f"site{i:02d}_camera_group" for i in range(8)]
    upload_one(tavix.port, tavix.user, tavix.password, deep, "ch01_main_stream_20261217_081500.jpg", b"\xff\xd8\xff\xd9")
    line = tavix.wait_log("ch01_main_stream_20261217_081500.jpg (4 字节)")
    wait_list_caught_up(tavix, 30)
    assert any("20261217_081500.jpg (4 字节)" in x for x in log_lines(tavix)), line[-2000:]
    extent, width, widest = ints(tavix.ctl("hextent", tavix.pid))
    assert widest > width, "the upload line should not fit the list"
    assert widest <= extent <= widest + 30, (extent, widest)

    # Cleared, the list is only as wide as its new lines.
    tavix.ctl("click", tavix.pid, CLEAR_LOG)
    wait_until(lambda: log_count(tavix) == 1, what="the cleared list")
    extent, width, widest = ints(tavix.ctl("hextent", tavix.pid))
    assert widest <= extent <= min(widest + 30, width), (extent, widest, width)


def test_close_under_camera_load_ends_the_program_and_its_watchdog(guarded):
    t, dogs = shown_and_guarded(guarded)
    run = CameraRun(t.port, t.user, t.password, cameras=30, seconds=25).start()
    try:
        t.wait_log("[上传]", timeout=30, count=150)
        # Saving, the cleanup wait (2 s), the watchdog's end (3 s) and the server's stop (2.2 s) at most.
        try:
            t.ctl("close", t.pid, 12, timeout=40)
        except RuntimeError as e:
            raise AssertionError(f"Tavix did not end within 12 s of the close: {programs(t)} {watchdogs(t)}") from e
        assert wait_for(lambda: not t.windows_pids(), 30), f"still running after the close: {programs(t)} {watchdogs(t)}"
    finally:
        run.join(grace=60)
    time.sleep(3)
    assert t.windows_pids() == [], "the watchdog restarted a closed program"
    assert t.log_text().count("Tavix 已启动") == 1
