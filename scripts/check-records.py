#!/usr/bin/env python3
"""Fails when a record the core writes and its TypeScript interface in
ui/src/lib/types.ts list different keys or the same keys in another order.

The C++ side is read from the writers under src/:
  * field tables, `constexpr auto kXFields = [](auto& r, auto&& field) {
    field("key", r.key); ... };`, used by `write_fields(o, v, kXFields)`;
  * hand-written writers taking `(JsonOut& o, const T& v)`, or a
    `const std::vector<T>&` they write as an array of objects: their literal
    keys in order (`.field("k", ...)`, `.key("k")`, a helper called with
    `(o, "k", ...)` or one that starts by writing `o.key("k")`), objects
    nested inline with their own key lists.
A key written only under a condition is still listed; the interface marks it
optional or nullable, which this check does not compare. Keys computed at run
time (a map's) are not seen.

A record pairs with the interface of the same name, or the one RENAMED gives
(an interface's member for a record sent inline in another);
NOT_ON_THE_WIRE names the records that are stored but never sent to a page.
Nested objects are compared where both sides spell them out: an inline object
in the writer against the interface's inline object or named interface there.
Usage: scripts/check-records.py [repo root]. Exit 1 with one line per fault.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "src")
TYPES = os.path.join(ROOT, "ui", "src", "lib", "types.ts")

# C++ record -> TypeScript interface, where the names differ.
RENAMED = {
    "Top": "MinuteTop",
    "DayRow": "ReportDay",
    "AppWeek": "ReportApp",
    "MarkedMinute": "Mark",
    "PowerSummary": "Snapshot.power",
    "DiskEntry": "DiskItem",
}

# Records written to the program's own files only.
NOT_ON_THE_WIRE = {
    "Saved": "the ball's stored position",
    "AppDay": "weekly.json",
    "Day": "weekly.json",
    "FileData": "weekly.json",
    "DiskToday": "disk-today.json",
    "NetToday": "net-today.json",
    "Track": "ports-idle.json",
}

TABLE = re.compile(r"constexpr auto (k\w+Fields) = \[\]\(auto& \w+, auto&& field\) \{(.*?)\n\};", re.S)
FIELD_IN_TABLE = re.compile(r'field\("(\w+)"')
WRITER = re.compile(
    r"^(?:static )?(?:void|std::string) \w+\((?:JsonOut& o, )?const (?:std::vector<)?(?:vm::)?(\w+)>?& \w+[^)]*\)\s*\{",
    re.M)
TOKEN = re.compile(
    r'\.field\("(\w+)"|\bo\.key\("(\w+)"\)|\.key\("(\w+)"\)|\bwrite_\w+\(o, "(\w+)"|(begin_object)\(|(end_object)\(|'
    r'(begin_array)\(|(end_array)\(|write_fields\(o, \w+, (k\w+Fields)\)|\b(\w+)\(o, ')
HELPER = re.compile(r"^(?:static )?void (\w+)\(JsonOut& o, [^)]*\)\s*\{", re.M)
HELPER_KEY = re.compile(r'\s*o\.key\("(\w+)"\)')
HELPER_TABLE = re.compile(r'\s*(k\w+Fields)\(\w+, ')


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def body_at(text, start):
    """The text of the brace block whose '{' is at text[start]."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[start + 1:i]
    return text[start + 1:]


def add(keys, path, key):
    lst = keys.setdefault(path, [])
    if key not in lst:
        lst.append(key)


def read_writer(body, tables, helpers):
    """{path: [keys]} of one writer; "" is the record itself."""
    keys = {}
    stack = []  # (kind, path)
    pending = None
    for m in TOKEN.finditer(body):
        field, okey, key, helper, bo, eo, ba, ea, table, call = m.groups()
        top = stack[-1] if stack else None
        if call:
            if call in helpers and top and top[0] == "object":
                got = helpers[call]
                for k in tables.get(got, []) if got.startswith("k") and got.endswith("Fields") else [got]:
                    add(keys, top[1], k)
            continue
        if table:
            if top is None:
                for k in tables.get(table, []):
                    add(keys, "", k)
            else:
                for k in tables.get(table, []):
                    add(keys, top[1], k)
            continue
        k = field or okey or key or helper
        if k:
            if top and top[0] == "object":
                add(keys, top[1], k)
            pending = k if (okey or key) else None
            continue
        if bo or ba:
            if top is None:
                path = ""
            elif top[0] == "array":
                path = top[1]
            else:
                path = (top[1] + "." if top[1] else "") + (pending or "?")
            stack.append(("object" if bo else "array", path))
            if bo:
                keys.setdefault(path, [])
            pending = None
            continue
        if (eo or ea) and stack:
            stack.pop()
            pending = None
    return keys


