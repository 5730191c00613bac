"""The ports page end to end: a real listener on a loopback port, started
here, shows on the page with its owner and its connection; its detail opens
from the row; lookup and per-process connections answer for it; and its idle
track is saved and read back by a second start of the program."""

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
        cls.server.kill()
        cls.server.wait()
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
        row = None
        deadline = time.time() + 20
        while time.time() < deadline and not (row and row["watched"]):
            row = self.my_row()
            time.sleep(0.5)
        self.assertIsNotNone(row)
        self.assertGreaterEqual(row["watched"], int(time.time()) - found["first"] - 2)
        self.assertGreaterEqual(row["watched"], 60)


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
