#!/usr/bin/env python3
"""Fails when a source file includes a header of another module that its
module does not depend on.

An include is followed as the compiler follows it: `"x/y.h"` first beside the
including file (so `"../other/y.h"` counts as what it reaches), then on the
include path; `<x/y.h>` on the include path only. Whatever it reaches under
src/ is checked by its path there.

Modules are the folders under src/ with a CMakeLists.txt calling
velmora_module(<name> DEPS ...); a folder named in SUBDIRS belongs to its
parent's module. An include that reaches a file under src/ of another
module must be reachable through the including module's DEPS, directly or
through the DEPS of a dependency: CMake links DEPS publicly, so a header of a
dependency's dependency is a declared (transitive) dependency. What the
transitive rule lets through, further checks close:

  * the DEPS graph has no cycle;
  * every DEPS entry of a module is used: some file of the module includes a
    header of that module (else the entry lifts the module's floor above
    where its code puts it);
  * the layers show in the includes: core/ includes only core/; platform/
    only core/ and platform/; engine/ adds engine/; surfaces/ adds
    surfaces/; a subsystem (inspect/, storage/) includes only core/,
    platform/ and its own module; shell/ only core/, platform/ and shell/;
    app/ may include any;
  * nothing outside src/platform/ (and tests/platform/) includes
    platform/linux/: the layers above see a family through its neutral
    header in platform/.

Tests are checked the same way against their velmora_test(... DEPS ...).
Usage: scripts/check-includes.py [repo root]. Exit 1 with one line per fault.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "src")
TESTS = os.path.join(ROOT, "tests")

CALL = re.compile(r"velmora_(module|test)\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)
KEYWORDS = {"DEPS", "LIBS", "SUBDIRS"}

LAYERS = {
    "core": {"core"},
    "platform": {"core", "platform"},
    "engine": {"core", "platform", "engine"},
    "surfaces": {"core", "platform", "engine", "surfaces"},
    "inspect": {"core", "platform"},
    "storage": {"core", "platform"},
    "shell": {"core", "platform", "shell"},
}


def parse_call(text):
    """(kind, name, {keyword: [values]}) of each velmora_* call in a CMake text."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in CALL.finditer(text):
        words = m.group(2).split()
        if not words:
            continue
        args, key = {}, None
        for w in words[1:]:
            if w in KEYWORDS:
                key = w
                args.setdefault(key, [])
            elif key:
                args[key].append(w)
        yield m.group(1), words[0], args


def main():
    faults = []
    modules = {}  # name -> set of direct deps
    folder_of = {}  # folder (relative to src) -> module name
    expand = {}  # a DEPS entry may be a variable (the program's main module)
    for dirpath, _, files in os.walk(SRC):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
            text = f.read()
        for kind, name, args in parse_call(text):
            if kind != "module":
                continue
            rel = os.path.relpath(dirpath, SRC)
            folder_of[rel] = name
            for sub in args.get("SUBDIRS", []):
                folder_of[os.path.normpath(os.path.join(rel, sub))] = name
            deps = args.get("DEPS", [])
            if any(d.startswith("${") for d in deps):
                expand[name] = True
            modules[name] = {d for d in deps if not d.startswith("${")}
    if not modules:
        print(f"check-includes: no module found under {SRC}", file=sys.stderr)
        return 1
    # A module whose DEPS come from a variable links every other module.
    for name in expand:
        modules[name] = set(modules) - {name}

    def module_of(path_rel_src):
        d = os.path.dirname(path_rel_src)
        while d:
            if d in folder_of:
                return folder_of[d]
            d = os.path.dirname(d)
        return None

    closure = {}

    def reach(name, stack=()):
        if name in closure:
            return closure[name]
        if name in stack:
            faults.append("DEPS cycle: " + " -> ".join(stack[stack.index(name):] + (name,)))
            return set()
        out = set()
        for d in modules.get(name, ()):
            if d not in modules:
                faults.append(f"module {name}: DEPS names unknown module {d}")
                continue
            out |= {d} | reach(d, stack + (name,))
        closure[name] = out
        return out

    for name in sorted(modules):
        reach(name)

    used = {}  # module -> modules its files include

    def check_file(path, owner, allowed, layer):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        rel = os.path.relpath(path, ROOT)
        below_platform = rel.startswith(os.path.join("src", "platform") + os.sep) or rel.startswith(
            os.path.join("tests", "platform") + os.sep)
        in_tests = rel.startswith("tests" + os.sep)
        for quoted, angled in INCLUDE.findall(text):
            inc = quoted or angled
            # Found as the compiler finds it: a quoted name first beside the
            # file, then on the include path (src/, and tests/ for a test).
            places = ([os.path.dirname(path)] if quoted else []) + [SRC] + ([TESTS] if in_tests else [])
            target = next((t for t in (os.path.normpath(os.path.join(d, inc)) for d in places) if os.path.isfile(t)),
                          None)
            if target is None or not target.startswith(SRC + os.sep):
                continue  # a test helper, a generated file or a system header
            spelled = inc
            inc = os.path.relpath(target, SRC).replace(os.sep, "/")
            if spelled != inc:
                spelled = f"{spelled} ({inc})"
            if inc.startswith("platform/linux/") and not below_platform:
                faults.append(f"{rel}: includes {spelled}; above the platform include its neutral header in platform/")
            other = module_of(inc)
            if other is None or other == owner:
                continue
            used.setdefault(owner, set()).add(other)
            if other not in allowed:
                faults.append(f"{rel}: includes {spelled} of module {other}, not among the DEPS of {owner}")
            top = inc.split("/")[0]
            if layer in LAYERS and top not in LAYERS[layer]:
                faults.append(f"{rel}: a file in {layer}/ includes {spelled} from the {top}/ layer above it")

    sources = (".c", ".cc", ".cpp", ".h", ".hpp")
    for dirpath, _, files in os.walk(SRC):
        for fn in files:
            if not fn.endswith(sources):
                continue
            path = os.path.join(dirpath, fn)
            rel = os.path.relpath(path, SRC)
            owner = module_of(rel)
            if owner is None:
                continue
            check_file(path, owner, closure.get(owner, set()), rel.split(os.sep)[0])

    for name in sorted(modules):
        if name in expand:
            continue  # links every module on purpose
        for d in sorted(modules[name] - used.get(name, set())):
            faults.append(f"module {name}: DEPS entry {d} is never included; remove it")

    for dirpath, _, files in os.walk(TESTS):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
            calls = [c for c in parse_call(f.read()) if c[0] == "test"]
        if not calls:
            continue
        _, name, args = calls[0]
        allowed = set()
        for d in args.get("DEPS", []):
            allowed |= {d} | closure.get(d, set())
        for fn in files:
            if fn.endswith(sources):
                check_file(os.path.join(dirpath, fn), f"test_{name}", allowed, None)

    for line in sorted(set(faults)):
        print(line)
    if faults:
        print(f"check-includes: {len(set(faults))} fault(s)", file=sys.stderr)
        return 1
    print(f"check-includes: {len(modules)} modules, no faults")
    return 0


if __name__ == "__main__":
    sys.exit(main())
