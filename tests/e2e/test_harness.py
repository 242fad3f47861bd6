"""The harness itself: a Tavix starts from its own folder, serves, and closes cleanly."""


def test_starts_serves_and_closes_cleanly(tavix):
    with tavix.ftp(login=False) as f:
        assert f.getwelcome() == "220 Tavix Server Ready."
    assert tavix.close() is True
    assert tavix.linux_pids() == {}
