#!/usr/bin/env python3
"""Fails on a mutable variable at file scope in a marked folder of src/ that carries no mark.

Process state is whatever a thread may share: every mutable variable outside a function. The
house marks each where it is defined with a comment that opens "// Process state (" and names
what keeps it safe (README, House notes), so one grep lists it all. A constant, a function,
a type and a thread_local variable (no other thread sees it) need no mark. The reading is a
sketch of C++ that knows braces, comments, strings and statements, enough for this tree; what
it cannot tell from a function (a direct-initialised object, say) it leaves alone. Run by the
test command through tests/e2e/test_structure.py.
"""
import pathlib
import re
import sys

SRC = pathlib.Path(__file__).resolve().parents[1] / "src"
# The folders that follow the rule: every folder of src/; a new one joins once its state is marked.
MARKED = ("log", "cleanup", "guard", "app", "settings", "base", "ftp")
MARK = "// Process state ("
NEEDS_NO_MARK = re.compile(
    r"^(constexpr|const|static\s+const|static\s+constexpr|inline\s+constexpr|constinit|thread_local|static\s+thread_local"
    r"|using|typedef|template|static_assert|extern|friend|enum|struct|class|union|namespace)\b")

# What ends the head of a function: its parameter list and the qualifiers after it.
FUNCTION_END = r"\)\s*(const|noexcept|override|final|\s)*(->[^{;]*)?$"


def blank_out(text):
    """The text with comments, string and character literals and preprocessor lines blanked,
    every line break kept so that offsets still give line numbers."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n" or text[:i].rsplit("\n", 1)[-1].strip() == ""):
            j = i
            while True:  # a directive goes on past a line that ends in a backslash
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching_brace(code, at):
    depth = 0
    for j in range(at, len(code)):
        if code[j] == "{":
            depth += 1
        elif code[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return len(code) - 1


def file_scope_statements(code):
    """(start offset, text) of each statement outside functions and types, namespaces being
    transparent; a function or type body ends its statement without a semicolon."""
    found, start, i, n = [], None, 0, len(code)
    while i < n:
        c = code[i]
        if start is None:
            if c.isspace() or c in ";}":
                i += 1
                continue
            start = i
        if c == ";":
            found.append((start, code[start:i].strip()))
            start = None
        elif c == "{":
            head = code[start:i].strip()
            end = matching_brace(code, i)
            if re.match(r"^(inline\s+)?namespace\b", head):
                start, end = None, i  # its inside is file scope too; its "}" is passed over above
            elif re.match(r"^(template\s*<.*>\s*)?(struct|class|union|enum)\b", head) and "=" not in head:
                pass  # a type's body: its statement runs on to the semicolon after it
            elif re.search(FUNCTION_END, head) or re.search(r"\)\s*:", head):
                start = None  # a function's body
            i = end  # else an initialiser in braces, inside the statement
        i += 1
    return found


def is_variable(statement):
    text = " ".join(statement.split())
    if not text or NEEDS_NO_MARK.match(text):
        return False
    # A function's declaration: a parameter list at the end and no initialiser before it.
    return not (re.search(FUNCTION_END, text) and "=" not in text.split("(")[0])


def unmarked(path):
    """(line number, statement) of each variable at file scope in `path` with no mark above it:
    the comment lines and variables right above it, up to a blank line or other code, hold none."""
    text = path.read_text(encoding="utf-8")
    lines = text.split("\n")
    code = blank_out(text)
    variables = [(code.count("\n", 0, start), s) for start, s in file_scope_statements(code) if is_variable(s)]
    variable_lines = set()
    for first, statement in variables:
        variable_lines.update(range(first, first + statement.count("\n") + 1))
    found = []
    for first, statement in variables:
        row, marked = first, False
        while row >= 0 and not marked:
            line = lines[row].strip()
            marked = line.startswith(MARK)
            if not (line.startswith("//") or row in variable_lines):
                break
            row -= 1
        if not marked:
            found.append((first + 1, " ".join(statement.split())))
    return found


def problems(src, folders=MARKED):
    found = []
    for folder in folders:
        for path in sorted(pathlib.Path(src, folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for line, statement in unmarked(path):
                found.append(f"{path.relative_to(src).as_posix()}:{line}: no process state mark: {statement}")
    return found


if __name__ == "__main__":
    listed = problems(SRC, sys.argv[1:] or MARKED)
    for problem in listed:
        print(problem)
    sys.exit(1 if listed else 0)
