#!/usr/bin/env python3
"""The repository's own checkers, each run on a small tree with the fault it
exists to catch planted in it: it must fail on the fault and pass without it."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS = os.path.join(REPO, "scripts")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text))


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


class Tree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="velmora-checker-")
        self.addCleanup(shutil.rmtree, self.root)


class Globals(Tree):
    # Each text hides a mutable object after something the reader must get
    # through whole; the last line of each is the object.
    HIDERS = {
        "digit separators": """
            constexpr long kUs = 1'000'000;
            constexpr unsigned kMask = 0x7fff'ffffu;
            constexpr double kSmall = 1.5e-3;
            """,
        "a raw string with quotes and a separator": """
            constexpr const char* kJson = R"({"a":"it's", "b":'1'})";
            """,
        "a raw string with a delimiter and a newline": """
            constexpr const char* kText = u8R"x(first ")"
            static int fake; )x";
            """,
        "character literals": """
            constexpr char kQuote = '\\'';
            constexpr char kSep = '\\\\';
            constexpr char kPair[] = {'"', '{'};
            """,
    }

    def check(self, allowed=""):
        write(self.root, "scripts/globals-allowed.txt", allowed)
        return run([sys.executable, os.path.join(SCRIPTS, "check-globals.py"), self.root])

    def test_an_object_after_each_hider_is_found(self):
        for what, text in self.HIDERS.items():
            with self.subTest(what):
                write(self.root, "src/engine/weekly/report.cpp", text + "static int planted;\n")
                r = self.check()
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("src/engine/weekly/report.cpp: planted is a mutable", r.stdout)
                self.assertNotIn("fake", r.stdout)
                write(self.root, "src/engine/weekly/report.cpp", text)
                r = self.check()
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_each_object_of_a_name_takes_its_own_line(self):
        write(self.root, "src/core/util/runtime.cpp", """
            int& a() { static int p = 0; return p; }
            int& b() { static int p = 1; return p; }
            """)
        one = "core/util/runtime.cpp p  # the first\n"
        r = self.check(one)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("src/core/util/runtime.cpp: p is a mutable static object (2 objects of that name, 1 listed)",
                      r.stdout)
        r = self.check(one + "core/util/runtime.cpp p  # the second\n")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = self.check(one * 3)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("src/core/util/runtime.cpp p is gone (1 of its 3 lines)", r.stdout)

    def test_a_listed_object_needs_a_reason(self):
        write(self.root, "src/shell/x.cpp", "int g_count;\n")
        r = self.check("shell/x.cpp g_count\n")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("has no reason", r.stdout)


class NothingToCheck(Tree):
    def test_a_checker_that_finds_nothing_fails(self):
        write(self.root, "scripts/globals-allowed.txt", "")
        for checker in ("check-globals.py", "check-includes.py"):
            with self.subTest(checker):
                r = run([sys.executable, os.path.join(SCRIPTS, checker), self.root])
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("no ", r.stderr)


class Includes(Tree):
    def setUp(self):
        super().setUp()
        write(self.root, "src/core/util/CMakeLists.txt", "velmora_module(util)\n")
        write(self.root, "src/core/util/text.h", "#pragma once\n")
        write(self.root, "src/core/util/text.cpp", '#include "text.h"\n#include <vector>\n')
        write(self.root, "src/platform/CMakeLists.txt", "velmora_module(platform DEPS util SUBDIRS linux)\n")
        write(self.root, "src/platform/system.h", '#pragma once\n#include "core/util/text.h"\n')
        write(self.root, "src/platform/linux/proc.h", '#pragma once\n#include "../system.h"\n')
        write(self.root, "src/inspect/ports/CMakeLists.txt", "velmora_module(ports DEPS platform)\n")
        write(self.root, "src/inspect/ports/lookup.h", '#pragma once\n#include "platform/system.h"\n')
        write(self.root, "src/engine/weekly/CMakeLists.txt", "velmora_module(weekly DEPS platform)\n")
        self.clean = '#include <string>\n#include "platform/system.h"\n'

    def check(self, planted):
        write(self.root, "src/engine/weekly/report.cpp", self.clean + planted)
        return run([sys.executable, os.path.join(SCRIPTS, "check-includes.py"), self.root])

    def test_a_stray_include_fails_however_it_is_spelled(self):
        cases = {
            '#include "inspect/ports/lookup.h"\n': "inspect/ports/lookup.h of module ports",
            "#include <inspect/ports/lookup.h>\n": "inspect/ports/lookup.h of module ports",
            '#include "../../inspect/ports/lookup.h"\n':
                "../../inspect/ports/lookup.h (inspect/ports/lookup.h) of module ports",
            '#  include "platform/linux/proc.h"\n': "platform/linux/proc.h; above the platform",
            "#include <platform/linux/proc.h>\n": "platform/linux/proc.h; above the platform",
            '#include "../../platform/linux/proc.h"\n': "(platform/linux/proc.h); above the platform",
        }
        for planted, fault in cases.items():
            with self.subTest(planted.strip()):
                r = self.check(planted)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("src/engine/weekly/report.cpp: includes " + planted.split()[-1].strip('"<>'), r.stdout)
                self.assertIn(fault, r.stdout)

    def test_includes_within_the_map_pass(self):
        r = self.check('#include "core/util/text.h"\n#include <platform/system.h>\n')
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


# A gtest program that lists any filter's case and reports one case with
# the result given.
FAKE_GTEST = """#!/bin/sh
out=
for a; do
  case $a in
    --gtest_list_tests) printf 'Suite.\\n  Case\\n'; exit 0 ;;
    --gtest_output=json:*) out=${a#--gtest_output=json:} ;;
  esac
done
[ -z "$out" ] ||
  echo '{"testsuites": [{"name": "%s", "testsuite": [{"name": "%s", "status": "RUN", "result": "%s"}]}]}' >"$out"
"""


@unittest.skipUnless(shutil.which("ctest"), "needs ctest")
class RootOnlyStep(Tree):
    """scripts/test.sh --root-only on fake test programs: a root-only case
    that skips itself fails the step, named."""

    PROGRAMS = {"tests/platform/test_platform": "LinuxBackend.AThrottleThatFailsPartWayIsUndone",
                "tests/storage/disk/test_disk": "DiskMeasure.MountInsideIsLeftOut",
                "tests/storage/junk/test_junk": "JunkClean.PartialDeleteReportsWhatWasFreed"}
    E2E = ("e2e_ui_pages", "e2e_ball_pointer", "e2e_ui_layout")

    def step(self, skipped_case=None, skipped_e2e=None):
        write(self.root, "scripts/test.sh", open(os.path.join(SCRIPTS, "test.sh"), encoding="utf-8").read())
        for rel, case in self.PROGRAMS.items():
            suite, name = case.split(".")
            path = os.path.join(self.root, "build-test", rel)
            write(self.root, path, FAKE_GTEST % (suite, name, "SKIPPED" if case == skipped_case else "COMPLETED"))
            os.chmod(path, 0o755)
        # An e2e test skips (77) unless told it runs in the root step, or when planted.
        tests = "".join('add_test(%s "/bin/sh" "-c" "[ \\"$VELMORA_ROOT_STEP\\" = 1 ] && exit %d; exit 77")\n'
                        'set_tests_properties(%s PROPERTIES SKIP_RETURN_CODE 77)\n'
                        % (name, 77 if name == skipped_e2e else 0, name) for name in self.E2E)
        write(self.root, "build-test/CTestTestfile.cmake", tests)
        return run(["bash", "scripts/test.sh", "--root-only"], cwd=self.root)

    def test_a_skipped_root_only_case_fails_the_step(self):
        r = self.step()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        cases = {("DiskMeasure.MountInsideIsLeftOut", None): "DiskMeasure.MountInsideIsLeftOut skipped itself",
                 (None, "e2e_ball_pointer"): "e2e_ball_pointer was skipped"}
        for (case, e2e), said in cases.items():
            with self.subTest(case or e2e):
                r = self.step(case, e2e)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("test.sh: root-only tests: " + said, r.stderr)


# A project whose unit tests print what gtest prints for a case that passes
# or skips itself, and whose end-to-end tests print unittest's lines for two
# cases, the second with a docstring, then exit 0 or 77 (skipped as a whole).
UNIT_TEST = """add_test(NAME %s COMMAND echo "[  %s ] %s")
set_tests_properties(%s PROPERTIES LABELS unit SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
"""
E2E_TEST = """add_test(NAME %s COMMAND sh -c "printf 'test_0_plain (__main__.Case.test_0_plain) ... ok\\\\n\\
test_1_case (__main__.Case.test_1_case)\\\\nWhat it checks ... %s\\\\n'; exit %d")
set_tests_properties(%s PROPERTIES LABELS e2e SKIP_RETURN_CODE 77)
"""


@unittest.skipUnless(shutil.which("ctest") and shutil.which("ninja"), "needs cmake and ninja")
class SuitesStep(Tree):
    """scripts/test.sh --suites on a small project: a test that skips itself
    fails the run, named, unless the root-only step runs it."""

    def suites(self, unit, e2e):
        # The quick and the slow checks have tests of their own.
        write(self.root, "scripts/checks.sh", "exit 0\n")
        shutil.copy(os.path.join(SCRIPTS, "test.sh"), os.path.join(self.root, "scripts", "test.sh"))
        write(self.root, "CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(planted NONE)\n"
              "enable_testing()\n" + "".join(UNIT_TEST % (name, result, name, name) for name, result in unit.items())
              + "".join(E2E_TEST % (name, "ok" if code != "case" else "skipped", 0 if code == "case" else code, name)
                        for name, code in e2e.items()))
        return run(["bash", "scripts/test.sh", "--suites"], cwd=self.root)

    def test_a_skipped_case_fails_the_run_unless_the_root_step_runs_it(self):
        # Cases the root-only step runs may skip here: that step checks them.
        unit = {"Kept.Runs": "      OK", "DiskMeasure.MountInsideIsLeftOut": "SKIPPED",
                "Child.NormalLeavesARealTimeThreadItNeverThrottledAlone": "SKIPPED"}
        e2e = {"e2e_kept": 0, "e2e_ball_pointer": 77, "e2e_ui_pages": "case"}
        r = self.suites(unit, e2e)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("was skipped", r.stderr)
        planted = {"a gtest case": ({"Notifier.ShowsTitleAndBody": "SKIPPED"}, {}, "Notifier.ShowsTitleAndBody"),
                   "an e2e test": ({}, {"e2e_planted": 77}, "e2e_planted"),
                   "an e2e case": ({}, {"e2e_planted": "case"}, "e2e_planted: test_1_case")}
        for what, (more_unit, more_e2e, named) in planted.items():
            with self.subTest(what):
                r = self.suites({**unit, **more_unit}, {**e2e, **more_e2e})
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("test.sh: %s was skipped; it must run here" % named, r.stderr)
                self.assertEqual(r.stderr.count("was skipped"), 1, r.stderr)


@unittest.skipUnless(shutil.which("clang-format") and shutil.which("git"), "needs clang-format and git")
class Format(Tree):
    def test_every_unformatted_file_is_named(self):
        shutil.copy(os.path.join(REPO, ".clang-format"), self.root)
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(os.path.join(SCRIPTS, "check-format.sh"), os.path.join(self.root, "scripts"))
        files = {"src/a.cpp": "int  a ;\n", "src/b.cpp": "int b;\n", "tests/c/c.h": "int   c=1;\n",
                 "bench/d.cpp": "int d;\n"}
        for rel, text in files.items():
            write(self.root, rel, text)
        for args in (["git", "init", "-q"], ["git", "add", "-A"]):
            self.assertEqual(run(args, cwd=self.root).returncode, 0)
        r = run(["bash", "scripts/check-format.sh"], cwd=self.root)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines(),
                         ["check-format: src/a.cpp is not formatted", "check-format: tests/c/c.h is not formatted"])
        self.assertEqual(run(["bash", "scripts/check-format.sh", "--fix"], cwd=self.root).returncode, 0)
        r = run(["bash", "scripts/check-format.sh"], cwd=self.root)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("4 files formatted", r.stdout)


if __name__ == "__main__":
    unittest.main()
