"""Process detail and app breakdown end to end: the detail drawer of a
process this test started (its parent chain, its listening port, its
command), and the breakdown of a real multi-process app: Debian's chromium,
headless with a debugging port and two pages open, whose tabs are listed
with their script heap."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from ui_driver import tid  # noqa: E402

LISTENER = r"""
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(600)
"""


def stop(proc):
    """Ends a process group this test started, by its id."""
    if proc and proc.poll() is None:
        try:
            os.killpg(proc.pid, 9)
        except ProcessLookupError:
            pass
        proc.wait(timeout=10)


def browser_titles(port):
    """The page titles a browser reports on its debugging port; none while it
    does not answer."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as f:
            return [t.get("title", "") for t in json.load(f) if t.get("type") == "page"]
    except (OSError, ValueError):
        return []


def in_sample(app, pid):
    snap = app.invoke("get_state")["snapshot"]
    return snap and any(p["pid"] == pid for p in snap["procs"])


class DetailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velmora-detail-e2e-")
        script = os.path.join(cls.tmp, "listener.py")
        with open(script, "w") as f:
            f.write(LISTENER)
        # sh stays the parent (it waits), so the chain reads listener ← sh ← this test.
        cls.shell = subprocess.Popen(["/bin/sh", "-c", 'python3 "$0" --label "a b;c" & wait', script],
                                     stdout=subprocess.PIPE, start_new_session=True, text=True)
        cls.port = int(cls.shell.stdout.readline())
        cls.listener = ui.child_pid(cls.shell.pid, "python3")
        cls.script = script
        cls.browser = None
        cls.app = harness.start_app(os.environ["VELMORA_PROGRAM"], [], {"GSETTINGS_BACKEND": "memory"})
        cls.app.use("main")
        cls.app.wait_for(lambda: ui.exists(cls.app, tid("nav-overview")), timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        stop(cls.shell)
        stop(cls.browser)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def open_detail(self, pid):
        app = self.app
        app.use("main")
        app.wait_for(lambda: in_sample(app, pid), timeout=20)
        app.invoke("open_main", {"target": {"pid": pid}})
        app.wait_for(lambda: ui.exists(app, tid("detail-origin")), timeout=20)

    def test_0_detail_of_a_process_this_test_started(self):
        app = self.app
        self.assertIsNotNone(self.listener)
        self.open_detail(self.listener)
        self.assertIn("python3", ui.text(app, tid("detail-name")))
        origin = ui.text(app, tid("detail-origin"))
        self.assertIn("sh", origin)
        self.assertIn(str(self.shell.pid), origin)
        self.assertIn("就是它", origin)
        # The chain runs from the root down, so this test's own process comes before sh.
        self.assertLess(origin.index(str(os.getpid())), origin.index(str(self.shell.pid)))
        app.wait_for(lambda: ui.exists(app, tid("detail-port")), timeout=10)
        ports = app.script("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)",
                           tid("detail-port"))
        self.assertIn("TCP 127.0.0.1:%d" % self.port, ports)
        self.assertIn("监听 1 个端口", ui.text(app, tid("detail-net")))
        cmd = ui.text(app, tid("detail-cmd"))
        self.assertIn(self.script, cmd)
        self.assertIn("a b;c", cmd)
        other = ui.text(app, tid("detail-other"))
        self.assertIn(os.path.realpath(shutil.which("python3")), other)
        self.assertIn(os.getcwd(), other)
        ui.shot(app, "detail-listener.png")

        # The parent opens from the chain.
        app.script("[...document.querySelectorAll('[data-testid=\"detail-origin\"] button')]"
                   ".find(b => b.textContent.includes(arguments[0])).click()", str(self.shell.pid))
        app.wait_for(lambda: "就是它" in (ui.text(app, tid("detail-origin")) or "")
                     and (ui.text(app, tid("detail-name")) or "").startswith("sh"), timeout=20)
        self.assertIn(str(self.listener), ui.text(app, tid("detail-children")))
        ui.shot(app, "detail-parent-sh.png")
        app.script("document.querySelector('[title=\"关闭（Esc）\"]').click()")
        app.wait_for(lambda: not ui.exists(app, tid("overlay")), timeout=10)

    def test_1_breakdown_of_chromium_with_its_tabs(self):
        chromium = shutil.which("chromium")
        if not chromium:
            self.skipTest("chromium is not installed (scripts/deps.sh installs it)")
        app = self.app
        profile = os.path.join(self.tmp, "profile")
        os.makedirs(profile)
        # Both of this browser's pages carry a mark of this run in their
        # titles: another Chromium on the machine may have tabs of its own,
        # and the breakdown of the app lists them too.
        mark = "velmora-e2e-%d" % os.getpid()
        light = "data:text/html,<title>Light page %s</title>" % mark
        args = [chromium, "--headless", "--disable-gpu", "--remote-debugging-port=0",
                "--user-data-dir=" + profile, light]
        if os.getuid() == 0:
            args.insert(1, "--no-sandbox")
        env = dict(os.environ, HOME=self.tmp)
        self.__class__.browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                  env=env, start_new_session=True)
        port_file = os.path.join(profile, "DevToolsActivePort")
        app.wait_for(lambda: os.path.exists(port_file) and open(port_file).readline().strip(), timeout=30)
        port = int(open(port_file).readline())
        # The title is set once the heap is built, so a title the browser
        # reports means the page the breakdown must rank first is there.
        page = "data:text/html,<script>window.keep = new Array(2e6).fill(7); document.title = 'Heavy page %s'</script>" % mark
        req = urllib.request.Request("http://127.0.0.1:%d/json/new?%s" % (port, urllib.parse.quote(page, safe=":,/")),
                                     method="PUT")
        json.load(urllib.request.urlopen(req, timeout=10))
        app.wait_for(lambda: "Heavy page " + mark in browser_titles(port), timeout=30)

        # The browser's main process is the one this test started (the wrapper execs it).
        main = self.browser.pid
        app.wait_for(lambda: in_sample(app, main), timeout=20)
        # The main process's app, as the latest sample names it: a process
        # first seen while the wrapper still ran is named again once its
        # details settle after the exec.
        def procs_of():
            procs = app.invoke("get_state")["snapshot"]["procs"]
            name = next((p["app"] for p in procs if p["pid"] == main), None)
            return [p for p in procs if p["app"] == name]
        app.wait_for(lambda: len(procs_of()) > 3, timeout=20)
        name = procs_of()[0]["app"]
        # Renderers are tagged, which is what offers the breakdown.
        app.wait_for(lambda: any("渲染进程" in p["tags"] for p in app.invoke("get_state")["snapshot"]["procs"]
                                 if p["app"] == name), timeout=20)

        self.open_detail(main)
        app.wait_for(lambda: ui.exists(app, tid("detail-breakdown")), timeout=20)
        ui.click(app, tid("detail-breakdown"))
        def own_tabs():
            tabs = app.script("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)",
                              tid("break-tab")) or []
            return [t for t in tabs if mark in t]
        app.wait_for(lambda: len(own_tabs()) == 2, timeout=30)
        tabs = own_tabs()
        self.assertIn("Heavy page", tabs[0])  # the biggest heap first
        self.assertIn("Light page", tabs[1])
        self.assertNotIn("–", tabs[0])
        heading = app.script("return document.querySelector('.who h2').textContent")
        self.assertIn("按进程类型拆开看", heading)
        section = ui.text(app, tid("break-section"))
        self.assertIn("网页（标签页和框架）", section)
        ui.shot(app, "breakdown-chromium.png")

        # An item opens its process detail in place of the breakdown.
        ui.click(app, tid("break-item"))
        app.wait_for(lambda: ui.exists(app, tid("detail-origin")), timeout=20)
        self.assertFalse(ui.exists(app, tid("break-section")))


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
