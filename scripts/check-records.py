#!/usr/bin/env python3
"""Fails when what the core writes and what the page reads in
ui/src/lib/types.ts disagree, or when this check cannot tell.

The C++ side is read from src/: the structs' members with their types, the
field tables (`field("key", r.member)` lists, named `kXFields` or passed
inline to `write_fields_array`) and every function that writes JSON through
a JsonOut (`.field`, `.key`, `.value`, `.null`, objects and arrays, helpers
taking the JsonOut, `write_json`). Each record writer gives a shape: keys in
order, whether a key is written only under a condition, and each value's
kind (number, text, bool, array, map by text, object, or null).

Compared with types.ts:
  * every record the core writes for a page pairs with the interface of the
    same name (or the one RENAMED gives), and so do the replies and events
    written without a record of their own (WRITTEN_BY);
  * keys and their order; a key written only under a condition is optional
    (`key?:`) and an optional key is one written only under a condition; a
    value that may be null is `| null`, and only such a value, or a float,
    may be; types agree, nested objects and arrays of them included;
  * every interface is reached by some record, unless PAGE_ONLY says why;
  * the event types the page listens with (`listen<T>('event')`) are the
    ones EVENTS names;
  * the argument keys of ui/src/lib/api.ts are the ones each command's row
    decodes (ArgDecoder keys in the `*_commands()` tables and
    app/commands/dispatch.cpp).
A value whose type cannot be read is a fault, not a pass.
Usage: scripts/check-records.py [repo root]. Exit 1 with one line per fault.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "src")
UI = os.path.join(ROOT, "ui", "src")
TYPES = os.path.join(UI, "lib", "types.ts")
API = os.path.join(UI, "lib", "api.ts")

# C++ record -> TypeScript interface, where the names differ.
RENAMED = {
    "Top": "MinuteTop",
    "DayRow": "ReportDay",
    "AppWeek": "ReportApp",
    "MarkedMinute": "Mark",
    "DiskEntry": "DiskItem",
    "PowerSummary": None,
    "PortUser": "PortHit",
    "ConnRow": "NetConn",
    "VolumeInfo": "Volume",
}

# Interfaces of replies and events written without a record of their own:
# interface -> the function that writes them.
WRITTEN_BY = {
    "StateReply": "cmd_get_state",
    "DiskInfo": "disk_info",
    "PortsUnchanged": "PortReplyMemory::answer",
    "DiskItemEvent": "disk_item_json",
}

# Written as a sorted map: the same keys in ascending byte order.
SORTED = {"DiskItemEvent"}

# Records written to the program's own files only.
NOT_ON_THE_WIRE = {
    "Saved": "the ball's stored position",
    "AppDay": "weekly.json",
    "Day": "weekly.json",
    "FileData": "weekly.json",
    "DiskToday": "disk-today.json",
    "NetToday": "net-today.json",
    "Track": "ports-idle.json",
    "PidBytes": "net-today.json",
}

# Interfaces no core writer produces.
PAGE_ONLY = {
    "IoPoint": "a chart point the page makes from samples",
    "GotoTarget": "the page's own navigation target, passed through the core as it came",
}

# Events the page listens to -> the type their payload has.
EVENTS = {
    "snapshot": "Snapshot",
    "minute": "Point",
    "alerts": "AlertEvent[]",
    "settings": "Settings",
    "ball": "BallState",
    "junk-item": "JunkItem",
    "disk-item": "DiskItemEvent",
    "goto": "GotoTarget",
    "ball-dock": "boolean",
    "ball-hover": "boolean",
    "accel": "boolean",
    "panel-shown": "null",
}

# Events one page sends another, which the core neither sends nor reads.
PAGE_EVENTS = {"ball-accel"}

NUM_INT = re.compile(r"^(?:std::)?(?:u?int(?:8|16|32|64)_t|size_t|int|unsigned|long|short|pid_t|uid_t|time_t|dev_t)$")
NUM_FLOAT = {"float", "double"}
STR = {"std::string", "std::string_view", "const char*", "string", "string_view"}


class Fault(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def block_end(text, start, open_c="{", close_c="}"):
    """Index of the bracket closing the one at text[start]."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "'":
            # a character literal, not a digit separator
            if i + 2 < len(text) and (text[i + 2] == "'" or text[i + 1] == "\\"):
                i = text.index("'", i + 2 if text[i + 1] != "\\" else i + 3)
        elif c == open_c:
            depth += 1
        elif c == close_c:
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return len(text)


def split_top(text, sep=","):
    parts, depth, cur = [], 0, ""
    for c in text:
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        if c == sep and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += c
    if cur.strip():
        parts.append(cur)
    return [p.strip() for p in parts]


# ---------------------------------------------------------------- C++ side


