#!/usr/bin/env python3
"""scripts/check-records.py on a copy of the tree with one fault planted at a
time: each must fail, naming what it found; the untouched copy must pass."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(REPO, "scripts", "check-records.py")

TYPES = "ui/src/lib/types.ts"
API = "ui/src/lib/api.ts"

# (what is planted, file, text, replacement, a piece of the fault line)
FAULTS = [
    ("a renamed field", TYPES, "  firstSeen: number;\n", "  firstSeenAt: number;\n", "StartupItem"),
    ("a renamed reply field", TYPES, "  pausedUntil: number;\n", "  pausedTill: number;\n", "StateReply"),
    ("two fields swapped", TYPES, "  cpu: number;\n  mem: number;\n  footprint", "  mem: number;\n  cpu: number;\n  footprint",
     "Proc"),
    ("a changed type", TYPES, "export interface PortHit {\n  pid: number;", "export interface PortHit {\n  pid: string;",
     "PortHit.pid"),
    ("a field made optional", TYPES, "  remote: string;\n  state: string;", "  remote: string;\n  state?: string;",
     "NetConn.state"),
    ("an optional field made required", TYPES, "  hang?: number | null;", "  hang: number | null;", "Proc.hang"),
    ("null allowed where never written", TYPES, "  bootTime: number;", "  bootTime: number | null;", "DiskInfo.bootTime"),
    ("null dropped where written", TYPES, "  pid: number | null;\n  mem: number;\n  firstSeen",
     "  pid: number;\n  mem: number;\n  firstSeen", "StartupItem.pid"),
    ("a nested object's key", TYPES, "  listen: { proto: string; addr: string; state: string }[];",
     "  listen: { proto: string; address: string; state: string }[];", "ProcView.listen"),
    ("an interface nobody writes", TYPES, "export type Level", "export interface Stray {\n  a: number;\n}\n\nexport type Level",
     "Stray"),
    ("a wrong argument key", API, "'net_conns', { pid: whole(pid) }", "'net_conns', { id: whole(pid) }", "net_conns"),
    ("a required argument never sent", API, "{ ids, mode }", "{ ids }", "junk_clean"),
    ("an event read as another type", "ui/src/lib/feed.ts", "listen<Point>('minute'", "listen<Snapshot>('minute'", "minute"),
    ("a key renamed in a hand-written writer", "src/storage/disk/disk_commands.cpp", '"bootTime"', '"bootTs"', "DiskInfo"),
    ("a member's C++ type changed", "src/storage/startup/startup_model.h", "uint64_t mtime = 0;", "std::string mtime;",
     "StartupItem.mtime"),
    ("a key written only sometimes", "src/app/commands/core_commands.cpp", '  o.field("home", home_dir());',
     '  if (!home_dir().empty()) o.field("home", home_dir());', "StateReply.home"),
    ("a writer it cannot find", "src/app/commands/core_commands.cpp", "std::string cmd_get_state(", "std::string get_state(",
     "cmd_get_state"),
    ("a value it cannot read", "src/storage/disk/disk_commands.cpp", 'field("bootTime", r.boot)',
     'field("bootTime", r.boot.when)', "DiskInfo.bootTime"),
]


class CheckRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="check-records-")
        cls.clean = os.path.join(cls.tmp, "clean")
        shutil.copytree(os.path.join(REPO, "src"), os.path.join(cls.clean, "src"))
        shutil.copytree(os.path.join(REPO, "ui", "src"), os.path.join(cls.clean, "ui", "src"),
                        ignore=shutil.ignore_patterns("node_modules"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_check(self, root):
        return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)

    def test_the_tree_as_it_is_passes(self):
        r = self.run_check(self.clean)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_each_planted_fault_fails(self):
        for i, (what, rel, old, new, named) in enumerate(FAULTS):
            with self.subTest(what):
                root = os.path.join(self.tmp, str(i))
                shutil.copytree(self.clean, root)
                path = os.path.join(root, rel)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                self.assertEqual(text.count(old), 1, f"the fixture text of '{what}' is not in {rel} once")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text.replace(old, new))
                r = self.run_check(root)
                self.assertEqual(r.returncode, 1, f"{what} passed:\n{r.stdout}{r.stderr}")
                self.assertIn(named, r.stdout, f"{what}: the fault is not named:\n{r.stdout}")
                shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
