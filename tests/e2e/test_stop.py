"""Stopping and closing while cameras upload: the window keeps answering, every transfer ends with
the stop and is accounted for in the log, and a close exits quickly and cleanly. Time bounds here
only tell "it happened" from "it hung"; the figures are printed (pytest -s) for the record."""
import re
import socket
import time

import pytest

from ftpclients import RawFtp, reset_close, wait_for
from product import ID

STOP_LINE = "[服务] FTP 服务已停止"
CHUNK = 64 * 1024
WM_CLOSE = 0x0010


def message(line):
    return line.split("] ", 1)[1] if line.startswith("[") else line


class Upload:
    """A camera half-way through a picture: 150 answered, CHUNK bytes sent, the data left open."""

    def __init__(self, t, name):
        self.ctrl = RawFtp(t.port)
        self.ctrl.login(t.user, t.password)
        self.data = self.ctrl.open_data()
        first = self.ctrl.cmd("STOR " + name)
        assert first.startswith("150"), first
        self.data.sendall(b"x" * CHUNK)
        self.path = t.root / name

    def close(self):
        self.data.close()
        self.ctrl.close()


def uploads_in_flight(t, count):
    ups = [Upload(t, "cam%02d.jpg" % i) for i in range(count)]
    # Every upload has its bytes on disk: what a stop cuts is a partial file, not an empty one.
    assert wait_for(lambda: all(u.path.exists() and u.path.stat().st_size == CHUNK for u in ups), 30)
    return ups


def test_a_stop_with_uploads_in_flight_keeps_the_window_answering_and_ends_each_upload(tavix):
    ups = uploads_in_flight(tavix, 32)
    try:
        # Probes the window's thread every 10 ms for 4 s; the Stop command goes in after the first answer.
        probe = tavix.ctl("probe", tavix.pid, 4000, ID["IdStop"])
        tavix.wait_log(STOP_LINE)
    finally:
        for u in ups:
            u.close()
    longest, answered, unanswered = re.match(r"max ([\d.]+) answered (\d+) unanswered (\d+)", probe).groups()
    print(f"\nlongest answer of the window during the stop: {float(longest):.1f} ms ({answered} probes)")
    assert int(unanswered) == 0 and int(answered) > 10
    assert float(longest) < 1000

    lines = [message(line) for line in tavix.log_lines()]
    stop_at = lines.index(STOP_LINE)
    cut = [i for i, line in enumerate(lines) if line.startswith("[上传中断]")]
    assert len(cut) == 32, lines[-40:]
    assert all(lines[i].endswith("(%d 字节) 服务已停止" % CHUNK) for i in cut), [lines[i] for i in cut]
    # The stop's line is its last: every session's last line stands before it.
    assert max(cut) < stop_at
    assert not [line for line in lines[stop_at:] if line.startswith(("[断开]", "[上传"))]
    assert not [line for line in lines if line.startswith("[错误]")]
    # The partial files stay, and count as failed uploads.
    assert all(u.path.stat().st_size == CHUNK for u in ups)
    assert wait_for(lambda: "失败 32 张" in tavix.text(ID["IdFacts"]), 10), tavix.text(ID["IdFacts"])
    # The window shows the stop once it is done.
    assert wait_for(lambda: tavix.ctl("enabled", tavix.pid, ID["IdStart"]).strip() == "1", 10)
    assert tavix.text(ID["IdStatus"]) == "● 未启动"


def test_a_stop_with_no_clients_is_done_well_under_a_second(tavix):
    # From the Stop command to the Start button enabled again, timed beside the window.
    took = float(tavix.ctl("cmdtime", tavix.pid, ID["IdStop"], ID["IdStart"]))
    print(f"\nstop with no clients: {took:.1f} ms from the command to Start enabled")
    # About 10 ms on a quiet machine. The bound only has to stay below a fixed 200 ms pause
    # or a 2 s wait for the accept thread, the marks of a stop that sleeps instead of waking it.
    assert took < 190
    assert STOP_LINE in tavix.log_text()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", tavix.port), timeout=2).close()


def make_names(folder, count):
    folder.mkdir()
    for i in range(count):
        (folder / ("p%06d.jpg" % i)).touch()


def test_a_close_with_transfers_in_flight_exits_cleanly_and_quickly(tavix):
    make_names(tavix.root / "many", 100_000)
    with open(tavix.root / "big.bin", "wb") as f:
        f.truncate(256 << 20)
    ups = uploads_in_flight(tavix, 32)
    readers = []
    try:
        # Downloads and a listing that the clients do not read: the server is blocked sending them.
        for line in ["RETR big.bin"] * 4 + ["LIST many"]:
            c = RawFtp(tavix.port)
            c.login(tavix.user, tavix.password)
            data = c.open_data()
            data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            assert c.cmd(line).startswith("150")
            readers.append((c, data))
        tavix.ctl("post", tavix.pid, WM_CLOSE, 0, 0)
        posted = time.monotonic()
        code = tavix.proc.wait(30)
        took = time.monotonic() - posted
        # A cut download is told so on a control connection that still takes it.
        told = []
        for c, _ in readers[:4]:
            try:
                told.append(c.reply()[:3])
            except (OSError, ConnectionError):
                told.append(None)
    finally:
        for u in ups:
            u.close()
        for c, data in readers:
            data.close()
            c.close()
    print(f"\nclose with 32 uploads, 4 downloads and a listing in flight: exited {code} after {took:.2f} s")
    assert code == 0
    assert took < 10
    lines = [message(line) for line in tavix.log_lines()]
    assert lines[-1] == "Tavix 已退出"
    assert lines.count("Tavix 已退出") == 1
    ended = [line for line in lines if line.startswith("[上传")]
    assert len(ended) == 32
    assert all(line.startswith("[上传] ") or line.endswith("服务已停止") for line in ended), ended
    assert not [line for line in lines if line.startswith("[错误]")]
    assert told.count("426") >= 1, told


@pytest.mark.parametrize("leave", ["close", "reset"])
def test_a_client_gone_while_its_session_waits_for_data_ends_the_session_at_once(tavix, leave):
    c = RawFtp(tavix.port)
    c.login(tavix.user, tavix.password)
    c.pasv()
    c.send("STOR gone.jpg")
    time.sleep(0.5)
    who = "%s:%d" % c.sock.getsockname()
    left = time.monotonic()
    if leave == "reset":
        reset_close(c.sock)
    else:
        c.close()
    tavix.wait_log(f"[断开] {who} ", timeout=15)
    took = time.monotonic() - left
    print(f"\nsession of a client that left during the data wait ended after {took:.2f} s")
    # The data wait itself is 20 s.
    assert took < 10
    assert not (tavix.root / "gone.jpg").exists()