def norm_type(t):
    t = re.sub(r"\b(?:const|constexpr|static|inline|mutable|struct)\b", "", t)
    t = t.replace("vm::", "").replace("&", "").strip()
    t = re.sub(r"\s+", " ", t)
    t = re.sub(r"\s*([<>,*])\s*", r"\1", t)
    return t


def template_args(t, name):
    m = re.match(r"^(?:std::)?" + name + r"<(.*)>$", t)
    return split_top(m.group(1)) if m else None


class Cpp:
    def __init__(self, root):
        self.texts = []
        for dirpath, _, files in os.walk(os.path.join(root, "src")):
            for fn in sorted(files):
                if fn.endswith((".cpp", ".h")):
                    path = os.path.join(dirpath, fn)
                    with open(path, encoding="utf-8") as f:
                        self.texts.append((os.path.relpath(path, root), strip_comments(f.read())))
        self.structs = {}  # name -> {member: type}
        self.enums = set()
        self.aliases = {}
        self.tables = {}  # kXFields -> body text
        self.funcs = {}  # name -> [(rel, params, body, ret)]
        self.returns = {}
        self.cache = {}
        # headers first: a struct of the same name local to a .cpp gives way
        for rel, text in sorted(self.texts, key=lambda rt: not rt[0].endswith(".h")):
            self.read_structs(text)
        for rel, text in self.texts:
            for m in re.finditer(r"\benum (?:class )?(\w+)", text):
                self.enums.add(m.group(1))
            for m in re.finditer(r"\busing (\w+) = ([^;]+);", text):
                self.aliases[m.group(1)] = norm_type(m.group(2))
            for m in re.finditer(r"constexpr auto (k\w+Fields) = \[\]\(([^)]*)\) \{", text):
                self.tables[m.group(1)] = (m.group(2), text[m.end():block_end(text, m.end() - 1)])
            self.read_funcs(rel, text)

    def read_structs(self, text):
        for m in re.finditer(r"^\s*struct (\w+)(?: final)?(?: : [\w:, ]+)? \{", text, re.M):
            body = text[m.end():block_end(text, m.end() - 1)]
            members = {}
            for stmt in split_top(body, ";"):
                stmt = re.sub(r"\[\[\w+\]\]", "", stmt).strip()
                if not stmt or re.match(r"(?:struct|enum|using|static|friend|template|public|private)\b", stmt):
                    continue
                decl = re.split(r"\s*(?:=|\{)", stmt, maxsplit=1)[0]
                if "(" in decl:
                    continue
                stmt = re.sub(r"\{[^{}]*\}", "", stmt)
                dm = re.match(r"^(.+?)\s*\b(\w+(?:\s*=\s*[^,]+)?(?:\s*,\s*\w+(?:\s*=\s*[^,]+)?)*)$", stmt, re.S)
                if dm:
                    for n in split_top(dm.group(2)):
                        members[re.match(r"\w+", n).group(0)] = norm_type(dm.group(1))
            self.structs.setdefault(m.group(1), members)

    def read_funcs(self, rel, text):
        for m in re.finditer(r"^(?:static |inline )?([\w:<>, *&]+?)[ &*]+((?:\w+::)?\w+)\(([^;{}]*?)\)\s*(?:const\s*)?\{",
                             text, re.M):
            ret, name, params = m.group(1), m.group(2), m.group(3)
            if ret in ("return", "else", "if", "for", "while", "switch", "namespace"):
                continue
            body = text[m.end():block_end(text, m.end() - 1)]
            self.funcs.setdefault(name, []).append((rel, params, body, norm_type(ret)))
            short = name.split("::")[-1]
            self.returns.setdefault(short, norm_type(ret))
        for m in re.finditer(r"^(?:static |inline )?([\w:<>, *&]+?)[ &*]+(\w+)\([^;{}]*\)(?: const)?;", text, re.M):
            self.returns.setdefault(m.group(2), norm_type(m.group(1)))

    # --- types

    def shape_of_type(self, t):
        t = norm_type(t)
        t = self.aliases.get(t, t)
        if t == "bool":
            return ("bool",)
        if NUM_INT.match(t):
            return ("num", False)
        if t in NUM_FLOAT:
            return ("num", True)
        if t in STR or t == "char*":
            return ("str",)
        for name in ("optional",):
            a = template_args(t, name)
            if a:
                return ("null", self.shape_of_type(a[0]))
        for name in ("vector", "deque", "array", "span"):
            a = template_args(t, name)
            if a:
                return ("arr", self.shape_of_type(a[0]))
        a = template_args(t, "map") or template_args(t, "unordered_map")
        if a and norm_type(a[0]) in STR:
            return ("map", self.shape_of_type(a[1]))
        if t.endswith("*") and t[:-1] in self.structs:
            return self.shape_of_type(t[:-1])
        a = template_args(t, "shared_ptr") or template_args(t, "unique_ptr")
        if a:
            return self.shape_of_type(a[0])
        if t in self.structs:
            return ("rec", t)
        return ("unknown", t)

    def member_type(self, t, member):
        t = norm_type(t)
        t = self.aliases.get(t, t)
        for name in ("optional", "shared_ptr", "unique_ptr"):
            a = template_args(t, name)
            if a:
                t = norm_type(a[0])
        t = t.rstrip("*")
        s = self.structs.get(t)
        if s is None or member not in s:
            return None
        return s[member]

    def elem_type(self, t):
        t = norm_type(t)
        for name in ("vector", "deque", "array", "span", "set"):
            a = template_args(t, name)
            if a:
                return norm_type(a[0])
        return None

    def expr_type(self, expr, syms):
        """The C++ type text of an expression, or None."""
        e = expr.strip()
        while e.startswith("(") and block_end(e, 0, "(", ")") == len(e) - 1:
            e = e[1:-1].strip()
        if e in ("true", "false") or re.match(r"^!|.*(?:==|!=|<=|>=|&&|\|\|)", e):
            return "bool"
        if re.match(r'^"', e):
            return "const char*"
        if re.match(r"^[\d.]+[uUlLfF]*$", e):
            return "double" if "." in e else "int"
        m = re.match(r"^static_cast<(.+?)>\(", e)
        if m:
            return norm_type(m.group(1))
        m = re.match(r"^([\w:]+)\{.*\}$", e)
        if m:
            return norm_type(m.group(1))
        # arithmetic: the type of its first operand
        for op in ("+", "-", "*", "/"):
            parts = re.split(r"\s[" + re.escape(op) + r"]\s", e)
            if len(parts) > 1:
                return self.expr_type(parts[0], syms)
        deref = False
        while e.startswith("*"):
            e, deref = e[1:].strip(), True
        m = re.match(r"^(\w+)\((.*)\)$", e, re.S)
        if m and block_end(e, len(m.group(1)), "(", ")") == len(e) - 1:
            t = self.returns.get(m.group(1))
            return self.unwrap(t) if (t and deref) else t
        parts = re.split(r"\.|->", e)
        if not all(re.match(r"^\w+(?:\(\))?$", p) for p in parts):
            return None
        t = syms.get(parts[0])
        for p in parts[1:]:
            if t is None:
                return None
            if p.endswith("()"):
                return "size_t" if p in ("size()", "count()") else None
            t = self.member_type(t, p)
        if t and deref:
            t = self.unwrap(t)
        return t

    def unwrap(self, t):
        for name in ("optional", "shared_ptr", "unique_ptr"):
            a = template_args(norm_type(t), name)
            if a:
                return norm_type(a[0])
        return t.rstrip("*")

    def symbols(self, params, body):
        syms = Syms()
        for p in split_top(params):
            p = re.sub(r"\s*=.*$", "", p)
            m = re.match(r"^(.+?)[\s&*]+(\w+)$", p.strip())
            if m:
                syms[m.group(2)] = norm_type(m.group(1))
        for m in re.finditer(r"\bfor \((?:const )?auto\s*&?\s*\[([\w, ]+)\] : ([^)]*)\)", body):
            et = self.elem_type(self.expr_type(m.group(2), syms) or "")
            a = et and (template_args(et, "pair") or template_args(et, "tuple"))
            for n, t in zip(re.split(r"\s*,\s*", m.group(1).strip()), a or []):
                syms.declare(n, norm_type(t), m.start())
        for m in re.finditer(r"\bfor \((?:const )?([\w:<>, ]+?)\s*&?\s*(\w+) : ([^)]*)\)", body):
            t = norm_type(m.group(1))
            if t == "auto":
                ct = self.expr_type(m.group(3), syms)
                t = self.elem_type(ct) if ct else None
            if t:
                syms.declare(m.group(2), t, m.start())
        for m in re.finditer(r"(?:^|(?<=[;{}]))\s*(?:const )?([\w:]+(?:<[^;=(){}]*>)?)(?:\s+|\s*[&*]\s*)(\w+(?:\s*,\s*\w+)*)\s*(=\s*[^;]*|;|\{)",
                             body):
            t, names, rest = norm_type(m.group(1)), m.group(2), m.group(3)
            if t in ("return", "else", "delete", "throw", "co_return", "goto", "using"):
                continue
            if t == "auto":
                if rest.startswith("="):
                    t = self.expr_type(rest[1:], syms)
                if not t:
                    continue
            for n in re.split(r"\s*,\s*", names):
                syms.declare(n, t, m.start())
        return syms

    # --- writers

    def table_shape(self, table, rtype, where):
        if table not in self.tables:
            raise Fault(f"{where}: field table {table} not found")
        param, body = self.tables[table]
        return self.fields_shape(param, body, rtype, where)

    def fields_shape(self, param, body, rtype, where):
        pm = re.match(r"^(.+?)[\s&]+(\w+)\s*,", param)
        if not pm:
            raise Fault(f"{where}: cannot read the field list's record parameter ({param})")
        ptype = norm_type(pm.group(1))
        if ptype != "auto" and rtype is None:
            rtype = ptype
        if rtype is None:
            raise Fault(f"{where}: cannot tell which record the field list writes")
        syms = {pm.group(2): rtype}
        members = []
        for m in re.finditer(r'\bfield\("(\w+)",\s*|\b(k\w+Fields)\((\w+),', body):
            if m.group(2):
                inner = self.table_shape(m.group(2), self.expr_type(m.group(3), syms), where)
                members += inner[1]
                continue
            end = block_end(body, m.start() + len("field"), "(", ")")
            expr = body[m.end():end]
            t = self.expr_type(expr, syms)
            members.append((m.group(1), self.shape_of_type(t) if t else ("unknown", expr), False))
        return ("obj", members)

    def func(self, name):
        got = self.funcs.get(name)
        if not got:
            got = [f for n, fs in self.funcs.items() if n.endswith("::" + name) for f in fs]
        return got

    def body_shape(self, rel, params, body, bind=None):
        """What a writer's body writes: [values] at its top level and the
        keys it adds to an object it did not open."""
        syms = self.symbols(params, body)
        bind = bind or {}
        conds = cond_regions(body)
        top_values, fragment = [], []
        stack = []  # frames: [kind, members|elems, pending, start]

        def emit(shape):
            if not stack:
                if fragment and fragment[-1][1] is None:
                    fragment[-1] = (fragment[-1][0], shape, fragment[-1][2])
                else:
                    top_values.append(shape)
                return
            f = stack[-1]
            if f[0] == "arr":
                f[1].append(shape)
            elif f[2] is not None:
                key, opt = f[2]
                for i, (k, s, o) in enumerate(f[1]):
                    if k == key:
                        f[1][i] = (k, merge(s, shape), o)
                        break
                else:
                    f[1].append((key, shape, opt))

        def add_key(key, pos):
            if stack and stack[-1][0] == "obj":
                opt = any(a > stack[-1][3] and a <= pos < b for a, b in conds)
                stack[-1][2] = (key, opt)
            elif not stack:
                opt = any(a <= pos < b for a, b in conds)
                fragment.append((key, None, opt))
                return "fragment"
            return None

        def value_after_key(key, pos, shape):
            if add_key(key, pos) == "fragment":
                fragment[-1] = (key, shape, fragment[-1][2])
            else:
                emit(shape)

        def typed(expr):
            syms.pos = m.start()
            t = self.expr_type(expr, syms)
            return self.shape_of_type(t) if t else ("unknown", expr.strip())

        token = re.compile(
            r'\.field\(("\w+"|\w+),\s*|\.key\(("\w+"|\w+)\)|\.(begin_object|end_object|begin_array|end_array|null)\(\)'
            r'|\.(value|raw)\(|\bwrite_fields\(\w+,\s*([^,]+),\s*(k\w+Fields)\)|\b(k\w+Fields)\((\w+),'
            r'|\bwrite_fields_array\(([^,]+),\s*|\b(write_json|write_field_value|to_json|to_ascii_json)\((?:\w+,\s*)?'
            r'|\b(\w+)\((\w+)(?=[,)])')
        pos = 0
        while True:
            m = token.search(body, pos)
            if not m:
                break
            pos = m.end()
            (fkey, kkey, op, val, wf_expr, wf_table, tab, tab_arg, wfa_expr, wj, call, call_o) = m.groups()
            if fkey or kkey:
                k = fkey or kkey
                k = k.strip('"') if k.startswith('"') else bind.get(k)
                if k is None:
                    raise Fault(f"{rel}: a key computed at run time ({fkey or kkey}) in a record writer")
                if fkey:
                    end = block_end(body, m.start() + len(".field"), "(", ")")
                    value_after_key(k, m.start(), typed(body[m.end():end]))
                    pos = end + 1
                else:
                    add_key(k, m.start())
            elif op in ("begin_object", "begin_array"):
                stack.append(["obj" if op == "begin_object" else "arr", [], None, m.start()])
            elif op in ("end_object", "end_array"):
                if not stack:
                    raise Fault(f"{rel}: closes more than it opens")
                f = stack.pop()
                if f[0] == "obj":
                    emit(("obj", f[1]))
                elif len(f[1]) > 1 and any(e != f[1][0] for e in f[1]):
                    emit(("tuple", f[1]))
                else:
                    emit(("arr", merge_all(f[1])))
            elif op == "null":
                emit(("nullv",))
            elif val:
                end = block_end(body, m.end() - 1, "(", ")")
                emit(typed(body[m.end():end]) if val == "value" else ("unknown", "raw JSON"))
                pos = end + 1
            elif wf_table:
                emit(self.table_shape(wf_table, self.expr_type(wf_expr, syms), rel))
            elif tab:
                shape = self.table_shape(tab, self.expr_type(tab_arg, syms), rel)
                for k, s, o in shape[1]:
                    if stack and stack[-1][0] == "obj":
                        stack[-1][1].append((k, s, o))
                    else:
                        fragment.append((k, s, o))
                pos = block_end(body, m.start() + len(tab), "(", ")") + 1
            elif wfa_expr:
                et = self.elem_type(self.expr_type(wfa_expr, syms) or "")
                rest = body[m.end():]
                tm = re.match(r"(k\w+Fields)\)", rest)
                if tm:
                    emit(("arr", self.table_shape(tm.group(1), et, rel)))
                else:
                    lm = re.match(r"\[\]\(([^)]*)\) \{", rest)
                    if not lm:
                        raise Fault(f"{rel}: cannot read the fields given to write_fields_array")
                    start = m.end() + lm.end() - 1
                    emit(("arr", self.fields_shape(lm.group(1), body[start + 1:block_end(body, start)], et, rel)))
                pos = block_end(body, m.start() + len("write_fields_array"), "(", ")") + 1
            elif wj:
                end = block_end(body, body.index("(", m.start()), "(", ")")
                emit(typed(body[m.end():end]))
                pos = end + 1
            elif call and call_o in syms and syms[call_o] == "JsonOut" and call not in ("field", "key", "value"):
                end = block_end(body, m.start() + len(call), "(", ")")
                args = split_top(body[m.start() + len(call) + 1:end])
                shape = self.helper_shape(call, args, syms, rel)
                for k, s, o in shape[1]:
                    opt = o or any(a > (stack[-1][3] if stack else -1) and a <= m.start() < b for a, b in conds)
                    if stack and stack[-1][0] == "obj":
                        stack[-1][1].append((k, s, opt))
                    else:
                        fragment.append((k, s, opt))
                for v in shape[0]:
                    emit(v)
                pos = end + 1
        return top_values, fragment

    def helper_shape(self, name, args, syms, rel):
        defs = [f for f in self.func(name) if re.match(r"\s*JsonOut&", f[1])]
        if not defs:
            raise Fault(f"{rel}: cannot read the writer {name}")
        hrel, params, body, _ = defs[0]
        plist = split_top(params)
        bind = {}
        for p, a in zip(plist, args):
            pm = re.match(r"^(.+?)[\s&*]+(\w+)$", p)
            if pm and a.startswith('"'):
                bind[pm.group(2)] = a.strip('"')
        key = (name, tuple(sorted(bind.items())))
        if key not in self.cache:
            self.cache[key] = None
            values, frag = self.body_shape(hrel, params, body, bind)
            self.cache[key] = (values, frag)
        got = self.cache[key]
        return got if got else ([], [])

    def records(self):
        """{record: (rel, shape)} from the functions that write one record
        (`write_json(JsonOut&, const T&)`, or a reply of a record or a list
        of them), and {function: (rel, shape)} of the ones named in WRITTEN_BY."""
        recs, faults = {}, []
        for name, defs in self.funcs.items():
            for rel, params, body, ret in defs:
                plist = split_top(params)
                rec = None
                for p in plist:
                    pm = re.match(r"^const (?:vm::)?([\w:<>]+)& \w+$", p.strip())
                    if pm:
                        t = norm_type(pm.group(1))
                        et = self.elem_type(t)
                        if t in self.structs or (et in self.structs):
                            rec = (t, et)
                            break
                if rec is None:
                    continue
                if not (re.match(r"\s*JsonOut&", params) and len(plist) == 2) and not (ret == "std::string" and len(plist) == 1):
                    continue
                if "JsonOut" not in params + body and "write_fields_array" not in body:
                    continue
                try:
                    values, _ = self.body_shape(rel, params, body)
                except Fault as e:
                    faults.append(str(e))
                    continue
                if len(values) != 1:
                    continue
                shape = values[0]
                t, et = rec
                if et and shape[0] == "arr" and shape[1] and shape[1][0] != "rec":
                    recs.setdefault(et, (rel, shape[1]))
                elif not et and shape[0] != "rec" and not (shape[0] == "unknown"):
                    recs.setdefault(t, (rel, shape))
        return recs, faults

    def written_by(self, name):
        defs = self.func(name)
        if not defs:
            raise Fault(f"the writer {name} is not found")
        rel, params, body, _ = defs[0]
        values, frag = self.body_shape(rel, params, body)
        objs = [v for v in values if v[0] == "obj"]
        if len(objs) != 1:
            raise Fault(f"{rel}: {name} writes no single object this check can read")
        return rel, objs[0]


