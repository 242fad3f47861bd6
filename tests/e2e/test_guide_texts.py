"""The user guide (docs/使用说明.md) quotes the program's own texts, so that it cannot drift from them.

How the guide marks a program text, and what is checked:
- 「…」: a label, button, menu item, message box text, FTP reply or log message (without its time
  stamp). It must be one of the program's string literals in src/, or fill one of them: a printf
  conversion may stand for an example value (%d for a number, %s for any text, %.1f for 51.8...).
  A text a %s stands for that holds Chinese must itself be one of the program's literals
  (such as 开启 / 关闭), so invented Chinese cannot hide in a placeholder. 「[登录失败]」, a log
  topic alone, is accepted when a log message of the program starts with it. A trailing blank may be
  left out (a command without argument is logged as "> PASV ").
- ```log blocks: every line is a line of Tavix.log, the program's time stamp and then a message that
  obeys the rule above.
- Nothing else may carry a program text: inline code and other code blocks hold no Chinese, no
  reply ("550 ...") and no log topic; plain text holds no reply and no log topic outside 「…」;
  the guide uses no “…” quotes.
Every field label of the window (the texts in src/app that end in "：") must be quoted in the guide.
"""
import pathlib
import re

import pytest

from release import version

REPO = pathlib.Path(__file__).resolve().parents[2]
GUIDE = REPO / "docs" / "使用说明.md"
CJK = re.compile(r"[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")


# --- the program's strings -----------------------------------------------------------------------

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "a": "\a", "b": "\b",
            "f": "\f", "v": "\v", "?": "?"}


def _unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e in "xuU":
            digits = re.match(r"[0-9a-fA-F]+", body[i + 2:]).group()
            if e != "x":
                digits = digits[:4 if e == "u" else 8]
            out.append(chr(int(digits, 16)))
            i += 2 + len(digits)
        else:
            out.append(_ESCAPES[e])
            i += 2
    return "".join(out)


def cpp_literals(text):
    """The string literals of one C++ source, adjacent ones joined; comments and characters skipped."""
    found, pending, i, n = [], None, 0, len(text)
    while i < n:
        if text.startswith("//", i):
            i = text.find("\n", i) if "\n" in text[i:] else n
        elif text.startswith("/*", i):
            i = text.index("*/", i) + 2
        elif text[i] == "'":
            m = re.compile(r"'(?:[^'\\\n]|\\.)*'").match(text, i)
            i = m.end() if m else i + 1
            if pending is not None:
                found.append(pending)
                pending = None
        elif text[i] == '"':
            m = re.compile(r'"((?:[^"\\\n]|\\.)*)"').match(text, i)
            pending = (pending or "") + _unescape(m.group(1))
            i = m.end()
        elif text[i].isspace():
            i += 1
        elif re.compile(r"(?:L|u8|u|U)\"").match(text, i) and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")):
            i += 1 if text[i] != "u" or text[i + 1] != "8" else 2
        else:
            if pending is not None:
                found.append(pending)
                pending = None
            m = re.compile(r"\w+").match(text, i)
            i = m.end() if m else i + 1
    if pending is not None:
        found.append(pending)
    return found


def log_topic_lines(sources):
    """Log formats as written: a line names its topic (log/topics.h) and the text after it."""
    topics = dict(re.findall(r'case LogTopic::(\w+): return L"([^"]+)";', sources["log/topics.h"]))
    assert topics, "cannot read the log topics"
    lines = set()
    # The topic may be chosen: "ok ? LogTopic::A : LogTopic::B, L"..."", and a table row may give
    # its line as a function of the settings: "LogTopic::A, [](...) { return FormatBounded(64, L"..."".
    row = r"(?:\[\]\([^)]*\)\s*\{[^{}]*?return\s+FormatBounded\(\d+,\s*)?"
    for text in sources.values():
        for m in re.finditer(r"((?:LogTopic::\w+\s*:\s*)?LogTopic::\w+)\s*,\s*" + row + r"(?=L\")", text):
            fmt = cpp_literals(text[m.end():])[0]
            lines.update(topics[name] + " " + fmt for name in re.findall(r"LogTopic::(\w+)", m.group(1)))
    return lines


def program_literals():
    # The version enters the texts as a macro made from the file VERSION.
    sources = {path.relative_to(REPO / "src").as_posix():
               path.read_text(encoding="utf-8").replace("TAVIX_VERSION_WIDE", f'L"{version()}"')
               for path in sorted((REPO / "src").rglob("*")) if path.suffix in (".cpp", ".h", ".rc")}
    texts = set(log_topic_lines(sources))
    for text in sources.values():
        texts.update(cpp_literals(text))
    return texts


