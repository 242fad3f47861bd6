"""Client-side helpers for the end-to-end tests: a raw FTP control connection
that shows every reply byte for byte, and wrappers around the Debian clients
(lftp, wget, busybox) that devices and users actually run against the server."""

import hashlib
import os
import re
import socket
import struct
import subprocess
import time

HOST = "127.0.0.1"
CLIENT_TIMEOUT = 60


class RawFtp:
    """A control connection spoken by hand, so a test sees exactly which lines
    the server sends and in which order."""

    def __init__(self, port, host=HOST, timeout=30):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b""
        self.greeting = self.reply()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("control connection closed; pending %r" % self.buf)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("utf-8")

    def reply(self):
        """One whole reply (all lines of a multi-line one), joined by CR LF."""
        first = self._line()
        lines = [first]
        if re.match(r"^\d{3}-", first):
            end = first[:3] + " "
            while not lines[-1].startswith(end):
                lines.append(self._line())
        return "\r\n".join(lines)

    def send(self, line):
        data = line if isinstance(line, bytes) else line.encode("utf-8")
        self.sock.sendall(data + b"\r\n")

    def cmd(self, line):
        self.send(line)
        return self.reply()

    def nothing_pending(self, wait=0.3):
        """True when the server has sent nothing beyond the replies read so far."""
        if self.buf:
            return False
        self.sock.settimeout(wait)
        try:
            extra = self.sock.recv(4096)
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(30)
        self.buf += extra
        return False

    def login(self, user, password):
        assert self.cmd("USER " + user).startswith("331 ")
        r = self.cmd("PASS " + password)
        assert r == "230 User logged in.", r

    def pasv(self):
        r = self.cmd("PASV")
        m = re.match(r"^227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)$", r)
        assert m, r
        n = [int(x) for x in m.groups()]
        return "%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5]

    def open_data(self):
        host, port = self.pasv()
        return socket.create_connection((host, port), timeout=30)

    def retr(self, name, sink=None):
        """RETR over a fresh PASV; returns (bytes or count, [replies])."""
        data = self.open_data()
        first = self.cmd(b"RETR " + _b(name))
        if not first.startswith("150"):
            data.close()
            return None, [first]
        got = bytearray() if sink is None else 0
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        while True:
            n = data.recv_into(view)
            if n == 0:
                break
            if sink is None:
                got += view[:n]
            else:
                got += n
        data.close()
        return (bytes(got) if sink is None else got), [first, self.reply()]

    def listing(self, line):
        """A listing command (LIST, NLST, MLSD...) over a fresh PASV: (body or None, [replies])."""
        data = self.open_data()
        first = self.cmd(line)
        if not first.startswith("150"):
            data.close()
            return None, [first]
        body = read_until_closed(data)
        data.close()
        return body, [first, self.reply()]

    def stor(self, name, payload, verb="STOR"):
        data = self.open_data()
        first = self.cmd(verb.encode() + b" " + _b(name))
        if not first.startswith("150"):
            data.close()
            return [first]
        data.sendall(payload)
        data.close()
        return [first, self.reply()]


def _b(text):
    return text if isinstance(text, bytes) else text.encode("utf-8")


def reset_close(sock):
    """Close with SO_LINGER 0: the peer sees a reset, not an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def run(argv, cwd=None, timeout=CLIENT_TIMEOUT, input=None):
    """Runs a client under `timeout`; returns CompletedProcess with text output."""
    return subprocess.run(["timeout", str(timeout)] + list(argv), cwd=cwd, input=input,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def lftp(port, user, password, script, cwd=None, timeout=CLIENT_TIMEOUT):
    """Runs an lftp script against the server; cmd:fail-exit makes the first
    failing command fail the run. lftp turns TLS on by itself when the server offers it, and then
    refuses a certificate it does not trust: plain FTP unless the script turns ftp:ssl-allow on."""
    pre = ("set cmd:fail-exit yes; set ftp:passive-mode on; set net:max-retries 1; set ftp:ssl-allow no; "
           "set net:timeout 10; set net:reconnect-interval-base 1; set xfer:clobber on; "
           "open -u %s,%s ftp://%s:%d; " % (user, password, HOST, port))
    return run(["lftp", "-c", pre + script], cwd=cwd, timeout=timeout)


def url(user, password, port, path=""):
    from urllib.parse import quote
    return "ftp://%s:%s@%s:%d/%s" % (quote(user), quote(password), HOST, port,
                                      quote(path.encode("utf-8")))


def wget(args, cwd=None, timeout=CLIENT_TIMEOUT):
    return run(["wget", "--tries=1", "--timeout=10", "--restrict-file-names=nocontrol"]
               + list(args), cwd=cwd, timeout=timeout)


def busybox(applet, port, user, password, args, cwd=None, timeout=CLIENT_TIMEOUT):
    return run(["busybox", applet, "-v", "-u", user, "-p", password, "-P", str(port), HOST]
               + list(args), cwd=cwd, timeout=timeout)


def write_tree(base, files):
    """files: {relative path: bytes}; creates folders as needed."""
    for rel, data in files.items():
        p = os.path.join(base, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


def read_tree(base):
    """{relative path: bytes} of every file under base (folders implied)."""
    out = {}
    for d, _, names in os.walk(base):
        for n in names:
            p = os.path.join(d, n)
            out[os.path.relpath(p, base)] = open(p, "rb").read()
    return out


def read_until_closed(sock, timeout=30):
    """Everything the peer sends until it closes (socket.timeout if it never does)."""
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def wait_for(predicate, timeout=10.0, step=0.1):
    """Polls until predicate() is truthy; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        v = predicate()
        if v or time.monotonic() > end:
            return v
        time.sleep(step)


def rclone(port, user, password, args, cwd=None, timeout=CLIENT_TIMEOUT):
    """rclone against an on-the-fly FTP remote; "REMOTE:" in args names the server's root."""
    obscured = subprocess.run(["rclone", "obscure", password], capture_output=True,
                              text=True, check=True).stdout.strip()
    remote = ":ftp,host=%s,port=%d,user=%s,pass=%s:" % (HOST, port, user, obscured)
    return run(["rclone", "--config", "/dev/null", "--retries", "1", "--low-level-retries", "1", "-v"]
               + [a.replace("REMOTE:", remote) for a in args], cwd=cwd, timeout=timeout)


def classic_ftp(port, user, password, script, cwd=None, timeout=CLIENT_TIMEOUT):
    """The classic command-line client (tnftp) fed a script on stdin, with the control
    dialogue shown (-d), as a user types it."""
    head = "user %s %s\n" % (user, password)
    return run(["tnftp", "-n", "-v", "-d", HOST, str(port)], cwd=cwd, timeout=timeout,
               input=(head + script + "quit\n").encode("utf-8"))