class Syms:
    """Names with the types they are declared with; a name declared again
    (a loop variable of the next loop) takes the latest declaration before
    `pos`."""

    def __init__(self):
        self.decl, self.pos = {}, None

    def declare(self, name, t, at):
        self.decl.setdefault(name, []).append((at, t))

    def __setitem__(self, name, t):
        self.declare(name, t, -1)

    def get(self, name, default=None):
        got = self.decl.get(name)
        if not got:
            return default
        fit = sorted((at, t) for at, t in got if self.pos is None or at <= self.pos)
        return fit[-1][1] if fit else got[0][1]

    def __contains__(self, name):
        return name in self.decl

    def __getitem__(self, name):
        return self.get(name)


def cond_regions(body):
    """[start, end) of the statements run only under an if or an else."""
    out = []
    for m in re.finditer(r"\b(if|else)\b\s*", body):
        i = m.end()
        if m.group(1) == "if":
            if i >= len(body) or body[i] != "(":
                continue
            i = block_end(body, i, "(", ")") + 1
            while i < len(body) and body[i].isspace():
                i += 1
        if i < len(body) and body[i] == "{":
            out.append((m.start(), block_end(body, i)))
        else:
            j = i
            depth = 0
            while j < len(body):
                c = body[j]
                if c in "({":
                    depth += 1
                elif c in ")}":
                    depth -= 1
                elif c == ";" and depth == 0:
                    break
                j += 1
            out.append((m.start(), j))
    return out


