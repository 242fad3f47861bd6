#!/usr/bin/python3
"""The user guide as one page that needs nothing beside it: docs/使用说明.md rendered to HTML with
its pictures embedded as data: URIs, for the release zip.

The page is kept to what the browsers of Windows 7 read: plain HTML 4 elements, no script, CSS
without variables or grid, the document mode forced to the newest the browser has (a page opened
from disk may otherwise fall back to an old mode). The text takes the reader's own Chinese font.
The Markdown is read as CommonMark, as the repository's own viewers read it (lists indented by
three blanks, code blocks inside list items), by the Debian package python3-markdown-it.

Usage: guide_html.py [GUIDE.md] OUT.html
"""
import base64
import html
import pathlib
import re
import sys

from markdown_it import MarkdownIt

REPO = pathlib.Path(__file__).resolve().parents[1]
GUIDE = REPO / "docs" / "使用说明.md"
MIME = {".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif"}

STYLE = """
body { margin: 0; padding: 16px 24px 48px; color: #222; background: #fff; line-height: 1.65;
       font-family: "Microsoft YaHei", "微软雅黑", "SimSun", "宋体", sans-serif; font-size: 15px; }
.page { max-width: 1100px; margin: 0 auto; }
h1 { font-size: 28px; border-bottom: 3px solid #ff6a00; padding-bottom: 6px; }
h2 { font-size: 22px; border-bottom: 1px solid #ddd; padding-bottom: 4px; margin-top: 36px; }
h3 { font-size: 18px; margin-top: 28px; }
img { max-width: 100%; border: 1px solid #ccc; }
table { border-collapse: collapse; margin: 12px 0; }
th, td { border: 1px solid #ccc; padding: 5px 9px; vertical-align: top; text-align: left; }
th { background: #f4f4f4; }
code, pre { font-family: Consolas, "Courier New", "Microsoft YaHei", "SimSun", monospace; font-size: 14px; }
code { background: #f4f4f4; padding: 0 3px; }
pre { background: #f4f4f4; border: 1px solid #ddd; padding: 8px 10px; overflow: auto; white-space: pre-wrap; }
pre code { padding: 0; }
blockquote { margin: 12px 0; padding: 4px 14px; border-left: 4px solid #ff6a00; background: #fff7f0; }
"""

TEMPLATE = """<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta http-equiv="X-UA-Compatible" content="IE=edge">
<title>{title}</title>
<style>{style}</style>
</head>
<body>
<div class="page">
{body}</div>
</body>
</html>
"""


class GuideError(Exception):
    pass


def embed_images(body, folder):
    """Every <img> source, a file beside the guide, becomes a data: URI."""
    def embed(m):
        src = html.unescape(m.group(2))
        path = (folder / src).resolve()
        mime = MIME.get(path.suffix.lower())
        if re.match(r"[a-z]+:", src) or mime is None or not path.is_file():
            raise GuideError(f"picture {src!r}: not an image file beside the guide")
        data = base64.b64encode(path.read_bytes()).decode("ascii")
        return f'{m.group(1)}data:{mime};base64,{data}"'
    return re.sub(r'(<img [^>]*?src=")([^"]*)"', embed, body)


def check_links(body):
    """A link to a file of the repository would be dead in the zip."""
    for href in re.findall(r'<a [^>]*?href="([^"]*)"', body):
        if not re.match(r"(https?:|mailto:|#)", href):
            raise GuideError(f"link {href!r} points into the repository, which the zip does not hold")


def guide_html(guide=GUIDE):
    guide = pathlib.Path(guide)
    text = guide.read_text(encoding="utf-8")
    md = MarkdownIt("commonmark", {"html": True}).enable("table")
    body = embed_images(md.render(text), guide.parent)
    check_links(body)
    heading = re.search(r"^# (.+)$", text, re.M)
    title = heading.group(1).strip() if heading else guide.stem
    return TEMPLATE.format(title=html.escape(title), style=STYLE.strip("\n"), body=body)


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source = argv[1] if len(argv) == 3 else GUIDE
    try:
        page = guide_html(source)
    except GuideError as e:
        print(f"guide_html: {e}", file=sys.stderr)
        return 1
    pathlib.Path(argv[-1]).write_bytes(page.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
