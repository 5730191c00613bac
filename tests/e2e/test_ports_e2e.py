"""The ports page end to end: a real listener on a loopback port, started
here, shows on the page with its owner and its connection; its detail opens
from the row; the table fits the window at the default and the smallest
size with long cells; 强制关闭 on a row ends a real listener; lookup and
per-process connections answer for it; and its idle track is saved and read
back by a second start of the program."""

import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from ui_driver import tid  # noqa: E402

# A server that accepts and keeps every connection, named by its program.
SERVER = """
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
print("ready", flush=True)
kept = []
while True:
    c, _ = s.accept()
    kept.append(c)
"""


class PortsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.mkdtemp(prefix="velmora-ports-data-")
        cls.port = harness.free_port()
        cls.server = subprocess.Popen([sys.executable, "-c", SERVER, str(cls.port)], stdout=subprocess.PIPE,
                                      start_new_session=True)
        assert cls.server.stdout.readline().strip() == b"ready"
        with open("/proc/%d/comm" % cls.server.pid) as f:
            cls.server_name = f.read().strip()
        cls.client = None
        # A listener with a long purpose (a debugging browser's tag) and a
        # long folder it was started from.
        cls.long_dir = os.path.join(cls.data, "a-rather-long-project-folder-name-to-check-the-table-layout")
        os.makedirs(cls.long_dir)
        cls.long_port = harness.free_port()
        cls.long_server = subprocess.Popen(
            [sys.executable, "-c", SERVER, str(cls.long_port), "--remote-debugging-port=0"],
            stdout=subprocess.PIPE, cwd=cls.long_dir, start_new_session=True)
        assert cls.long_server.stdout.readline().strip() == b"ready"
        cls.app = cls.start()

    @classmethod
    def start(cls, data=None):
        env = {"GSETTINGS_BACKEND": "memory", "XDG_DATA_HOME": data or cls.data}
        try:
            app = harness.start_app(os.environ["VELMORA_PROGRAM"], [], env)
        except RuntimeError:
            # The driver can lose a window that is still being set up; once more.
            time.sleep(2)
            app = harness.start_app(os.environ["VELMORA_PROGRAM"], [], env)
        app.use("main")
        app.wait_for(lambda: ui.exists(app, tid("nav-ports")), timeout=30)
        app.wait_for(lambda: app.invoke("get_state")["snapshot"] is not None, timeout=30)
        return app

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
        if cls.client:
            cls.client.close()
        for p in (cls.server, cls.long_server):
            p.kill()
            p.wait()
        shutil.rmtree(cls.data, ignore_errors=True)

    def my_row(self):
        rows = self.app.invoke("list_ports")
        return next((r for r in rows if r["port"] == self.port and r["proto"] == "TCP"), None)

    def test_0_page_lists_the_listener_with_its_owner(self):
        app = self.app
        ui.click(app, tid("nav-ports"))
        app.wait_for(lambda: ui.exists(app, tid("page-ports")), timeout=10)
        css = tid("port-row", '[data-port="%d"]' % self.port)
        # The row with its owner read, not only the row.
        app.wait_for(lambda: str(self.server.pid) in (ui.text(app, css) or ""), timeout=15)
        text = ui.text(app, css)
        self.assertIn(self.server_name, text)
        self.assertIn(str(self.server.pid), text)
        self.assertIn("本机", text)

        # A client from this test: counted on the row within a poll or two.
        type(self).client = socket.create_connection(("127.0.0.1", self.port))
        self.client.sendall(b"hello")
        row = lambda: ui.text(app, css)  # noqa: E731
        app.wait_for(lambda: "在用" in row(), timeout=10)
        r = self.my_row()
        self.assertEqual(r["pid"], self.server.pid)
        self.assertEqual(r["addrs"], ["127.0.0.1"])
        self.assertFalse(r["exposed"])
        self.assertEqual(r["conns"], 1)
        self.assertGreaterEqual(r["rx"], 5)
        self.assertIn("-c", r["cmd"])
        ui.type_into(app, tid("ports-search"), ":%d" % self.port)
        count = lambda: app.script("return document.querySelectorAll(arguments[0]).length", tid("port-row"))  # noqa: E731
        app.wait_for(lambda: count() == 1, timeout=10)
        ui.shot(app, "ports-page.png")

    def test_1_detail_shows_holder_and_local_peer(self):
        app = self.app
        # A click on the row itself, not on the process link inside it.
        app.script("document.querySelector(arguments[0]).click()", tid("port-row", '[data-port="%d"]' % self.port))
        app.wait_for(lambda: self.server_name in (ui.text(app, tid("port-holder")) or ""), timeout=10)
        # The peer's pid is what the assertions need, not only the row.
        app.wait_for(lambda: str(os.getpid()) in (ui.text(app, tid("port-conn")) or ""), timeout=10)
        conn = ui.text(app, tid("port-conn"))
        self.assertIn("本机 :", conn)
        self.assertIn(str(os.getpid()), conn)  # the peer is this test
        self.assertIn("连着", conn)
        ui.shot(app, "ports-detail.png")
        view = app.invoke("port_detail", {"proto": "tcp", "port": self.port})
        self.assertEqual([h["pid"] for h in view["holders"]], [self.server.pid])
        self.assertEqual(view["conns"][0]["peerPid"], os.getpid())
        app.script("document.querySelector(arguments[0]).click()", '[data-testid="port-detail"] button.close')
        app.wait_for(lambda: not ui.exists(app, tid("port-detail")), timeout=5)

    def settled_measure(self):
        """measure() once two readings a frame apart agree: the layout after a
        resize has settled."""
        last = [None]

        def same():
            self.app.script("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
            m = self.measure()
            ok = m == last[0]
            last[0] = m
            return ok
        self.app.wait_for(same, timeout=10)
        return last[0]

    def measure(self):
        """How the page fits the window: overflow of the document, the page
        and the table; header heights; where the long row's action is."""
        return self.app.script("""
            const q = (s) => document.querySelector(s);
            const page = q('[data-testid="page-ports"]');
            const body = q('[data-testid="ports-table"] .body');
            const row = q('[data-testid="port-row"][data-port="' + arguments[0] + '"]');
            const btn = row && row.querySelector('[data-testid="port-close"]');
            const purpose = row && row.querySelector('.purpose');
            const port = row && row.querySelector('.c-port');
            const r = (e) => e.getBoundingClientRect();
            return {
              inner: innerWidth,
              doc: [document.documentElement.scrollWidth, document.documentElement.clientWidth],
              page: [page.scrollWidth, page.clientWidth],
              table: [body.scrollWidth, body.clientWidth],
              headers: [...document.querySelectorAll('[data-testid="ports-table"] .hrow .h')]
                .map((h) => [h.textContent, Math.round(r(h).height), h.scrollWidth <= h.clientWidth || h.title !== '']),
              action: btn && [Math.round(r(btn).left), Math.round(r(btn).right), btn.textContent],
              purpose: purpose && [purpose.textContent, purpose.title, purpose.scrollWidth > purpose.clientWidth],
              protoGap: port && port.children.length > 1 ? r(port.children[1]).left - r(port.children[0]).right : null,
            };
        """, self.long_port)

    def test_1a_table_fits_the_default_and_the_smallest_window(self):
        app = self.app
        # Only this test's long row: the table draws the rows in view, and a
        # machine with many ports of its own would keep it out of view.
        ui.type_into(app, tid("ports-search"), ":%d" % self.long_port)
        app.script("[...document.querySelectorAll('[data-testid=\"ports-proto\"] button')].find((b) => b.textContent === '全部').click()")
        css = tid("port-row", '[data-port="%d"]' % self.long_port)
        # The core lists it first; the page shows it from its next reading.
        app.wait_for(lambda: any(r["port"] == self.long_port for r in app.invoke("list_ports")), timeout=60)
        # Started with --remote-debugging-port=0, it is described by the port it got.
        purpose = "浏览器调试端口 %d" % self.long_port
        app.wait_for(lambda: ui.exists(app, css) and purpose in (ui.text(app, css) or ""), timeout=60)
        before = app.script("return [outerWidth, outerHeight]")
        try:
            for w, h in ((1180, 760), (900, 580)):
                app.wd.s("POST", "/window/rect", {"width": w, "height": h})
                app.wait_for(lambda: app.script("return [innerWidth, innerHeight]") == [w, h], timeout=10)
                m = self.settled_measure()
                ui.shot(app, "ports-%dx%d.png" % (w, h))
                with self.subTest(size=(w, h)):
                    self.assertLessEqual(m["doc"][0], m["doc"][1], m)
                    self.assertLessEqual(m["page"][0], m["page"][1], m)
                    self.assertLessEqual(m["table"][0], m["table"][1], m)
                    # One line each; a header cut short says itself in its tooltip.
                    for label, height, shown in m["headers"]:
                        self.assertLessEqual(height, 30, (label, m["headers"]))
                        self.assertTrue(shown, (label, m["headers"]))
                    tallest = app.script("return Math.max(...[...document.querySelectorAll("
                                         "'[data-testid=\"page-ports\"] .titlebar button')]"
                                         ".map((b) => b.getBoundingClientRect().height))")
                    self.assertLessEqual(tallest, 32)  # the title bar's buttons stay on one line
                    self.assertEqual(m["action"][2], "强制关闭")
                    self.assertGreaterEqual(m["action"][0], 0)
                    self.assertLessEqual(m["action"][1], m["inner"], m)
                    text, tip, cut = m["purpose"]
                    self.assertEqual(tip, purpose + "（自动化、录屏脚本开的）")
                    self.assertEqual(text, tip)  # whole in the page, cut only by the ellipsis
                    self.assertGreater(m["protoGap"], 0, m)
        finally:
            app.wd.s("POST", "/window/rect", {"width": before[0], "height": before[1]})
            app.script("[...document.querySelectorAll('[data-testid=\"ports-proto\"] button')].find((b) => b.textContent === 'TCP').click()")

    def test_1b_force_close_ends_a_real_listener(self):
        app = self.app
        port = harness.free_port()
        victim = subprocess.Popen([sys.executable, "-c", SERVER, str(port)], stdout=subprocess.PIPE,
                                  start_new_session=True)
        try:
            self.assertEqual(victim.stdout.readline().strip(), b"ready")
            ui.type_into(app, tid("ports-search"), ":%d" % port)
            css = tid("port-row", '[data-port="%d"]' % port)
            app.wait_for(lambda: ui.exists(app, css), timeout=15)
            app.script("document.querySelector(arguments[0]).click()", css + ' [data-testid="port-close"]')
            app.wait_for(lambda: ui.exists(app, tid("confirm")), timeout=10)
            self.assertIn("强制关闭端口 %d？" % port, ui.text(app, tid("confirm")))
            self.assertIn("（%d）" % victim.pid, ui.text(app, tid("confirm")))
            ui.shot(app, "ports-close-confirm.png")
            app.script("document.querySelector(arguments[0]).click()", tid("confirm") + ' button[data-value="yes"]')
            app.wait_for(lambda: victim.poll() is not None, timeout=15)
            self.assertEqual(victim.returncode, -9)  # forced
            toasts = lambda: app.script(  # noqa: E731
                "return [...document.querySelectorAll('[data-testid=\"toast\"]')].map((t) => t.textContent)")
            app.wait_for(lambda: "端口 %d 空出来了" % port in toasts(), timeout=10)
            app.wait_for(lambda: not ui.exists(app, css), timeout=10)
            self.assertFalse([r for r in app.invoke("list_ports") if r["port"] == port])
        finally:
            if victim.poll() is None:
                victim.kill()
            victim.wait()
            ui.type_into(app, tid("ports-search"), "")

    def test_2_lookup_and_connections_of_the_process(self):
        if not os.path.exists("/usr/bin/lsof"):
            self.skipTest("lsof is not installed")
        app = self.app
        # lsof can run past its time limit on a loaded machine, and the answer
        # is then empty: ask again until the listener is in it.
        last = []

        def lookup():
            last[:] = app.invoke("lookup_port", {"port": self.port})
            return [u for u in last if u["pid"] == self.server.pid]
        try:
            app.wait_for(lookup, timeout=60, interval=1)
        except AssertionError:
            self.fail("the listener is not among %s" % last)
        users = last
        self.assertEqual(users[0]["state"], "LISTEN")
        conns = app.wait_for(lambda: app.invoke("net_conns", {"pid": self.server.pid}), timeout=60, interval=1)
        self.assertEqual(conns[0]["state"], "ESTABLISHED")
        self.assertEqual(conns[0]["remote"].rsplit(":", 1)[0], "127.0.0.1")
        self.assertEqual(conns[-1]["state"], "LISTEN")
        self.assertEqual(conns[-1]["remote"], "")

    def test_3_idle_track_survives_a_restart(self):
        key = "TCP:%d:%d:" % (self.port, self.server.pid)
        found = {}

        def saved():
            for path in glob.glob(os.path.join(self.data, "*", "ports-idle.json")):
                with open(path) as f:
                    tracks = json.load(f)
                for k, v in tracks.items():
                    if k.startswith(key):
                        found.update(v)
                        found["path"] = path
                        return True
            return False

        # The thread saves about a minute after start, then at most every 5 minutes.
        self.app.wait_for(saved, timeout=150, interval=2)
        type(self).app.close()
        type(self).app = None
        # The next start gets only the saved file, in a data folder of its own
        # (the browser engine's storage of the ended one is left behind).
        again = os.path.join(self.data, "again")
        bundle = os.path.join(again, os.path.basename(os.path.dirname(found["path"])))
        os.makedirs(bundle)
        shutil.copy(found["path"], bundle)
        type(self).app = self.start(again)
        self.app.wait_for(lambda: (self.my_row() or {}).get("watched"), timeout=60)
        row = self.my_row()
        self.assertGreaterEqual(row["watched"], int(time.time()) - found["first"] - 2)
        self.assertGreaterEqual(row["watched"], 60)


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