def merge(a, b):
    if a == b:
        return a
    if b == ("nullv",):
        return a if a[0] == "null" else ("null", a)
    if a == ("nullv",):
        return ("null", b)
    if a[0] == "null":
        return ("null", merge(a[1], b))
    return a


def merge_all(elems):
    if not elems:
        return ("unknown", "an array with no element written")
    out = elems[0]
    for e in elems[1:]:
        out = merge(out, e)
    return out


# ---------------------------------------------------------- TypeScript side


def ts_parse_type(t):
    t = t.strip()
    parts = split_top(t, "|")
    if len(parts) > 1:
        return ("union", [ts_parse_type(p) for p in parts])
    if t.startswith("(") and block_end(t, 0, "(", ")") == len(t) - 1:
        return ts_parse_type(t[1:-1])
    if t.endswith("[]"):
        return ("arr", ts_parse_type(t[:-2]))
    if t.startswith("[") and t.endswith("]"):
        return ("tuple", [ts_parse_type(p) for p in split_top(t[1:-1])])
    if t.startswith("{") and t.endswith("}"):
        return ("obj", ts_members(t[1:-1]))
    m = re.match(r"^Record<string,\s*(.*)>$", t, re.S)
    if m:
        return ("map", ts_parse_type(m.group(1)))
    if t in ("number",):
        return ("num",)
    if t == "string":
        return ("str",)
    if t == "boolean":
        return ("bool",)
    if t == "null":
        return ("nullv",)
    if t in ("true", "false"):
        return ("bool",)
    if re.match(r"^'[^']*'$", t):
        return ("strlit",)
    if re.match(r"^\w+$", t):
        return ("name", t)
    return ("unknown", t)