# --- matching a quoted text against the program's formats ----------------------------------------

_CONV = re.compile(r"%(?P<flags>[-+ 0#]*)(?P<width>\d*)(?:\.(?P<prec>\d+))?(?P<len>hh|h|ll|l|z|I64)?(?P<type>[diuxXcsSfp%])")


def tokens(template):
    """('lit', text) and ('conv', match) parts of a printf format."""
    out, pos = [], 0
    for m in _CONV.finditer(template):
        if m.start() > pos:
            out.append(("lit", template[pos:m.start()]))
        out.append(("lit", "%") if m.group("type") == "%" else ("conv", m))
        pos = m.end()
    if pos < len(template):
        out.append(("lit", template[pos:]))
    return out


def _number_pattern(m):
    kind, prec = m.group("type"), m.group("prec")
    if kind in "di":
        return r"-?\d+"
    if kind in "uxX":
        return r"\d+" if kind == "u" else r"[0-9a-fA-F]+"
    if kind == "f":
        return r"-?\d+\.\d{%s}" % (prec or 6)
    if kind == "c":
        return r"."
    return None


def fills(text, parts, literals, pos=0):
    """True when text[pos:] is the format parts with each conversion filled by a fitting value."""
    if not parts:
        return pos == len(text)
    kind, value = parts[0]
    if kind == "lit":
        return text.startswith(value, pos) and fills(text, parts[1:], literals, pos + len(value))
    pattern = _number_pattern(value)
    if pattern is not None:
        m = re.compile(pattern).match(text, pos)
        return bool(m) and fills(text, parts[1:], literals, m.end())
    for end in range(pos, len(text) + 1):
        filled = text[pos:end]
        if CJK.search(filled) and filled not in literals:
            continue
        if fills(text, parts[1:], literals, end):
            return True
    return False


def usable_formats(literals):
    """Formats a quote may fill: their fixed text holds a letter or a Chinese character, so that a bare
    "%s" or "%s:%d" cannot stand for anything."""
    out = []
    for t in literals:
        parts = tokens(t)
        fixed = "".join(v for k, v in parts if k == "lit")
        if any(k == "conv" for k, _ in parts) and (re.search(r"[A-Za-z]", fixed) or CJK.search(fixed)):
            out.append(parts)
    return out


def is_program_text(text, literals, formats):
    # A command without argument is logged with a trailing blank, which a guide cannot show.
    if not text.endswith(" ") and is_program_text(text + " ", literals, formats):
        return True
    if text in literals:
        return True
    if re.fullmatch(r"\[[^\]\s]+\]", text) and any(lit.startswith(text + " ") for lit in literals):
        return True
    # A line logged as a topic and "%s" carries a text made elsewhere (a run's closing lines, say):
    # what follows the topic must then be a program text of its own.
    topic = re.match(r"(\[[^\]\s]+\]) (.+)", text)
    if topic and topic.group(1) + " %s" in literals and is_program_text(topic.group(2), literals, formats):
        return True
    return any(fills(text, parts, literals) for parts in formats)


def timestamp_format(literals):
    """The program's time stamp of a log line: its format and the message that follows it."""
    for lit in literals:
        if lit.startswith("[%04d-%02d-%02d %02d:%02d:%02d]"):
            return tokens(lit)
    raise AssertionError("no log time stamp format in src/")


def split_log_line(line, stamp):
    """(time stamp, message) when the line starts with a time stamp the program writes."""
    pattern = "".join(re.escape(v) if k == "lit" else _number_pattern(v) for k, v in stamp)
    m = re.match(pattern, line)
    return (m.group(), line[m.end():]) if m else (None, line)


# --- the guide -----------------------------------------------------------------------------------

def guide_parts(markdown):
    """Quotes 「…」, lines of ```log blocks, other code and the prose left around them, with line numbers."""
    quotes, log_lines, code, prose = [], [], [], []
    fence = None
    # Comments do not render; a newline per removed one keeps the line numbers.
    markdown = re.sub(r"<!--.*?-->", lambda m: "\n" * m.group().count("\n"), markdown, flags=re.S)
    for number, line in enumerate(markdown.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fence = line.lstrip()[3:].strip() if fence is None else None
            continue
        if fence == "log":
            if line.strip():
                log_lines.append((number, line.strip()))
            continue
        if fence is not None:
            code.append((number, line))
            continue
        code += [(number, span) for span in re.findall(r"`([^`]+)`", line)]
        quotes += [(number, q) for q in re.findall(r"「([^」]+)」", line)]
        text = re.sub(r"「[^」]*」|`[^`]*`", "", line)
        prose.append((number, re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)))  # a link's text, not a topic
    assert fence is None, "a code block of the guide is not closed"
    return quotes, log_lines, code, prose


