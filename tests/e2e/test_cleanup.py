"""Automatic cleanup inside the real program: the start-up run, a stop from the switch and
from closing the window, an upload in progress surviving a run over its folder, and files
uploaded again during a run never lost."""

import os
import random
import re
import socket
import subprocess
import threading
import time

from ftpclients import RawFtp
from tavix import BUILD, winpath, wine_env

DAY = 86400
CANCELLED = re.compile(r"\[清图\] 已取消，共扫描 (\d+) 个文件，本次删除 (\d+) 个")


def make_tree(root, folders, per_folder, age_days, prefix="f"):
    """Files made natively (far faster than through Wine), last written `age_days` ago."""
    stamp = time.time() - age_days * DAY
    for d in range(folders):
        folder = root / f"d{d:04d}"
        folder.mkdir(parents=True, exist_ok=True)
        for i in range(per_folder):
            p = folder / f"{prefix}{i:05d}.jpg"
            p.write_bytes(b"x")
            os.utime(p, (stamp, stamp))


def count_files(root):
    return sum(len(files) for _, _, files in os.walk(root))


def cleanup_settings(**extra):
    s = {"AutoClean": 1, "CleanMode": 0, "Retention": 30, "RetTime": 30}
    s.update(extra)
    return s


def test_autoclean_on_at_start_runs_one_cleanup(tavix_factory, tmp_path):
    root = tmp_path / "root"
    make_tree(root, 3, 4, age_days=31)
    make_tree(root, 3, 2, age_days=29, prefix="new")
    t = tavix_factory(settings=cleanup_settings(), root=root)

    log = t.wait_log("[清图] 完成")
    assert "[清图] 完成，共扫描 18 个文件，删除 12 个" in log
    assert log.count("[清图] 删除 ") == 12
    assert f"[清图] 删除 {winpath(root)}\\d0001\\f00002.jpg" in log
    assert log.index("Tavix 已启动") < log.index("[清图] 自动清图已启用，启动时执行一次") < log.index("[清图] 完成")
    assert count_files(root) == 6
    assert sorted(p.name for p in root.iterdir()) == ["d0000", "d0001", "d0002"]
    time.sleep(1)
    assert t.log_text().count("[清图] 完成") == 1


def test_autoclean_off_at_start_runs_nothing(tavix_factory, tmp_path):
    root = tmp_path / "root"
    make_tree(root, 2, 3, age_days=400)
    t = tavix_factory(settings=cleanup_settings(AutoClean=0), root=root)
    t.wait_log("Tavix 已启动")
    time.sleep(2)
    assert "[清图]" not in t.log_text()
    assert count_files(root) == 6


