"""Many sessions on the same files at once: every byte of parallel uploads
survives, and the file-sharing rules keep a transfer's file from being replaced
or deleted underneath it while still letting downloads share it."""

import hashlib
import os
import re
import socket
import threading

from ftpclients import RawFtp, sha256_file, wait_for

OPENED = "150 Opening data connection."
DONE = "226 Transfer complete."


def _run_all(workers):
    """Runs the callables on threads; re-raises the first failure."""
    errors = []

    def wrap(fn):
        try:
            fn()
        except BaseException as e:  # noqa: BLE001 - surfaced below
            errors.append(e)

    threads = [threading.Thread(target=wrap, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    assert not any(t.is_alive() for t in threads), "a client hung"
    if errors:
        raise errors[0]


def test_32_clients_upload_into_one_folder_and_read_each_other(tavix):
    n = 32
    (tavix.root / "drop").mkdir()
    payloads = [os.urandom(64 * 1024 * (1 + i % 5) + i) for i in range(n)]
    digests = [hashlib.sha256(p).hexdigest() for p in payloads]
    uploaded = threading.Barrier(n, timeout=240)
    got = [None] * n

    def client(i):
        with RawFtp(tavix.port, timeout=120) as c:
            try:
                c.login(tavix.user, tavix.password)
                assert c.cmd("CWD /drop") == "250 CWD command successful."
                assert c.stor("cam%02d.jpg" % i, payloads[i]) == [OPENED, DONE]
            except BaseException:
                uploaded.abort()  # the others need not wait out the barrier
                raise
            uploaded.wait()
            other = (i + 1) % n
            data, replies = c.retr("cam%02d.jpg" % other)
            assert replies == [OPENED, DONE]
            got[other] = hashlib.sha256(data).hexdigest()
            assert c.cmd("QUIT") == "221 Goodbye."

    _run_all([lambda i=i: client(i) for i in range(n)])
    assert got == digests
    on_disk = {p.name: sha256_file(p) for p in (tavix.root / "drop").iterdir()}
    assert on_disk == {"cam%02d.jpg" % i: digests[i] for i in range(n)}
    tavix.wait_log("[上传]", count=n)
    tavix.wait_log("[下载]", count=n)


def _hold_download(tavix, name):
    """Starts a RETR and reads only its first bytes, so the server is stuck
    mid-file with the file open. Returns (control, data socket, first bytes)."""
    c = RawFtp(tavix.port)
    c.login(tavix.user, tavix.password)
    data = c.open_data()
    assert c.cmd("RETR " + name) == OPENED
    first = data.recv(65536)
    assert first
    return c, data, first


def _drain(sock):
    n = 0
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            return n
        n += len(chunk)


def test_stor_over_a_file_being_downloaded_is_refused(tavix):
    size = 128 * 1024 * 1024
    with open(tavix.root / "busy.bin", "wb") as f:
        f.truncate(size)
    reader, data, first = _hold_download(tavix, "busy.bin")
    with RawFtp(tavix.port) as other:
        other.login(tavix.user, tavix.password)
        for verb in ("STOR", "APPE"):
            assert other.cmd(verb + " busy.bin") == "550 Can't create file.", verb
        assert other.nothing_pending()
    got = len(first) + _drain(data)
    data.close()
    assert reader.reply() == DONE
    reader.close()
    assert got == size
    assert (tavix.root / "busy.bin").stat().st_size == size


def test_dele_of_a_file_being_uploaded_fails(tavix):
    first = os.urandom(100 * 1024)
    rest = os.urandom(50 * 1024)
    writer = RawFtp(tavix.port)
    writer.login(tavix.user, tavix.password)
    data = writer.open_data()
    assert writer.cmd("STOR inflight.jpg") == OPENED
    data.sendall(first)
    path = tavix.root / "inflight.jpg"
    assert wait_for(lambda: path.exists() and path.stat().st_size == len(first))

    with RawFtp(tavix.port) as other:
        other.login(tavix.user, tavix.password)
        assert other.cmd("DELE inflight.jpg") == "550 Delete failed."
        assert other.cmd("RETR inflight.jpg") == "550 File not found."
        assert other.nothing_pending()

    data.sendall(rest)
    data.close()
    assert writer.reply() == DONE
    writer.close()
    assert path.read_bytes() == first + rest


def test_several_retrs_of_one_file_run_at_once(tavix):
    body = os.urandom(24 * 1024 * 1024)
    (tavix.root / "shared.bin").write_bytes(body)
    want = hashlib.sha256(body).hexdigest()
    n = 6
    # Every reader has its download open before any finishes it.
    held = [_hold_download(tavix, "shared.bin") for _ in range(n)]
    results = [None] * n

    def finish(i):
        c, data, first = held[i]
        body_got = bytearray(first)
        while True:
            chunk = data.recv(1 << 20)
            if not chunk:
                break
            body_got += chunk
        data.close()
        results[i] = (hashlib.sha256(body_got).hexdigest(), c.reply())
        c.close()

    _run_all([lambda i=i: finish(i) for i in range(n)])
    assert results == [(want, DONE)] * n
    tavix.wait_log("[下载]", count=n)


COUNT_LINE = re.compile(r"\[(连接|断开)\] \S+ \(当前连接 (\d+)\)")


def test_connection_counts_stand_in_the_log_in_the_order_they_changed(tavix):
    """Sessions opening and ending at once: each line's count is one more or one
    less than the line before it, so the last one is the number still open."""
    rounds, clients = 25, 16

    def churn():
        for _ in range(rounds):
            with socket.create_connection(("127.0.0.1", tavix.port), timeout=30) as s:
                assert s.recv(256).startswith(b"220")

    _run_all([churn] * clients)

    def every_session_ended():
        found = COUNT_LINE.findall(tavix.log_text())
        ends = sum(1 for topic, _ in found if topic == "断开")
        return found if ends >= rounds * clients and 2 * ends == len(found) else None

    lines = wait_for(every_session_ended, timeout=60)
    assert lines, "not every connect and disconnect was logged"
    count = 0
    for topic, shown in lines:
        count += 1 if topic == "连接" else -1
        assert int(shown) == count, f"a {topic} line says {shown} where {count} were open"
