"""The main window's pages as a user opens them, shared by the page tests:
the program started as users run it (as nobody when we are root), each page
opened from the sidebar and waited for until what it loads is there."""

import os
import shutil
import unittest

import harness
import ui_driver as ui
from ui_driver import tid

# Sidebar order; each page's root is "page-" + its id.
PAGES = ["overview", "procs", "ports", "network", "disk", "power", "junk", "startup", "alerts", "replay",
         "report", "settings"]
# Pages that load something first show one of these until it is there.
LOADING = ["main-loading", "report-loading", "panel-loading"]


def loaded(app):
    return not any(ui.exists(app, tid(t)) for t in LOADING)


def wait_shown(app, window, timeout=20):
    """Switches to a window and waits until its page is on the screen."""
    app.use(window)
    app.wait_for(lambda: ui.shown(app), timeout=timeout)


def open_page(app, page):
    ui.click(app, tid("nav-" + page))
    app.wait_for(lambda: ui.exists(app, tid("page-" + page)), timeout=10)
    app.wait_for(lambda: loaded(app), timeout=15)


class MainWindowTest(unittest.TestCase):
    """Starts the program once for the class with the main window's sidebar up;
    `launcher` is set when it runs as nobody."""

    @classmethod
    def setUpClass(cls):
        program = os.environ["VELMORA_PROGRAM"]
        cls.launcher = ui.as_nobody(program)
        cls.app = harness.start_app(cls.launcher or program, [], {"GSETTINGS_BACKEND": "memory"})
        cls.app.use("main")
        cls.app.wait_for(lambda: ui.exists(cls.app, tid("nav-overview")), timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        if cls.launcher:
            shutil.rmtree(os.path.dirname(cls.launcher), ignore_errors=True)

    def loaded(self):
        return loaded(self.app)

    def open_page(self, page):
        open_page(self.app, page)

    def skip_unless_nobody(self):
        """The speed-up ends the running user's own processes: it is only run as nobody, who owns none here."""
        self.app.use("main")
        snap = self.app.invoke("get_state")["snapshot"]
        if self.launcher is None or snap["me"]["uid"] != 65534:
            ui.root_case_cannot_run(
                self, "needs root to run the program as nobody; the speed-up would end this user's processes")
        return snap
