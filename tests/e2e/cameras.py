"""Simulated IP cameras: each uploads pictures the way camera firmware does, one connection per
picture (log in, make the dated folder level by level, change into it, PASV, STOR, QUIT), or
one session kept across pictures. A camera told 550 by CWD or STOR makes its folder again.

Every loop is bounded by a deadline and every socket by a timeout; a camera that meets an error
records it and goes on with its next picture, so one fault does not hide the others.
"""
import hashlib
import random
import re
import socket
import threading
import time

HOST = "127.0.0.1"


class CameraError(Exception):
    pass


class _Control:
    def __init__(self, port, timeout):
        self.sock = socket.create_connection((HOST, port), timeout=timeout)
        self.buf = b""

    def reply(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise CameraError(f"control connection closed, pending {self.buf!r}")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("utf-8", errors="replace")

    def cmd(self, line, want):
        self.sock.sendall(line.encode() + b"\r\n")
        got = self.reply()
        if not got.startswith(want):
            raise CameraError(f"{line!r} -> {got!r}, wanted {want}")
        return got

    def close(self):
        self.sock.close()


def picture(camera, seq, size):
    """A JPEG-shaped body, the same for the same camera and number."""
    rnd = random.Random(camera * 1000003 + seq)
    return b"\xff\xd8\xff\xe0" + rnd.randbytes(size - 6) + b"\xff\xd9"


def _login(c, user, password):
    greeting = c.reply()
    if not greeting.startswith("220"):
        raise CameraError(f"greeting {greeting!r}")
    c.cmd("USER " + user, "331")
    c.cmd("PASS " + password, "230")


def _enter(c, folders, events):
    """CWD level by level, making a level that CWD says is missing."""
    for level in folders:
        c.sock.sendall(f"CWD {level}\r\n".encode())
        got = c.reply()
        if got.startswith("550"):
            events.append((time.time(), "CWD 550"))
            # Another camera may make the same level in between; either answer leaves it there.
            c.sock.sendall(f"MKD {level}\r\n".encode())
            made = c.reply()
            if not made.startswith(("257", "550")):
                raise CameraError(f"MKD {level} -> {made!r}")
            c.cmd(f"CWD {level}", "250")
        elif not got.startswith("250"):
            raise CameraError(f"CWD {level} -> {got!r}")


def _send(c, name, body, timeout):
    """PASV and STOR; the STOR's refusal, or the 226 that ends the transfer."""
    pasv = c.cmd("PASV", "227")
    nums = [int(x) for x in re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", pasv).groups()]
    data = socket.create_connection((HOST, nums[4] * 256 + nums[5]), timeout=timeout)
    try:
        c.sock.sendall(f"STOR {name}\r\n".encode())
        got = c.reply()
        if not got.startswith("150"):
            return got
        data.sendall(body)
    finally:
        data.close()
    return c.reply()


def _store(c, folders, name, body, timeout, events):
    got = _send(c, name, body, timeout)
    if got.startswith("550"):
        # The folder went while the camera was in it (cleanup removes emptied folders):
        # it makes the folder again from the top and stores the picture there.
        events.append((time.time(), "STOR 550"))
        c.cmd("CWD /", "250")
        _enter(c, folders, events)
        got = _send(c, name, body, timeout)
    if not got.startswith("226"):
        raise CameraError(f"STOR {name} -> {got!r}")


def upload_one(port, user, password, folders, name, body, timeout=30, events=None):
    """One picture on a connection of its own; `events` gets (time, "CWD 550" or "STOR 550")."""
    events = [] if events is None else events
    c = _Control(port, timeout)
    try:
        _login(c, user, password)
        _enter(c, folders, events)
        c.cmd("TYPE I", "200")
        _store(c, folders, name, body, timeout, events)
        c.cmd("QUIT", "221")
    finally:
        c.close()


class CameraRun:
    """`cameras` threads uploading until `seconds` have passed; read `uploads` and `failures` after join().

    The first `sessions` cameras stay logged in and in their folder between pictures, as many
    recorders do; the others open a connection per picture. `hold()` parks every camera
    between two pictures until `release()`; `events` lists (camera, time, "CWD 550" or "STOR 550")."""

    def __init__(self, port, user, password, cameras=30, seconds=120, pause=0.5, sizes=(8000, 40000),
                 day=("2026", "12", "17"), sessions=0):
        self.port, self.user, self.password = port, user, password
        self.cameras, self.seconds, self.pause, self.sizes, self.day = cameras, seconds, pause, sizes, day
        self.sessions = sessions
        self.uploads = []   # (relative path, size, sha256)
        self.failures = []  # (camera, picture, text)
        self.events = []
        self.lock = threading.Lock()
        self.threads = []
        self.deadline = None
        self.gate = threading.Event()
        self.gate.set()
        self.parked = 0
        self.stopping = threading.Event()

    def _between_pictures(self, deadline):
        time.sleep(self.pause)
        if self.gate.is_set():
            return
        with self.lock:
            self.parked += 1
        self.gate.wait(max(0.0, deadline - time.time()))
        with self.lock:
            self.parked -= 1

    def hold(self, timeout=60):
        """Parks every camera after its current picture; True once all are parked."""
        self.gate.clear()
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if self.parked == sum(t.is_alive() for t in self.threads):
                    return True
            time.sleep(0.05)
        return False

    def release(self):
        self.gate.set()

    def stop(self):
        """Ends every camera after its current picture; join() then waits for them."""
        self.stopping.set()
        self.gate.set()
        self.deadline = min(self.deadline, time.time())

    def _camera(self, cam, deadline):
        folders = list(self.day) + [f"ch{cam:02d}"]
        seq = 0
        rnd = random.Random(cam)
        control = None
        events = []
        while time.time() < deadline and not self.stopping.is_set():
            seq += 1
            name = f"ch{cam:02d}_{seq:05d}.jpg"
            body = picture(cam, seq, rnd.randint(*self.sizes))
            try:
                if cam > self.sessions:
                    upload_one(self.port, self.user, self.password, folders, name, body, events=events)
                else:
                    if control is None:
                        control = _Control(self.port, 30)
                        _login(control, self.user, self.password)
                        _enter(control, folders, events)
                        control.cmd("TYPE I", "200")
                    _store(control, folders, name, body, 30, events)
                with self.lock:
                    self.uploads.append(("/".join(folders + [name]), len(body), hashlib.sha256(body).hexdigest()))
            except (OSError, CameraError, AttributeError) as e:
                if control is not None:
                    control.close()
                    control = None
                with self.lock:
                    self.failures.append((cam, seq, repr(e)))
            with self.lock:
                self.events.extend((cam, at, kind) for at, kind in events)
            events.clear()
            self._between_pictures(deadline)
        if control is not None:
            try:
                control.cmd("QUIT", "221")
            except (OSError, CameraError):
                pass
            control.close()

    def start(self):
        self.deadline = time.time() + self.seconds
        for cam in range(1, self.cameras + 1):
            t = threading.Thread(target=self._camera, args=(cam, self.deadline), daemon=True)
            t.start()
            self.threads.append(t)
        return self

    def join(self, grace=90):
        """Waits for every camera; an upload that began before the deadline gets `grace` seconds."""
        end = self.deadline + grace
        for t in self.threads:
            t.join(max(0.0, end - time.time()))
        return [t for t in self.threads if t.is_alive()]
