"""Simulated IP cameras: each uploads pictures the way camera firmware does, one connection per
picture (log in, make the dated folder level by level, change into it, PASV, STOR, QUIT).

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


def upload_one(port, user, password, folders, name, body, timeout=30):
    c = _Control(port, timeout)
    try:
        greeting = c.reply()
        if not greeting.startswith("220"):
            raise CameraError(f"greeting {greeting!r}")
        c.cmd("USER " + user, "331")
        c.cmd("PASS " + password, "230")
        for level in folders:
            c.sock.sendall(f"CWD {level}\r\n".encode())
            got = c.reply()
            if got.startswith("550"):
                # Another camera may make the same level in between; either answer leaves it there.
                c.sock.sendall(f"MKD {level}\r\n".encode())
                made = c.reply()
                if not made.startswith(("257", "550")):
                    raise CameraError(f"MKD {level} -> {made!r}")
                c.cmd(f"CWD {level}", "250")
            elif not got.startswith("250"):
                raise CameraError(f"CWD {level} -> {got!r}")
        c.cmd("TYPE I", "200")
        pasv = c.cmd("PASV", "227")
        nums = [int(x) for x in re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", pasv).groups()]
        data = socket.create_connection((HOST, nums[4] * 256 + nums[5]), timeout=timeout)
        try:
            c.cmd("STOR " + name, "150")
            data.sendall(body)
        finally:
            data.close()
        done = c.reply()
        if not done.startswith("226"):
            raise CameraError(f"STOR {name} -> {done!r}")
        c.cmd("QUIT", "221")
    finally:
        c.close()


class CameraRun:
    """`cameras` threads uploading until `seconds` have passed; read `uploads` and `failures` after join()."""

    def __init__(self, port, user, password, cameras=30, seconds=120, pause=0.5, sizes=(8000, 40000),
                 day=("2026", "12", "17")):
        self.port, self.user, self.password = port, user, password
        self.cameras, self.seconds, self.pause, self.sizes, self.day = cameras, seconds, pause, sizes, day
        self.uploads = []   # (relative path, size, sha256)
        self.failures = []  # (camera, picture, text)
        self.lock = threading.Lock()
        self.threads = []
        self.deadline = None

    def _camera(self, cam, deadline):
        folders = list(self.day) + [f"ch{cam:02d}"]
        seq = 0
        rnd = random.Random(cam)
        while time.time() < deadline:
            seq += 1
            name = f"ch{cam:02d}_{seq:05d}.jpg"
            body = picture(cam, seq, rnd.randint(*self.sizes))
            try:
                upload_one(self.port, self.user, self.password, folders, name, body)
                with self.lock:
                    self.uploads.append(("/".join(folders + [name]), len(body), hashlib.sha256(body).hexdigest()))
            except (OSError, CameraError, AttributeError) as e:
                with self.lock:
                    self.failures.append((cam, seq, repr(e)))
            time.sleep(self.pause)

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