@pytest.fixture(scope="module")
def program():
    literals = program_literals()
    return literals, usable_formats(literals)


@pytest.fixture(scope="module")
def guide():
    return guide_parts(GUIDE.read_text(encoding="utf-8"))


def test_every_quoted_text_is_the_programs_own(program, guide):
    literals, formats = program
    quotes = guide[0]
    assert quotes, "the guide quotes no program text"
    wrong = [f"line {n}: 「{q}」" for n, q in quotes if not is_program_text(q, literals, formats)]
    assert not wrong, "texts the program does not show:\n" + "\n".join(wrong)


def test_every_log_example_is_a_line_tavix_writes(program, guide):
    literals, formats = program
    log_lines = guide[1]
    stamp = timestamp_format(literals)
    assert log_lines, "the guide shows no log lines"
    wrong = []
    for n, line in log_lines:
        prefix, message = split_log_line(line, stamp)
        if prefix is None or not is_program_text(message, literals, formats):
            wrong.append(f"line {n}: {line}")
    assert not wrong, "log lines Tavix does not write:\n" + "\n".join(wrong)


def test_program_texts_appear_only_in_checked_quotes(guide):
    markdown = GUIDE.read_text(encoding="utf-8")
    _, _, code, prose = guide

    def looks_like_program_text(text):
        return re.search(r"\b[1-5]\d\d [A-Z]", text) or re.search(r"\[[^\]]*[\u4e00-\u9fff][^\]]*\]", text)

    loose = [f"line {n}: {text}" for n, text in code if CJK.search(text) or looks_like_program_text(text)]
    loose += [f"line {n}: {text}" for n, text in prose if looks_like_program_text(text)]
    loose += [f"line {n}: “…”" for n, line in enumerate(markdown.split("\n"), 1) if "“" in line or "”" in line]
    assert not loose, "program texts outside 「…」 and ```log blocks, where nothing checks them:\n" + "\n".join(loose)


def test_every_field_label_of_the_window_is_explained(guide):
    quotes = {q for _, q in guide[0]}
    labels = set()
    for path in (REPO / "src" / "app").rglob("*.cpp"):
        labels.update(t for t in cpp_literals(path.read_text(encoding="utf-8")) if t.endswith("："))
    assert labels, "no field labels found in src/app"
    assert not labels - quotes, f"labels of the window the guide does not explain: {sorted(labels - quotes)}"


def test_pictures_the_guide_shows_exist():
    markdown = GUIDE.read_text(encoding="utf-8")
    pictures = re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", markdown)
    assert pictures, "the guide shows no pictures"
    missing = [p for p in pictures if not (GUIDE.parent / p).is_file()]
    assert not missing, f"pictures the guide links but docs/ lacks: {missing}"


@pytest.mark.parametrize("text, ok", [
    ("服务端口：", True),
    ("服务端口", False),                                  # a label cut short
    ("● 运行中 · 端口 2121", True),
    ("● 运行中 · 端口 abc", False),                       # %d filled with a word
    ("[上传] 192.168.1.64 -> D:\\image\\a.jpg (182331 字节)", True),
    ("[上传] 192.168.1.64 -> D:\\image\\a.jpg (182331 bytes)", False),
    ("[清图] 自动清图已开启", True),
    ("[清图] 自动清图已打开", False),                     # invented Chinese in place of %s
    ("[清图] 磁盘剩余 51.8GB ≥ 阈值 10GB，无需清理", True),
    ("[清图] 磁盘剩余 51.83GB ≥ 阈值 10GB，无需清理", False),  # %.1f has one decimal
    ("[清图] 完成，共扫描 5003 个文件，删除 7 个", True),     # made by a function, logged as "%s"
    ("[清图] 完成，共扫描 5003 个文件，删除 7 张", False),
    ("[配置] 加密（FTPS）设为必须，下次启动服务时生效", True),  # a settings table row's line
    ("[配置] 加密（FTPS）设为强制，下次启动服务时生效", False),
    ("[登录失败]", True),
    ("[登录错误]", False),
    ("550 Can't create file.", True),
    ("550 Can not create file.", False),
])
def test_the_matcher_accepts_filled_formats_and_nothing_else(program, text, ok):
    literals, formats = program
    assert is_program_text(text, literals, formats) is ok


def test_literals_are_read_as_the_compiler_sees_them():
    src = r'''
    // "commented out"
    const wchar_t* a = L"one" L" two";   /* "also a comment" */
    char q = '"'; auto b = u8"三\x41\\";
    f(L"x", "y");
    '''
    assert cpp_literals(src) == ["one two", "三A\\", "x", "y"]
