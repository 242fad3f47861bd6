"""Tavix.ini through the real program: the first save writes every key in order, the
password is stored only in its protected form, and that form still opens in the next
process (a key that lived only in one process would lock the account out)."""
import ftplib

from product import INI_KEYS
from tavix import read_ini, winpath, write_ini

KEY_ORDER = list(INI_KEYS)


def login_works(t, password):
    with ftplib.FTP(timeout=30) as f:
        f.connect("127.0.0.1", t.port)
        f.login(t.user, password)
        return f.pwd() == "/"


def restart_serving(t, password):
    """Starts the same Tavix again on its own ini, made to serve on its port and root."""
    values = dict(read_ini(t.ini))
    values.update({"Port": t.port, "Path": winpath(t.root), "AutoStartSrv": 1, "Watchdog": 0})
    t.root.mkdir(parents=True, exist_ok=True)
    write_ini(t.ini, values)
    t.password = password
    t.start(wait_serving=True, write_settings=False)
    return values["Pass"]


def test_first_save_writes_every_key_in_order_and_the_protected_password_opens_after_restart(tavix_factory):
    t = tavix_factory(start=False)
    t.settings = {"Watchdog": 0}
    t.start(wait_serving=False)  # an ini with one key: the save adds the others
    assert t.close() is True
    saved = read_ini(t.ini)
    keys = [k for k, _ in saved]
    assert keys == ["Watchdog"] + [k for k in KEY_ORDER if k != "Watchdog"]
    values = dict(saved)
    assert values["User"] == "admin" and values["Port"] == "21" and values["Path"] == "D:\\image"
    assert values["Pass"].startswith("dpapi:")
    assert "kelpo" not in t.ini.read_bytes().decode("utf-16-le", errors="replace")

    stored = restart_serving(t, "kelpo")
    assert login_works(t, "kelpo")
    with ftplib.FTP(timeout=30) as f:
        f.connect("127.0.0.1", t.port)
        try:
            f.login(t.user, stored)  # the stored text itself is not the password
            raise AssertionError("the protected form was accepted as a password")
        except ftplib.error_perm as e:
            assert str(e).startswith("530")


def test_hand_written_plain_password_works_and_is_protected_at_the_next_save(tavix_factory):
    t = tavix_factory(settings={"Pass": "s3cret!"})
    assert login_works(t, "s3cret!")
    assert t.close() is True
    stored = dict(read_ini(t.ini))["Pass"]
    assert stored.startswith("dpapi:")
    assert "s3cret" not in t.ini.read_bytes().decode("utf-16-le", errors="replace")

    restart_serving(t, "s3cret!")
    assert login_works(t, "s3cret!")