def ts_members(body):
    """[(key, type, optional)] of an interface or inline object body."""
    members = []
    for part in split_top(body.replace("\n", " "), ";"):
        for p in split_top(part, ","):
            m = re.match(r"^(\w+)(\??)\s*:\s*(.*)$", p.strip(), re.S)
            if m:
                members.append((m.group(1), ts_parse_type(m.group(3)), bool(m.group(2))))
    return members


class Ts:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            text = strip_comments(f.read())
        self.ifaces, self.aliases = {}, {}
        for m in re.finditer(r"export interface (\w+)(?: extends ([\w, ]+))? \{", text):
            bases = [b.strip() for b in (m.group(2) or "").split(",") if b.strip()]
            self.ifaces[m.group(1)] = (bases, ts_members(text[m.end():block_end(text, m.end() - 1)]))
        for m in re.finditer(r"export type (\w+) =\s*([^;]+);", text):
            self.aliases[m.group(1)] = ts_parse_type(m.group(2))

    def members(self, name):
        bases, own = self.ifaces[name]
        out = []
        for b in bases:
            if b in self.ifaces:
                out += self.members(b)
        return out + own

    def resolve(self, t, reached):
        while t[0] == "name":
            if t[1] in self.ifaces:
                reached.add(t[1])
                for b in self.ifaces[t[1]][0]:
                    reached.add(b)
                return ("obj", self.members(t[1]), t[1])
            if t[1] in self.aliases:
                t = self.aliases[t[1]]
            else:
                return ("unknown", t[1])
        return t


