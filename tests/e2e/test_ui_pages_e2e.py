"""The pages end to end: every main-window page through the sidebar, and the
speed-up started from the floating ball into the panel, with its result on
the ball.

The program runs as the unprivileged user nobody (see ui_driver.as_nobody):
the speed-up only ever considers the running user's own processes, and this
test must never end anything else on this machine. Nobody owns nothing here
but the program, so there is nothing to clean."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ui_driver as ui  # noqa: E402
from main_pages import PAGES, MainWindowTest, wait_shown  # noqa: E402
from ui_driver import tid  # noqa: E402

NOTHING_TO_CLEAN = "现在没有该关的进程，电脑挺干净"


class PagesTest(MainWindowTest):
    def test_0_every_page_opens_from_the_sidebar(self):
        app = self.app
        wait_shown(app, "main")
        for i, page in enumerate(PAGES):
            with self.subTest(page=page):
                self.open_page(page)
                self.assertFalse(ui.exists(app, tid("main-failed")), ui.text(app, tid("main-failed")))
                # One page at a time.
                self.assertEqual(app.script("return document.querySelectorAll('section.page').length"), 1)
                ui.shot(app, "page-%02d-%s.png" % (i + 1, page))

    def test_1_speed_up_from_the_ball_with_nothing_to_clean(self):
        app = self.app
        snap = self.skip_unless_nobody()
        self.assertEqual(snap["suggest"], [])

        # A click on the ball (a double click would open the main window).
        wait_shown(app, "ball", 15)
        ui.click(app, tid("ball"))
        wait_shown(app, "panel", 15)
        app.wait_for(self.loaded, timeout=15)
        toasts = lambda: app.script(  # noqa: E731
            "return [...document.querySelectorAll(arguments[0])].map(t => t.textContent.trim())", tid("toast"))
        app.wait_for(lambda: NOTHING_TO_CLEAN in toasts(), timeout=10)
        self.assertFalse(ui.exists(app, tid("accel")))  # no dialog with an empty list
        ui.shot(app, "panel-nothing-to-clean.png")

        # The ball reports the run.
        app.use("ball")
        app.wait_for(lambda: app.script(
            "return document.querySelector(arguments[0]).dataset.mode", tid("ball")) == "done", timeout=10)
        self.assertEqual(ui.text(app, tid("ball-big")), "干净")
        self.assertEqual(ui.text(app, tid("ball-small")), "无需清理")
        ui.shot(app, "ball-nothing-to-clean.png", pad=12)

        # The panel's own button says the same.
        app.use("panel")
        app.wait_for(lambda: NOTHING_TO_CLEAN not in toasts(), timeout=10)  # the first one timed out
        ui.click(app, tid("panel-accel"))
        app.wait_for(lambda: NOTHING_TO_CLEAN in toasts(), timeout=10)
        self.assertFalse(ui.exists(app, tid("accel")))

        # The same through the command the ball's menu uses.
        app.use("ball")
        app.invoke("ball_accel")
        app.wait_for(lambda: app.script(
            "return document.querySelector(arguments[0]).dataset.mode", tid("ball")) == "done", timeout=10)


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
