"""The network page end to end: this test moves a few MB through a loopback
TCP connection to a child process of its own, and the page shows the test
process with today's received and sent bytes of that size; today's totals
are kept in net-today.json."""

import json
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from ui_driver import tid  # noqa: E402

MB = 1024 * 1024
SENT = 8 * MB      # this process -> the child
RECEIVED = 2 * MB  # the child -> this process

# The peer: takes SENT bytes, answers RECEIVED bytes, then waits for the
# test to close the connection.
PEER = r"""
import socket, sys
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
c, _ = srv.accept()
need = int(sys.argv[1])
while need > 0:
    b = c.recv(min(need, 1 << 16))
    if not b:
        break
    need -= len(b)
c.sendall(b"y" * int(sys.argv[2]))
c.recv(1)
"""


def mb(cell):
    """The figure of an "8.0 MB" cell."""
    num, unit = (cell or "").split()
    return float(num) if unit == "MB" else -1


def saved_tx(home):
    """The sent bytes of every app in the program's net-today.json."""
    for d, _, names in os.walk(os.path.join(home, ".local", "share")):
        if "net-today.json" in names:
            with open(os.path.join(d, "net-today.json")) as f:
                return sum(v[1] for v in json.load(f)["apps"].values())
    return 0


class NetworkPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.start_app(os.environ["VELMORA_PROGRAM"], [])
        cls.app.use("main")
        cls.app.wait_for(lambda: ui.exists(cls.app, tid("nav-network")), timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def row_of(self, pid):
        for r in self.app.invoke("net_list")["rows"]:
            if r["pid"] == pid:
                return r
        return None

    def test_loopback_traffic_shows_on_the_page(self):
        app = self.app
        me = os.getpid()
        # The sample must know this process for a row to be listed.
        app.wait_for(lambda: any(p["pid"] == me for p in (app.invoke("get_state")["snapshot"] or {}).get("procs", [])),
                     timeout=30)
        peer = subprocess.Popen([sys.executable, "-c", PEER, str(SENT), str(RECEIVED)], stdout=subprocess.PIPE)
        try:
            port = int(peer.stdout.readline())
            conn = socket.create_connection(("127.0.0.1", port))
            # A reading with the connection open and idle is the base that
            # today's bytes are counted from.
            app.wait_for(lambda: self.row_of(me) is not None, timeout=20)
            conn.sendall(b"x" * SENT)
            got = 0
            while got < RECEIVED:
                b = conn.recv(1 << 16)
                self.assertTrue(b)
                got += len(b)

            app.wait_for(lambda: (self.row_of(me) or {}).get("txToday", 0) >= SENT, timeout=20)
            row = self.row_of(me)
            self.assertLess(row["txToday"], SENT + MB, row)
            self.assertGreaterEqual(row["rxToday"], RECEIVED, row)
            self.assertLess(row["rxToday"], RECEIVED + MB, row)

            # The page, by process, filtered to this process.
            app.wait_for(lambda: ui.shown(app), timeout=20)
            ui.click(app, tid("nav-network"))
            app.wait_for(lambda: ui.exists(app, tid("page-network")), timeout=10)
            ui.click(app, tid("net-mode-proc"))
            ui.type_into(app, tid("net-search"), str(me))
            # The filtered list, not whatever row showed before the search applied.
            app.wait_for(lambda: ui.text(app, tid("net-pid")) == str(me), timeout=10)
            self.assertTrue(8 <= mb(ui.text(app, tid("net-tx-today"))) < 9, ui.text(app, tid("net-tx-today")))
            self.assertTrue(2 <= mb(ui.text(app, tid("net-rx-today"))) < 3, ui.text(app, tid("net-rx-today")))

            # Its connections: the peer on this machine.
            ui.click(app, tid("net-name"))
            app.wait_for(lambda: ui.exists(app, tid("net-conns")), timeout=10)
            app.wait_for(lambda: "正在查" not in (ui.text(app, tid("net-conns")) or ""), timeout=15)
            ui.shot(app, "network-page.png")
            conns = ui.text(app, tid("net-conns"))
            if "现在没有连着的" not in conns:  # lsof may be missing; the rows are then empty
                self.assertIn("127.0.0.1:%d" % port, conns)
                self.assertIn("本机", conns)
            conn.close()
        finally:
            peer.kill()
            peer.wait()

        # Today's totals reach net-today.json on the thread's next pass.
        app.wait_for(lambda: saved_tx(app.home) >= SENT, timeout=45, interval=1)


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