# ---------------------------------------------------------------- compare


def describe(s):
    k = s[0]
    if k == "num":
        return "number"
    if k == "rec":
        return s[1]
    if k == "arr":
        return describe(s[1]) + "[]"
    if k == "null":
        return describe(s[1]) + " | null"
    if k == "nullv":
        return "null"
    if k == "unknown":
        return f"unreadable ({s[1]})"
    return {"str": "string", "bool": "boolean", "obj": "object", "map": "map", "strlit": "string"}.get(k, k)


class Compare:
    def __init__(self, cpp, recs, ts):
        self.cpp, self.recs, self.ts = cpp, recs, ts
        self.faults, self.reached, self.seen = [], set(), set()

    def fault(self, where, text):
        self.faults.append(f"{where}: {text}")

    def record_shape(self, name, where):
        if name in self.recs:
            return self.recs[name][1]
        self.fault(where, f"the record {name} has no writer this check can read")
        return None

    def check(self, c, t, where, sorted_keys=False):
        while t[0] == "name" and t[1] in self.ts.aliases:
            t = self.ts.aliases[t[1]]
        nullable = c[0] == "null"
        if nullable and c[1][0] == "rec":
            c = c[1]
        if c[0] == "rec":
            rec = c[1]
            names = [x for x in (t[1] if t[0] == "union" else [t]) if x[0] == "name" and x[1] in self.ts.ifaces]
            if names and RENAMED.get(rec, rec) != names[0][1]:
                self.fault(where, f"written as {rec}, which pairs with {RENAMED.get(rec, rec)}; types.ts says {names[0][1]}")
                return
            key = (rec, repr(t))
            if key in self.seen:
                self.ts.resolve(names[0] if names else t, self.reached)
                return
            self.seen.add(key)
            c = self.record_shape(rec, where)
            if c is None:
                return
            if nullable:
                c = ("null", c)
        t_null = t[0] == "union" and any(x[0] == "nullv" for x in t[1])
        if t[0] == "union":
            rest = [x for x in t[1] if x[0] != "nullv"]
            if all(x[0] in ("strlit", "str") for x in rest):
                t = ("str",)
            elif len(rest) == 1:
                t = rest[0]
            else:
                t = ("union", rest)
        c_null = c[0] == "null"
        if c_null:
            c = c[1]
        if c_null and not t_null:
            self.fault(where, f"may be null; types.ts says {describe(t) if t[0] != 'name' else t[1]}")
        if t_null and not c_null and not (c[0] == "num" and c[1]):
            self.fault(where, f"is never null ({describe(c)}); types.ts allows null")
        t = self.ts.resolve(t, self.reached)
        if t[0] == "strlit":
            t = ("str",)
        if c[0] == "unknown":
            self.fault(where, f"cannot read the type written ({c[1]})")
            return
        if c[0] in ("num", "str", "bool"):
            if t[0] != c[0]:
                self.fault(where, f"writes {describe(c)}; types.ts says {describe(t)}")
            return
        if c[0] == "tuple":
            if t[0] != "tuple" or len(t[1]) != len(c[1]):
                self.fault(where, f"writes [{', '.join(describe(e) for e in c[1])}]; types.ts says {describe(t)}")
                return
            for i, (ce, te) in enumerate(zip(c[1], t[1])):
                self.check(ce, te, f"{where}[{i}]")
            return
        if c[0] == "arr":
            if t[0] == "arr":
                self.check(c[1], t[1], where + "[]")
            elif t[0] == "tuple":
                for i, e in enumerate(t[1]):
                    self.check(c[1], e, f"{where}[{i}]")
            else:
                self.fault(where, f"writes an array; types.ts says {describe(t)}")
            return
        if c[0] == "map":
            if t[0] != "map":
                self.fault(where, f"writes a map by text; types.ts says {describe(t)}")
            else:
                self.check(c[1], t[1], where + "[*]")
            return
        if c[0] == "obj":
            if t[0] != "obj":
                self.fault(where, f"writes an object; types.ts says {describe(t)}")
                return
            self.check_obj(c[1], t[1], where, sorted_keys)
            return
        self.fault(where, f"writes {describe(c)}; types.ts says {describe(t)}")

    def check_obj(self, cm, tm, where, sorted_keys=False):
        ck = [k for k, _, _ in cm]
        tk = [k for k, _, _ in tm]
        if sorted_keys:
            if ck != sorted(ck):
                self.fault(where, f"writes {ck}, not in ascending order")
            if sorted(ck) != sorted(tk):
                self.fault(where, f"writes {sorted(ck)}; types.ts has {sorted(tk)}")
        elif ck != tk:
            self.fault(where, f"writes {ck}; types.ts has {tk}")
        tmap = {k: (t, o) for k, t, o in tm}
        for k, s, opt in cm:
            if k not in tmap:
                continue
            t, topt = tmap[k]
            if opt and not topt:
                self.fault(f"{where}.{k}", "is written only under a condition; types.ts makes it always there")
            elif topt and not opt:
                self.fault(f"{where}.{k}", "is always written; types.ts makes it optional")
            self.check(s, t, f"{where}.{k}", sorted_keys)


