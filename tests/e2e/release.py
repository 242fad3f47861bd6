"""The release the tests hold the program to: the version, written once in the file VERSION."""
import pathlib
import re

REPO = pathlib.Path(__file__).resolve().parents[2]


def version():
    """The version as VERSION holds it, e.g. "1.2"; the program shows it as "v1.2"."""
    text = (REPO / "VERSION").read_text().strip()
    assert re.fullmatch(r"\d+\.\d+(\.\d+)?", text), f"VERSION holds {text!r}"
    return text


def version_quad():
    """The four numbers of the version resource, e.g. "1.2.0.0"."""
    parts = version().split(".")
    return ".".join(parts + ["0"] * (4 - len(parts)))
