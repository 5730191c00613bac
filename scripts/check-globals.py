#!/usr/bin/env python3
"""Lists the mutable objects of src/ that outlive a call: objects at
namespace scope and function-local `static`/`thread_local` ones that are not
const or constexpr. Each must be named in scripts/globals-allowed.txt with
the reason it is there, one line per object; the check fails on one that is
not (also a second object of a listed name in the same file), and on a listed
one that is gone (take it off the list).

State belongs to the subsystem that owns it and is reached through `App`;
the list is what has not moved there yet and should only shrink.

The reading is lexical: comments, strings (raw ones too) and preprocessor
lines are dropped, numbers are read whole (digit separators included), braces
are matched, and a statement at namespace scope counts as an object
when it declares a name without a parameter list (so `Foo foo(1);` there
would pass unseen; in a function, `static Foo foo(1);` is seen).
Usage: scripts/check-globals.py [repo root] [--list]. Exit 1 with one line
per fault; --list prints every object found.
"""
import os
import re
import sys

args = [a for a in sys.argv[1:] if not a.startswith("--")]
ROOT = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "src")
ALLOWED = os.path.join(ROOT, "scripts", "globals-allowed.txt")

NOT_OBJECTS = ("using", "typedef", "template", "class", "struct", "union", "enum", "namespace", "static_assert",
               "friend", "extern", "return", "public", "private", "protected", "case", "default", "goto", "break",
               "continue", "throw", "delete", "co_return")


ENCODING = ("L", "u", "U", "u8")
IDENT = re.compile(r"[A-Za-z_]\w*")
# A preprocessing number: digits, letters, dots, signed exponents and digit
# separators (1'000'000, 0x7fff'ffff, 1.5e-3).
PP_NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
# R"delim( ... )delim": the delimiter is at most 16 characters, none of them
# a space, a parenthesis or a backslash.
RAW_OPEN = re.compile(r'"([^ ()\\\t\v\f\n]{0,16})\(')


def clean(text):
    """The text without comments, string or character literals and
    preprocessor lines (newlines kept). Numbers are read whole, so the
    separator of 1'000'000 does not open a character literal."""
    out, i, n = [], 0, len(text)
    line_start = True  # only blanks since the last newline
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            out.append("\n" * text.count("\n", i, n if j < 0 else j))
            i = n if j < 0 else j + 2
            continue
        if c == "#" and line_start:
            while i < n:
                j = text.find("\n", i)
                if j < 0:
                    i = n
                    break
                if text[j - 1] == "\\":
                    out.append("\n")
                    i = j + 1
                    continue
                i = j
                break
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if c in " \t\r\f\v":
            out.append(c)
            i += 1
            continue
        line_start = False
        m = IDENT.match(text, i)
        if m:
            word, j = m.group(0), m.end()
            if word in ("R", "LR", "uR", "UR", "u8R") and j < n and text[j] == '"':
                raw = RAW_OPEN.match(text, j)
                if raw:
                    close = ")" + raw.group(1) + '"'
                    end = text.find(close, raw.end())
                    end = n if end < 0 else end + len(close)
                    out.append('""' + "\n" * text.count("\n", i, end))
                    i = end
                    continue
            if word in ENCODING and j < n and text[j] in "\"'":
                i = j  # the literal itself is read next
                continue
            out.append(word)
            i = j
            continue
        m = PP_NUMBER.match(text, i)
        if m:
            out.append(m.group(0))
            i = m.end()
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1 if j < n and text[j] == c else j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def object_name(stmt):
    """The name a statement defines as a mutable object, else None."""
    s = " ".join(stmt.split())
    if not s:
        return None
    words = re.findall(r"[A-Za-z_]\w*", s)
    if not words or words[0] in NOT_OBJECTS or "operator" in words:
        return None
    head = re.split(r"=|\{", s, 1)[0]
    # Template arguments say nothing of the object's own constness; of a
    # pointer only a `const` after its last `*` does (`const char* p` is a
    # pointer that can be changed).
    bare = head
    while True:
        stripped = re.sub(r"<[^<>]*>", "", bare)
        if stripped == bare:
            break
        bare = stripped
    if "constexpr" in bare.split():
        return None
    if "*" in bare:
        if re.search(r"\*\s*const\b[^*]*$", bare):
            return None
    elif re.search(r"(^|[\s(,])const\b", bare):
        return None
    if "(" in head:  # a function (or a function pointer, a direct initialisation)
        return None
    m = re.search(r"([A-Za-z_]\w*)\s*(\[[^\]]*\]\s*)*$", head.strip())
    if not m or m.group(1) in NOT_OBJECTS:
        return None
    # A type alone ("struct X;"), a bare expression or a label is not an object.
    before = head.strip()[:m.start(1)].strip()
    if not before or before.endswith(("::", ".", "->")):
        return None
    return m.group(1)