# ------------------------------------------------------------ api and events


def command_rows(cpp):
    """{command: (all keys, optional keys)} from the command tables."""
    out = {}
    for rel, text in cpp.texts:
        for m in re.finditer(r'\{"(\w+)", RunsOn::\w+,', text):
            end = block_end(text, m.start())
            row = text[m.end():end]
            keys, optional = [], set()
            for k in re.finditer(r'\ba\.(\w+)\("(\w+)"[,)]|\b(\w+)\(a, "(\w+)"[,)]', row):
                kind, key = (k.group(1), k.group(2)) if k.group(1) else (k.group(3), k.group(4))
                if key not in keys:
                    keys.append(key)
                if kind.startswith("optional"):
                    optional.add(key)
            out[m.group(1)] = (rel, keys, optional)
    return out


def api_calls(path):
    with open(path, encoding="utf-8") as f:
        text = strip_comments(f.read())
    out = {}
    for m in re.finditer(r"\binvoke<[^(]*?>(\()\s*'(\w+)'", text):
        end = block_end(text, m.start(1), "(", ")")
        args = text[m.end():end]
        sent = set()
        for obj in re.finditer(r"\{([^{}]*)\}", args):
            for p in split_top(obj.group(1)):
                km = re.match(r"^(\w+)\s*(?::|$)", p)
                if km:
                    sent.add(km.group(1))
        out[m.group(2)] = sent
    return out