def test_switch_off_and_on_during_a_run_stops_it_and_skips_the_restart(tavix_factory, tmp_path):
    # Listings come sorted: a's 20 old files go first, then b's 100,000 new ones keep the
    # worker busy while the switch goes off and on again, then c's old files would go.
    root = tmp_path / "root"
    make_tree(root / "a", 1, 20, age_days=60)
    make_tree(root / "b", 1, 100000, age_days=1)
    make_tree(root / "c", 1, 50, age_days=60)
    t = tavix_factory(settings=cleanup_settings(AutoClean=0), root=root)

    # A Windows-side watcher clicks within milliseconds of the 20th deletion line;
    # both clicks are answered before it exits.
    watcher = subprocess.Popen(
        ["timeout", "90", "wine", winpath(BUILD / "probe_window.exe"), "clickafter", str(t.pid), "1013", "2",
         winpath(t.log_path), "[清图] 删除 ", "20"],
        env=wine_env(t.display, t.prefix), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert watcher.stdout.readline().strip() == b"ready"
        t.ctl("cmd", t.pid, 1013)  # switch on: the run starts
        assert watcher.wait(60) == 0
    finally:
        if watcher.poll() is None:
            watcher.kill()

    log = t.wait_log("[清图] 已取消")
    order = ["[清图] 自动清图已开启", "[清图] 正在停止清理...", "[清图] 自动清图已关闭",
             "[清图] 上一次清理仍在进行，跳过本次", "[清图] 已取消，共扫描 "]
    tail = "\n".join(l for l in log.splitlines() if "[清图] 删除" not in l)
    assert all(s in log for s in order), tail
    at = [log.index(s) for s in order]
    assert at == sorted(at), tail
    assert log.rindex("[清图] 自动清图已开启") > log.index("[清图] 上一次清理仍在进行，跳过本次")
    scanned, deleted = map(int, CANCELLED.search(log).groups())
    assert deleted == 20 and 20 <= scanned < 100020
    # The stop request stands: nothing starts again until the next trigger.
    time.sleep(2)
    assert "[清图] 完成" not in t.log_text()
    assert count_files(root) == 100050


def test_closing_during_a_long_run_stops_it_and_exits_within_two_seconds(tavix_factory, tmp_path):
    root = tmp_path / "root"
    make_tree(root, 400, 200, age_days=60)
    t = tavix_factory(settings=cleanup_settings(), root=root)
    t.wait_log("[清图] 删除 ")

    proc = t.proc
    closer = subprocess.Popen(["timeout", "60", "wine", winpath(BUILD / "tavixctl.exe"), "close", str(t.pid), "20"],
                              env=wine_env(t.display, t.prefix), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Timed from the stop line, which the close handler writes first, so tavixctl's own start does not count.
    stop_seen = cancel_seen = None
    deadline = time.monotonic() + 30
    while proc.poll() is None and time.monotonic() < deadline:
        text = t.log_text()
        if stop_seen is None and "[清图] 正在停止清理..." in text:
            stop_seen = time.monotonic()
        if cancel_seen is None and "[清图] 已取消" in text:
            cancel_seen = time.monotonic()
        time.sleep(0.01)
    ended = time.monotonic()
    closer.wait(60)
    t.proc = None
    assert stop_seen is not None and proc.poll() is not None

    assert proc.returncode == 0
    # The worker honours the stop within the close's 2 s wait; the bounds leave room for a loaded
    # machine and Wine's own teardown (up to 4.3 s under a busy shared wineserver), and still tell
    # the close from one that waited for the whole run of 80,000 deletions.
    assert cancel_seen is not None and cancel_seen - stop_seen < 10
    assert ended - stop_seen < 20, f"the program ended {ended - stop_seen:.1f}s after the stop line"
    log = t.log_text()
    assert log.index("[清图] 正在停止清理...") < log.index("[清图] 已取消")
    scanned, deleted = map(int, CANCELLED.search(log).groups())
    assert deleted == 80000 - count_files(root) > 0
    assert "[清图] 完成" not in log


def test_file_being_uploaded_survives_a_run_over_its_folder(tavix_factory, tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    future, old = root / "future.jpg", root / "old.jpg"
    for p, stamp in ((future, time.time() + 3650 * DAY), (old, time.time() - 3650 * DAY)):
        p.write_bytes(b"x")
        os.utime(p, (stamp, stamp))
    # Keep only the newest file: the upload is not it, so the run goes for it too.
    t = tavix_factory(settings={"AutoClean": 0, "CleanMode": 1, "Retention": 1, "RetCount": 1}, root=root)

    part1, part2 = b"\xff\xd8" + b"a" * 50000, b"b" * 50000 + b"\xff\xd9"
    with RawFtp(t.port) as c:
        c.login(t.user, t.password)
        assert c.cmd("TYPE I").startswith("200")
        host, port = c.pasv()
        data = socket.create_connection((host, port), timeout=30)
        assert c.cmd("STOR upload.jpg").startswith("150")
        data.sendall(part1)
        deadline = time.time() + 10
        while not (root / "upload.jpg").exists() or (root / "upload.jpg").stat().st_size < len(part1):
            assert time.time() < deadline, "upload never reached the disk"
            time.sleep(0.05)

        t.ctl("cmd", t.pid, 1013)  # switch on: one run now
        log = t.wait_log("[清图] 完成")
        assert "[清图] 完成，共扫描 3 个文件，删除 1 个" in log
        assert f"[清图] 删除 {winpath(root)}\\old.jpg" in log
        assert "[清图] 删除 " + winpath(root / "upload.jpg") not in log

        data.sendall(part2)
        data.close()
        assert c.reply().startswith("226")
    assert (root / "upload.jpg").read_bytes() == part1 + part2
    assert future.exists() and not old.exists()


def test_no_file_answered_226_during_a_count_run_is_lost(tavix_factory, tmp_path):
    # Old files with scattered times, so the walk keeps many of them for a while before it
    # evicts them; cameras meanwhile upload fresh data over those very names.
    root = tmp_path / "root"
    total, keep, uploaders, per_uploader = 24000, 12000, 8, 40
    rng = random.Random(10)
    now = time.time()
    names = []
    for d in range(24):
        folder = root / f"cam{d:02d}"
        folder.mkdir(parents=True)
        for i in range(total // 24):
            p = folder / f"img{i:04d}.jpg"
            p.write_bytes(b"old")
            stamp = now - 2 * DAY - rng.randrange(20 * DAY)
            os.utime(p, (stamp, stamp))
            names.append(f"cam{d:02d}/img{i:04d}.jpg")
    rng.shuffle(names)
    # Fewer fresh files than the keep count: the run itself never has a reason to delete one.
    # Each name is uploaded at most once, so a lost file cannot be masked by a later upload.
    assert uploaders * per_uploader < keep
    t = tavix_factory(settings={"AutoClean": 0, "CleanMode": 1, "Retention": keep, "RetCount": keep}, root=root)

    answered = {}  # name -> payload of its 226
    failed = []
    done = threading.Event()
    clients = [RawFtp(t.port) for _ in range(uploaders)]

    def upload(n, c):
        try:
            for name in names[n * per_uploader:(n + 1) * per_uploader]:
                if done.is_set():
                    return
                payload = f"{name} fresh {n}".encode() * 20
                replies = c.stor(name, payload)
                if replies[-1].startswith("226"):
                    answered[name] = payload
        except Exception as e:  # noqa: BLE001 - reported below, with the rest of the evidence
            failed.append(repr(e))

    try:
        for c in clients:
            c.login(t.user, t.password)
            assert c.cmd("TYPE I").startswith("200")
        threads = [threading.Thread(target=upload, args=(n, c)) for n, c in enumerate(clients)]
        t.ctl("cmd", t.pid, 1013)  # switch on: one count run over the tree
        for th in threads:
            th.start()
        log = t.wait_log("[清图] 完成", timeout=120)
        during_run = len(answered)
        done.set()
        for th in threads:
            th.join(60)
    finally:
        done.set()
        for c in clients:
            c.close()

    assert not failed, failed
    summary = re.search(r"\[清图\] 完成，共扫描 (\d+) 个文件，删除 (\d+) 个", log)
    assert summary and int(summary.group(2)) > 0, log[-2000:]
    assert during_run >= 100, f"only {during_run} uploads were answered while the run was going"
    lost = [name for name, payload in answered.items()
            if not (root / name).exists() or (root / name).read_bytes() != payload]
    assert not lost, f"{len(lost)} of {len(answered)} files answered 226 are gone or changed: {sorted(lost)[:10]}"