def scan(text):
    """[(name, kind)] of a source text; kind is "namespace" or "static"."""
    found = []
    stack = []  # "ns", "class", "code", "init"
    headers = []  # the statement text before each open brace
    stmt = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        top = stack[-1] if stack else "ns"
        if c == "{":
            header = "".join(stmt)
            headers.append(header)
            h = " ".join(header.split())
            if top in ("ns",) and re.search(r"(^|\s)(namespace(\s+[\w:]+)?|extern\s*\"\")\s*$", h):
                stack.append("ns")
                stmt = []
            elif re.search(r"(^|[\s;])(class|struct|union|enum)\b[^;(){}=]*$", h) and not h.endswith("="):
                stack.append("class")
                stmt = []
            elif top in ("ns", "class") and re.search(r"\)\s*(const|noexcept|override|final|mutable|->[^;{]*|\s)*$", h) \
                    and "=" not in h.split("(")[0]:
                stack.append("code")
                stmt = []
            elif top in ("ns", "code") and (h.endswith("=") or re.search(r"[\w>\]]\s*$", h)) and \
                    not re.search(r"\b(if|for|while|switch|do|else|try|catch)\b[^;]*$", h) and \
                    not re.search(r"\)\s*(mutable\s*)?(->[^;{]*)?$", h):
                stack.append("init")
                stmt.append("{")
            else:
                stack.append("code")
                if top == "init":
                    stmt.append("{")
                else:
                    stmt = []
            i += 1
            continue
        if c == "}":
            kind = stack.pop() if stack else "ns"
            header = headers.pop() if headers else ""
            if kind == "init":
                stmt.append("}")
            elif kind == "code" and (stack[-1] if stack else "ns") == "init":
                stmt.append("}")
            elif kind == "class":
                stmt = [header, "{}"]
            else:
                stmt = []
            i += 1
            continue
        if c == ";" and top in ("ns", "code", "class"):
            s = "".join(stmt)
            if top == "ns":
                name = object_name(s.replace("{}", " "))
                if name and not re.match(r"\s*(class|struct|union|enum)\b", s):
                    found.append((name, "namespace"))
            elif top == "code" and re.match(r"\s*(alignas\([^)]*\)\s*)?(static|thread_local)\b", s):
                # In a function, `static` always declares an object, also
                # one initialised with parentheses.
                decl = re.sub(r"^\s*(alignas\([^)]*\)\s*)?((static|thread_local)\s+)+", "", s)
                name = object_name(re.split(r"\(", decl, 1)[0] if "(" in re.split(r"=|\{", decl, 1)[0] else decl)
                if name:
                    found.append((name, "static"))
            stmt = []
            i += 1
            continue
        stmt.append(c)
        i += 1
    return found


def main():
    found = []
    read = 0
    for dirpath, _, files in os.walk(SRC):
        for fn in sorted(files):
            if not fn.endswith((".cpp", ".h", ".cc", ".hpp")):
                continue
            path = os.path.join(dirpath, fn)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = clean(f.read())
            read += 1
            rel = os.path.relpath(path, SRC)
            for name, kind in scan(text):
                found.append((rel, name, kind))
    if not read:
        print(f"check-globals: no source file under {SRC}", file=sys.stderr)
        return 1
    if "--list" in sys.argv:
        for rel, name, kind in sorted(found):
            print(f"{rel} {name}  ({kind})")
        return 0
    # One line per object: two objects of one name in one file are two lines.
    allowed = {}  # (file, name) -> [reason, ...]
    if os.path.exists(ALLOWED):
        with open(ALLOWED, encoding="utf-8") as f:
            for line in f:
                body, _, reason = line.partition("#")
                parts = body.split()
                if len(parts) == 2:
                    allowed.setdefault((parts[0], parts[1]), []).append(reason.strip())
                elif parts:
                    print(f"{os.path.relpath(ALLOWED, ROOT)}: cannot read the line: {line.rstrip()}")
                    return 1
    faults = []
    counts = {}  # (file, name) -> [kind, ...]
    for rel, name, kind in found:
        counts.setdefault((rel, name), []).append(kind)
    for (rel, name), kinds in sorted(counts.items()):
        listed = allowed.get((rel, name), [])
        if len(kinds) > len(listed):
            what = "namespace-scope" if kinds[0] == "namespace" else "static"
            many = f" ({len(kinds)} objects of that name, {len(listed)} listed)" if listed else ""
            faults.append(f"src/{rel}: {name} is a mutable {what} object{many}; give it to its subsystem's state "
                          "(reached through App), or list it with the reason in scripts/globals-allowed.txt")
        if any(not r for r in listed):
            faults.append(f"scripts/globals-allowed.txt: src/{rel} {name} has no reason")
    for key, listed in sorted(allowed.items()):
        extra = len(listed) - len(counts.get(key, []))
        if extra > 0:
            faults.append(f"scripts/globals-allowed.txt: src/{key[0]} {key[1]} is gone"
                          f"{f' ({extra} of its {len(listed)} lines)' if len(listed) > 1 else ''}; take it off the list")
    for line in sorted(set(faults)):
        print(line)
    if faults:
        print(f"check-globals: {len(set(faults))} fault(s)", file=sys.stderr)
        return 1
    print(f"check-globals: {len(found)} listed objects, nothing else")
    return 0


if __name__ == "__main__":
    sys.exit(main())