def check_api(cpp, faults):
    rows = command_rows(cpp)
    calls = api_calls(API)
    for cmd in sorted(set(rows) - set(calls)):
        faults.append(f"api.ts: no wrapper for the command {cmd} ({rows[cmd][0]})")
    for cmd, sent in sorted(calls.items()):
        if cmd not in rows:
            faults.append(f"api.ts: {cmd} is no command of the core")
            continue
        rel, keys, optional = rows[cmd]
        for k in sorted(sent - set(keys)):
            faults.append(f"api.ts: {cmd} sends '{k}', which {rel} does not read (it reads {keys})")
        for k in keys:
            if k not in sent and k not in optional:
                faults.append(f"api.ts: {cmd} never sends '{k}', which {rel} requires")


def check_events(cpp, ts, faults):
    emitted = set()
    for _, text in cpp.texts:
        for m in re.finditer(r'\bemit_(?:all|to)\((?:[^,()]+, )?"([\w-]+)"', text):
            emitted.add(m.group(1))
    for ev in sorted(emitted - set(EVENTS)):
        faults.append(f"the event {ev} is sent with no payload type named here")
    for dirpath, _, files in os.walk(UI):
        for fn in sorted(files):
            if not fn.endswith((".ts", ".svelte")) or ".test." in fn:
                continue
            path = os.path.join(dirpath, fn)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in re.finditer(r"\blisten<([^>]+(?:<[^>]*>)?[^>]*)>\(\s*'([\w-]+)'", text):
                t, ev = re.sub(r"\s+", "", m.group(1)), m.group(2)
                rel = os.path.relpath(path, ROOT)
                if ev in PAGE_EVENTS:
                    continue
                if ev not in EVENTS:
                    faults.append(f"{rel}: listens to {ev}, which the core does not send")
                elif t != EVENTS[ev]:
                    faults.append(f"{rel}: reads {ev} as {t}; its payload is {EVENTS[ev]}")
                base = t.rstrip("[]")
                if base[0].isupper() and base not in ts.ifaces:
                    faults.append(f"{rel}: {ev}'s type {base} is not in types.ts")


def main():
    cpp = Cpp(ROOT)
    ts = Ts(TYPES)
    recs, faults = cpp.records()
    cmp_ = Compare(cpp, recs, ts)
    cmp_.faults = faults
    compared = 0
    for name in sorted(recs):
        rel, shape = recs[name]
        if name in NOT_ON_THE_WIRE:
            continue
        iface = RENAMED.get(name, name)
        if iface is None:
            continue
        if iface not in ts.ifaces:
            cmp_.fault(rel, f"{name} is written but types.ts has no interface {iface}")
            continue
        compared += 1
        cmp_.seen.add((name, repr(("name", iface))))
        cmp_.check(shape, ("name", iface), iface)
    for iface, fn in sorted(WRITTEN_BY.items()):
        if iface not in ts.ifaces:
            cmp_.fault("types.ts", f"no interface {iface} (written by {fn})")
            continue
        try:
            rel, shape = cpp.written_by(fn)
        except Fault as e:
            cmp_.fault(iface, str(e))
            continue
        compared += 1
        cmp_.check(shape, ("name", iface), iface, iface in SORTED)
    for iface in sorted(ts.ifaces):
        if iface not in cmp_.reached and iface not in PAGE_ONLY:
            cmp_.fault("types.ts", f"{iface} is written by no record this check reads")
    check_api(cpp, cmp_.faults)
    check_events(cpp, ts, cmp_.faults)
    faults = list(dict.fromkeys(cmp_.faults))
    for line in faults:
        print(line)
    if faults:
        print(f"check-records: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    print(f"check-records: {compared} records, {len(cmp_.reached)} interfaces, api.ts arguments and events match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