def cpp_records():
    tables, writers = {}, {}
    texts = []
    for dirpath, _, files in os.walk(SRC):
        for fn in sorted(files):
            if fn.endswith((".cpp", ".h")):
                with open(os.path.join(dirpath, fn), encoding="utf-8") as f:
                    texts.append((os.path.relpath(os.path.join(dirpath, fn), ROOT), strip_comments(f.read())))
    helpers = {}  # a writer that starts with its own key -> that key
    for _, text in texts:
        for m in TABLE.finditer(text):
            tables[m.group(1)] = FIELD_IN_TABLE.findall(m.group(2))
        for m in HELPER.finditer(text):
            body = body_at(text, m.end() - 1)
            first = HELPER_KEY.match(body) or HELPER_TABLE.match(body)
            if first:
                # a writer that starts with its own key, or that writes a field table's keys
                helpers[m.group(1)] = first.group(1)
    for rel, text in texts:
        for m in WRITER.finditer(text):
            name = m.group(1)
            keys = read_writer(body_at(text, m.end() - 1), tables, helpers)
            if keys.get(""):
                writers.setdefault(name, (rel, keys))
    return writers


def ts_interfaces():
    with open(TYPES, encoding="utf-8") as f:
        text = strip_comments(f.read())
    out = {}
    for m in re.finditer(r"export interface (\w+)(?: extends ([\w, ]+))? \{", text):
        out[m.group(1)] = (m.group(2), body_at(text, m.end() - 1))
    return out


def ts_members(body):
    """[(key, type text)] of an interface or inline object body."""
    members, i, n = [], 0, len(body)
    while i < n:
        m = re.compile(r"\s*(\w+)\??\s*:\s*").match(body, i)
        if not m:
            i += 1
            continue
        j, depth = m.end(), 0
        while j < n:
            c = body[j]
            if c in "{[(<":
                depth += 1
            elif c in "}])>":
                depth -= 1
            elif c in ";," and depth == 0:
                break
            j += 1
        members.append((m.group(1), body[m.end():j].strip()))
        i = j + 1
    return members


def ts_keys(name, ifaces):
    base, body = ifaces[name]
    keys = []
    for b in (base or "").split(","):
        if b.strip() in ifaces:
            keys += [k for k, _ in ts_keys(b.strip(), ifaces)]
    return [(k, t) for k, t in zip(keys, [None] * len(keys))] + ts_members(body)


def ts_object_at(type_text, ifaces):
    """The members of a member's type when it is an object: inline, or a named
    interface, optionally as an array or with `| null`."""
    t = re.sub(r"\|\s*null\b", "", type_text).strip()
    t = re.sub(r"^\((.*)\)$", r"\1", t).strip()
    t = re.sub(r"\[\]$", "", t).strip()
    t = re.sub(r"^\((.*)\)$", r"\1", t).strip()
    if t.startswith("{") and t.endswith("}"):
        return ts_members(t[1:-1])
    if t in ifaces:
        return ts_keys(t, ifaces)
    return None


def main():
    writers = cpp_records()
    ifaces = ts_interfaces()
    faults, compared, unpaired = [], [], []
    for name in sorted(writers):
        rel, keys = writers[name]
        if name in NOT_ON_THE_WIRE:
            continue
        ts = RENAMED.get(name, name)
        iface, _, member = ts.partition(".")
        if iface not in ifaces:
            unpaired.append(f"{name} ({rel})")
            continue
        top = ts_keys(iface, ifaces)
        if member:
            t = dict(top).get(member)
            top = ts_object_at(t, ifaces) if t else None
            if top is None:
                unpaired.append(f"{name} ({rel})")
                continue
        compared.append(name)
        want = {"": top}
        for path in sorted(keys, key=len):
            if path == "":
                continue
            parent, _, leaf = path.rpartition(".")
            members = want.get(parent)
            if members is None:
                continue
            t = dict((k, ty) for k, ty in members).get(leaf)
            obj = ts_object_at(t, ifaces) if t else None
            if obj is not None:
                want[path] = obj
        for path, cpp in sorted(keys.items()):
            if path not in want:
                continue
            tsk = [k for k, _ in want[path]]
            if cpp != tsk:
                where = ts + ("." + path if path else "")
                faults.append(f"{rel}: {name}{'.' + path if path else ''} writes {cpp}; types.ts {where} has {tsk}")
    for line in faults:
        print(line)
    if unpaired:
        print("check-records: not paired with an interface (skipped): " + ", ".join(unpaired))
    if faults:
        print(f"check-records: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    print(f"check-records: {len(compared)} records match types.ts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
