"""The main window end to end: the overview shows this machine's live figures
and the processes page lists this machine's processes and filters them."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from ui_driver import tid  # noqa: E402


def cpu_count():
    with open("/proc/stat") as f:
        return sum(1 for line in f if line.startswith("cpu") and line[3].isdigit())


class MainWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.start_app(os.environ["VELMORA_PROGRAM"], [])
        cls.app.use("main")
        # (the kernel keeps 15 characters of a process name)
        cls.pid = ui.child_pid(cls.app.proc.pid, os.path.basename(os.environ["VELMORA_PROGRAM"])[:15])

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def setUp(self):
        self.app.use("main")

    def go(self, page, root):
        ui.click(self.app, tid("nav-" + page))
        self.app.wait_for(lambda: ui.exists(self.app, tid(root)), timeout=10)

    def test_0_overview_shows_live_figures_of_this_machine(self):
        app = self.app
        self.assertTrue(app.wait_for(lambda: ui.shown(app), timeout=20))
        # The first sample replaces the loading state.
        app.wait_for(lambda: ui.exists(app, tid("ov-cpu")), timeout=20)
        self.assertFalse(ui.exists(app, tid("main-loading")))
        self.assertFalse(ui.exists(app, tid("main-failed")))

        snap = app.invoke("get_state")["snapshot"]
        used_pct, total = ui.mem_used_percent()
        self.assertEqual(snap["mem"]["total"], total)
        self.assertEqual(len(snap["cpu"]["cores"]), cpu_count())
        cpu = ui.percent(ui.text(app, tid("ov-cpu")))
        mem = ui.percent(ui.text(app, tid("ov-mem")))
        self.assertIsNotNone(cpu, ui.text(app, tid("ov-cpu")))
        self.assertTrue(0 <= cpu <= 100, cpu)
        # Memory moves slowly: the shown figure is this machine's.
        self.assertAlmostEqual(mem, ui.mem_used_percent()[0], delta=6)
        # CPU moves fast; the shown figure tracks the sample it came from.
        self.assertAlmostEqual(cpu, snap["cpu"]["total"], delta=40)

        # Live: the figures move on with each sample without any action.
        before = ui.text(app, tid("mini-meter"))
        ts = snap["ts"]
        app.wait_for(lambda: app.invoke("get_state")["snapshot"]["ts"] > ts, timeout=10)
        app.wait_for(lambda: ui.text(app, tid("mini-meter")) != before, timeout=10)
        ui.shot(app, "main-overview.png")

        # A sample reaches the page's places a frame apart; once it has
        # settled, the chip, the trend card and the sidebar's meter show the
        # CPU of that one sample. The trend card's figure lies below the
        # fold, where it follows the samples only while seen: scrolled to.
        app.script("document.querySelector(arguments[0]).scrollIntoView({ block: 'nearest' }); return 1;",
                   tid("trend-cpu"))
        settled = app.script_async(
            "const done = arguments[arguments.length - 1];"
            "const un = window.__VELMORA__.listen('snapshot', (e) => {"
            "  un();"
            "  setTimeout(() => done({ cpu: e.payload.cpu.total, texts: arguments[0].map((sel) => {"
            "    const e = document.querySelector(sel); return e ? e.textContent : '';"
            "  }) }), 600);"
            "});",
            [tid("ov-cpu") + " .v", tid("trend-cpu"), tid("mini-meter") + " .mv"])
        shown = [ui.percent(t) for t in settled["texts"]]
        self.assertEqual(len(set(shown)), 1, settled)
        self.assertAlmostEqual(shown[0], settled["cpu"], delta=0.51)

    def test_1_processes_lists_this_machines_processes(self):
        app = self.app
        self.go("procs", "page-procs")
        ui.click(app, 'button[data-mode="list"]')
        app.wait_for(lambda: app.script("return document.querySelectorAll(arguments[0]).length", tid("proc-row")) > 5)
        count = int(ui.text(app, tid("proc-count")).split()[0])
        here = sum(1 for d in os.listdir("/proc") if d.isdigit())
        self.assertGreater(count, here * 0.5)
        self.assertLess(count, here * 1.5 + 20)
        ui.shot(app, "main-processes.png")

    def rows(self):
        return self.app.script(
            "return [...document.querySelectorAll(arguments[0])].map(r => Number(r.dataset.pid))", tid("proc-row"))

    def search(self, query):
        ui.type_into(self.app, tid("proc-search"), query)

    def test_2_search_filters_the_list(self):
        app = self.app
        self.go("procs", "page-procs")
        ui.click(app, 'button[data-mode="list"]')
        me = os.getpid()
        cases = [
            ("this test's pid", str(me), me),
            ("the program by name", "velmora", self.pid),
        ]
        for what, query, pid in cases:
            with self.subTest(what):
                self.assertIsNotNone(pid)
                self.search(query)
                app.wait_for(lambda: pid in self.rows(), timeout=10)
                self.assertIn("符合", ui.text(app, tid("proc-count")))
                self.assertLess(len(self.rows()), 20, self.rows())
        ui.shot(app, "main-processes-search.png")
        # Nothing matches: an empty list that says so in the count.
        self.search("no-such-process-e2e")
        app.wait_for(lambda: self.rows() == [], timeout=10)
        self.assertIn("符合 0 个", ui.text(app, tid("proc-count")))
        # Cleared: everything is back.
        self.search("")
        app.wait_for(lambda: len(self.rows()) > 5, timeout=10)
        self.assertNotIn("符合", ui.text(app, tid("proc-count")))


    def test_2a_processes_come_and_go_through_changes(self):
        """While the page shows every process, the core sends the changes
        since the last tick: a process started shows, one ended goes."""
        app = self.app
        self.go("procs", "page-procs")
        ui.click(app, 'button[data-mode="list"]')
        changes = app.script_async(
            "const done = arguments[arguments.length - 1];"
            "const un = window.__VELMORA__.listen('snapshot', (e) => {"
            "  if (e.payload.base === undefined) return;"
            "  un(); done({ base: e.payload.base, ts: e.payload.ts, gone: e.payload.gone });"
            "});")
        self.assertLess(changes["base"], changes["ts"], changes)
        self.assertIsInstance(changes["gone"], list)
        child = subprocess.Popen(["sleep", "600"])
        try:
            self.search(str(child.pid))
            app.wait_for(lambda: child.pid in self.rows(), timeout=10)
        finally:
            child.kill()
            child.wait()
        app.wait_for(lambda: child.pid not in self.rows(), timeout=10)
        self.search("")
        app.wait_for(lambda: len(self.rows()) > 5, timeout=10)

    def test_3_sidebar_fits_at_the_smallest_window(self):
        """At 900x580 the sidebar's last entry ran into the mini meter."""
        app = self.app
        app.wait_for(lambda: ui.exists(app, tid("mini-meter")), timeout=20)
        app.wd.s("POST", "/window/rect", {"width": 900, "height": 580})
        app.wait_for(lambda: app.script("return [innerWidth, innerHeight]") == [900, 580], timeout=10)
        rects = app.script(
            "const r = s => { const b = document.querySelector(s).getBoundingClientRect();"
            " return {top: b.top, bottom: b.bottom, left: b.left, right: b.right}; };"
            "return [r(arguments[0]), r(arguments[1]), innerHeight];",
            tid("nav-settings"), tid("mini-meter"))
        ui.shot(app, "main-sidebar-900x580.png")
        settings, meter, height = rects
        self.assertLessEqual(settings["bottom"], meter["top"], rects)
        # Both stay whole inside the window.
        self.assertGreaterEqual(settings["top"], 0, rects)
        self.assertLessEqual(meter["bottom"], height, rects)


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
