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

    def test_the_panel_loads_the_processes_it_draws(self):
        app = self.app
        app.use("main")
        whole = app.wait_for(lambda: app.invoke("get_state")["snapshot"], timeout=20)
        self.assertEqual(whole["view"], "all")
        app.use("panel")
        state = app.invoke("get_state", {"view": "panel"})
        self.assertEqual(sorted(state.keys()), sorted(STATE_KEYS))
        cut = state["snapshot"]
        self.assertEqual(cut["view"], "panel")
        self.assertLess(len(cut["procs"]), len(whole["procs"]))
        with self.assertRaises(harness.InvokeError) as e:
            app.invoke("get_state", {"view": "everything"})
        self.assertIn("没有这种视图：everything", str(e.exception))
        # The hidden panel gets no samples: being shown, it loads the state
        # in its own view and draws its four apps from that alone.
        app.use("main")
        app.script_async("const done = arguments[arguments.length - 1];"
                         "window.__VELMORA__.emitTo('panel', 'panel-shown', null).then(done, done);")
        app.use("panel")
        app.wait_for(lambda: app.script(
            "return document.querySelectorAll('[data-testid=panel-top]').length") == 4, timeout=10)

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
