"""What a camera does: log in, make the day's folder when CWD says it is missing,
upload with STOR, quit. Cameras read exactly one line per command, so every
reply must be a single line with the fixed text."""

import socket

from ftpclients import RawFtp


def test_camera_sequence_gets_one_exact_reply_per_command(tavix):
    jpeg = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 40 + b"\xff\xd9"
    with RawFtp(tavix.port) as c:
        assert c.greeting == "220 Tavix Server Ready."
        steps = [
            ("USER " + tavix.user, "331 Password required for %s." % tavix.user),
            ("PASS " + tavix.password, "230 User logged in."),
            ("CWD 20250314", "550 Directory not found."),
            ("MKD 20250314", '257 "/20250314" directory created.'),
            ("CWD 20250314", "250 CWD command successful."),
            ("Type I", "200 Type set to I."),
        ]
        for line, want in steps:
            assert c.cmd(line) == want, line
            assert c.nothing_pending(), "more than one reply to %r: %r" % (line, c.buf)

        host, port = c.pasv()
        assert host == "127.0.0.1"
        assert c.nothing_pending()
        data = socket.create_connection((host, port), timeout=30)
        assert c.cmd("STOR ch01_0815.jpg") == "150 Opening data connection."
        data.sendall(jpeg)
        data.close()
        assert c.reply() == "226 Transfer complete."
        assert c.nothing_pending()
        assert c.cmd("QUIT") == "221 Goodbye."

    assert (tavix.root / "20250314" / "ch01_0815.jpg").read_bytes() == jpeg
    log = tavix.wait_log("[上传]")
    assert "[建目录]" in log
    assert "(%d 字节)" % len(jpeg) in log


def test_gbk_named_uploads_stay_two_files_with_their_names(tavix):
    # Older firmware sends names in the local code page; undecoded, both names
    # would collapse into the same replacement characters and overwrite each other.
    with RawFtp(tavix.port) as c:
        c.login(tavix.user, tavix.password)
        for name, body in (("大门.jpg", b"front door"), ("后门.jpg", b"back door")):
            raw = name.encode("gbk")
            assert raw != name.encode("utf-8")
            assert c.stor(raw, body) == ["150 Opening data connection.", "226 Transfer complete."]
        assert c.cmd("QUIT") == "221 Goodbye."

    assert sorted(p.name for p in tavix.root.iterdir()) == sorted(["大门.jpg", "后门.jpg"])
    assert (tavix.root / "大门.jpg").read_bytes() == b"front door"
    assert (tavix.root / "后门.jpg").read_bytes() == b"back door"
    log = tavix.wait_log("[上传]", count=2)
    assert "大门.jpg (10 字节)" in log and "后门.jpg (9 字节)" in log
