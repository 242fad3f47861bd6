"""Cleanup removes the dated folders it emptied, and cameras make a vanished folder again."""

import os
import time

from cameras import CameraRun

DAY = 86400


def age(path, days):
    stamp = time.time() - days * DAY
    os.utime(path, (stamp, stamp))


def picture(root, rel, days):
    p = root / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_bytes(b"\xff\xd8" + rel.encode() + b"\xff\xd9")
    age(p, days)


def age_folders(root, days):
    """Every folder below root as a camera left it `days` ago, deepest first."""
    for folder, _, _ in sorted(os.walk(root), key=lambda w: -len(w[0])):
        if folder != str(root):
            age(folder, days)


def test_by_age_run_removes_the_date_folders_it_emptied(tavix_factory, tmp_path):
    root = tmp_path / "root"
    for hour in ("08", "13"):
        for n in range(3):
            picture(root, f"CAM07/2026/10/01/{hour}/{n}.jpg", 40)
            picture(root, f"CAM08/2026/10/01/{hour}/{n}.jpg", 40)
    picture(root, "CAM07/2026/10/02/08/old.jpg", 40)
    picture(root, "CAM07/2026/10/02/08/new.jpg", 1)
    picture(root, "CAM07/2026/11/28/09/new.jpg", 1)
    age_folders(root, 40)
    for rel in ("CAM07/2026/10/02/08", "CAM07/2026/11/28/09"):
        age(root / rel, 1)  # where the new pictures went
    (root / "CAM07/2026/12/17/10").mkdir(parents=True)  # just made for the next picture
    age(root, 40)

    t = tavix_factory(settings={"AutoClean": 1, "CleanMode": 0, "Retention": 30, "RetTime": 30}, root=root)

    log = t.wait_log("[清图] 删除空文件夹", timeout=60)
    lines = [l for l in log.splitlines() if "[清图]" in l]
    assert "[清图] 完成，共扫描 15 个文件，删除 13 个" in lines[-2], lines
    # CAM07: 01/08, 01/13, 01; CAM08: 01/08, 01/13, 01, 10, 2026, CAM08 itself.
    assert lines[-1].endswith("[清图] 删除空文件夹 9 个"), lines
    assert "[错误]" not in log
    for gone in ("CAM07/2026/10/01", "CAM08"):
        assert not (root / gone).exists(), gone
    for stays in ("CAM07/2026/10/02/08/new.jpg", "CAM07/2026/11/28/09/new.jpg", "CAM07/2026/12/17/10"):
        assert (root / stays).exists(), stays
    assert not (root / "CAM07/2026/10/02/08/old.jpg").exists()
    assert sorted(p.name for p in root.iterdir()) == ["CAM07"]


def test_cameras_make_their_vanished_folder_again(tavix_factory, tmp_path):
    root = tmp_path / "root"
    t = tavix_factory(settings={"AutoClean": 0, "CleanMode": 0, "Retention": 30, "RetTime": 30}, root=root)
    # Half the cameras stay in their folder between pictures (STOR meets the vanished folder),
    # half connect per picture (CWD meets it).
    run = CameraRun(t.port, t.user, t.password, cameras=6, sessions=3, seconds=90, pause=0.3,
                    sizes=(2000, 6000)).start()
    try:
        deadline = time.time() + 30
        while len({p.split("/")[3] for p, _, _ in run.uploads}) < 6:
            assert time.time() < deadline and not run.failures, (run.uploads, run.failures)
            time.sleep(0.2)
        assert run.hold(), "the cameras never all paused between pictures"
        before = len(run.uploads)
        # A long pause: everything the cameras wrote is old now, pictures and folders alike.
        for dirpath, _, files in os.walk(root):
            for f in files:
                age(os.path.join(dirpath, f), 40)
        age_folders(root, 40)

        t.ctl("cmd", t.pid, 1013)  # switch on: one run
        log = t.wait_log("[清图] 删除空文件夹", timeout=60)
        assert "[清图] 删除空文件夹 9 个" in log  # 2026, 12, 17 and the six cameras' folders
        assert list(root.iterdir()) == []
        released = time.time()
        run.release()

        deadline = time.time() + 30
        while len({p.split("/")[3] for p, _, _ in run.uploads[before:]}) < 6:
            assert time.time() < deadline, run.uploads[before:]
            time.sleep(0.2)
    finally:
        run.stop()
        stuck = run.join(grace=30)
    assert not stuck
    assert not run.failures, run.failures[:5]
    after = {(cam, kind) for cam, at, kind in run.events if at >= released}
    # Every camera meets its own folder missing; those that stayed in it meet it at STOR first.
    assert after == {(cam, "STOR 550") for cam in (1, 2, 3)} | {(cam, "CWD 550") for cam in range(1, 7)}, \
        sorted(run.events)
    for rel, size, _ in run.uploads[before:]:
        assert (root / rel).stat().st_size == size, rel
