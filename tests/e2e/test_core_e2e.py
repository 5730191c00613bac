"""The core end to end: the real program under Xvfb answers get_state from a
page, and a second launch brings up the running instance's main window."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The seven state keys, then the home folder the pages shorten to "~".
STATE_KEYS = ["snapshot", "history", "longHistory", "alerts", "settings", "pausedUntil", "autostart", "home"]


def page_visible(app):
    app.use("main")
    return app.script("return document.visibilityState") == "visible"


class CoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.start_app(os.environ.get("VELMORA_PROGRAM"), ["--hidden"])

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_get_state_answers_its_keys(self):
        app = self.app
        app.use("main")
        state = app.invoke("get_state")
        # (key order is checked by the unit tests; WebDriver does not keep it)
        self.assertEqual(sorted(state.keys()), sorted(STATE_KEYS))
        self.assertIsInstance(state["history"], list)
        self.assertIsInstance(state["alerts"], list)
        self.assertEqual(state["settings"]["intervalMs"], 2000)
        self.assertIsInstance(state["pausedUntil"], int)
        self.assertIs(state["autostart"], False)

    def test_bad_arguments_answer_the_decoders_text(self):
        app = self.app
        app.use("main")
        with self.assertRaises(harness.InvokeError) as e:
            app.invoke("alive", {"pids": [4294967295]})
        self.assertIn("invalid args `pids` for command `alive`", str(e.exception))
        self.assertEqual(app.invoke("alive", {"pids": []}), [])

    def test_zz_second_launch_shows_the_running_main_window(self):
        app = self.app
        # Started with --hidden: the page is drawn once offscreen, then hidden.
        app.wait_for(lambda: not page_visible(app), timeout=15)
        second = app.launch_again(["--hidden"])
        self.assertEqual(second.returncode, 0, second.stdout)
        app.wait_for(lambda: page_visible(app), timeout=20)


if __name__ == "__main__":
    harness.require_tools()
    program = os.environ.get("VELMORA_PROGRAM")
    if not program or not os.path.exists(program):
        print("skipping: no program (set VELMORA_PROGRAM)", flush=True)
        sys.exit(harness.SKIP)
    try:
        result = unittest.main(exit=False, verbosity=2).result
    finally:
        harness.close_display()
    sys.exit(0 if result.wasSuccessful() else 1)
