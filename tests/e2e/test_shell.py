"""The desktop shell end to end: windows, the IPC bridge, events, page safety,
single instance. Runs the shell test program (VELMORA_SHELL_DEMO) under Xvfb."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CONFIGURED = {"main": (1180, 760), "panel": (360, 520), "ball": (72, 72)}
# Each window loads a page of its own, with its own script and style sheet.
PAGES = {"main": "index", "panel": "panel", "ball": "ball"}


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.start_app(args=["--hidden"])

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def setUp(self):
        self.app.use("main")

    def test_0_windows_exist_hidden_with_configured_sizes(self):
        state = self.app.invoke("window_state")
        for label, (w, h) in CONFIGURED.items():
            with self.subTest(label=label):
                self.assertTrue(state[label]["exists"])
                self.assertFalse(state[label]["visible"])
                scale = state[label]["scale"]
                if label == "panel":
                    # The panel's page fits the height to its content.
                    self.assertEqual(state[label]["rect"][2], w * scale)
                else:
                    self.assertEqual(state[label]["rect"][2:], [w * scale, h * scale])
                # Hidden windows keep live pages (drawn once offscreen at start).
                self.app.use(label)
                self.app.wait_for(lambda: self.app.script("return document.visibilityState") == "hidden", timeout=15)
                self.assertEqual(self.app.script("return window.__VELMORA__.label"), label)
                got = self.app.script(
                    "return [location.pathname, document.querySelector('script').getAttribute('src'),"
                    " document.querySelector('link[rel=stylesheet]').getAttribute('href')]")
                page = PAGES[label]
                want = ["/%s.html" % page, "./assets/%s.js" % page, "./assets/%s.css" % page]
                if got[1] == "/assets/index.js":
                    # A build without the web UI embeds only the placeholder page: every window loads it.
                    want = ["/index.html", "/assets/index.js", "/assets/index.css"]
                self.assertEqual(got, want)
        self.assertFalse(state["nope"]["exists"])
        self.assertEqual(state["nope"]["scale"], 2.0)
        self.assertIsNone(state["nope"]["rect"])

    def test_invoke_round_trips_and_errors(self):
        app = self.app
        self.assertEqual(app.invoke("ping", {"n": 1, "t": "中文"}),
                         {"pong": True, "label": "main", "args": {"n": 1, "t": "中文"}})
        app.use("ball")
        self.assertEqual(app.invoke("ping")["label"], "ball")
        self.assertEqual(app.invoke("ping_later"), "later")
        # The shell's own queries about the calling window.
        self.assertIs(app.invoke("plugin:window|is_visible"), False)
        self.assertEqual(app.invoke("plugin:window|scale_factor"), 1)
        cases = [
            ("fail", {"why": "磁盘"}, "出错了：磁盘"),
            ("nope", {}, "Command nope not found"),
            ("Ping", {}, "Command Ping not found"),
            ("ping ", {}, "Command ping  not found"),
            ("plugin:autostart|enable", {}, "Command plugin:autostart|enable not allowed by ACL"),
            ("plugin:window|hide", {}, "Command plugin:window|hide not allowed by ACL"),
            ("plugin:window|set_size", {"width": "x"}, "invalid args for command plugin:window|set_size"),
        ]
        for cmd, args, text in cases:
            with self.subTest(cmd=cmd):
                with self.assertRaises(harness.InvokeError) as ctx:
                    app.invoke(cmd, args)
                self.assertEqual(str(ctx.exception), text)
        # Many calls at once each get their own reply.
        got = app.script_async(
            "const done = arguments[0];"
            "Promise.all([...Array(20).keys()].map(i => window.__VELMORA__.invoke('ping', {i})))"
            ".then(r => done(r.map(x => x.args.i)), e => done(String(e)));")
        self.assertEqual(got, list(range(20)))

    def test_forged_or_missing_key_is_refused(self):
        for msg in ({"cmd": "ping", "args": {}, "key": "0" * 64},
                    {"cmd": "ping", "args": {}},
                    {"cmd": "ping", "args": {}, "key": 42}):
            with self.subTest(msg=msg):
                got = self.app.script_async(
                    "const done = arguments[1];"
                    "window.webkit.messageHandlers.velmora.postMessage(arguments[0])"
                    ".then(v => done(['ok', v]), e => done(['err', String(e && e.message || e)]));", msg)
                self.assertEqual(got, ["err", "invalid invoke key"])
        # The key is not exposed on the page's API.
        self.assertNotIn("key", self.app.script("return Object.keys(window.__VELMORA__)"))

    def test_events_reach_all_or_one_window(self):
        app = self.app
        for label in CONFIGURED:
            app.use(label)
            app.script("window.__got = []; window.__VELMORA__.listen('e2e', e => window.__got.push(e));"
                       "window.__VELMORA__.listen('ball-accel', e => window.__got.push(e));")
        app.use("main")
        app.invoke("emit", {"event": "e2e", "payload": {"n": 1, "s": "</script>\u2028"}})
        app.invoke("emit", {"event": "e2e", "payload": 2, "to": "panel"})
        # The page sends "ball-accel" to the ball itself.
        app.script_async("const done = arguments[0];"
                         "window.__VELMORA__.emitTo('ball', 'ball-accel', {ended: 3, freed: 1024}).then(done, done);")
        expected = {
            "main": [{"event": "e2e", "payload": {"n": 1, "s": "</script>\u2028"}}],
            "panel": [{"event": "e2e", "payload": {"n": 1, "s": "</script>\u2028"}}, {"event": "e2e", "payload": 2}],
            "ball": [{"event": "e2e", "payload": {"n": 1, "s": "</script>\u2028"}},
                     {"event": "ball-accel", "payload": {"ended": 3, "freed": 1024}}],
        }
        for label, events in expected.items():
            with self.subTest(label=label):
                app.use(label)
                app.wait_for(lambda: len(app.script("return window.__got")) >= len(events))
                time.sleep(0.2)
                self.assertEqual(app.script("return window.__got"), events)
        # Unlisten stops delivery.
        app.use("main")
        app.script("window.__n = 0; const off = window.__VELMORA__.listen('e2e-off', () => window.__n++);"
                   "window.__off = off;")
        app.invoke("emit", {"event": "e2e-off"})
        app.wait_for(lambda: app.script("return window.__n") == 1)
        app.script("window.__off()")
        app.invoke("emit", {"event": "e2e-off"})
        app.invoke("ping")  # events and replies are delivered in order
        time.sleep(0.2)
        self.assertEqual(app.script("return window.__n"), 1)

    def test_pages_share_local_storage(self):
        self.app.script("localStorage.setItem('e2e.shared', 'from-main')")
        self.app.use("panel")
        self.assertEqual(self.app.script("return localStorage.getItem('e2e.shared')"), "from-main")

    def test_navigation_and_new_windows_are_refused(self):
        app = self.app
        app.use("panel")
        self.assertIsNone(app.script("return window.open('https://example.com/')"))
        app.script("location.href = 'https://example.com/'")
        time.sleep(0.5)
        self.assertEqual(app.script("return location.href"), "velmora://app/panel.html")
        # Inline scripts are blocked by the content security policy.
        app.script("window.__inline = 0; const s = document.createElement('script');"
                   "s.textContent = 'window.__inline = 1'; document.body.appendChild(s);")
        self.assertEqual(app.script("return window.__inline"), 0)

    def test_window_operations_and_screenshot(self):
        app = self.app
        app.invoke("show", {"label": "main"})
        app.invoke("show", {"label": "panel"})
        app.wait_for(lambda: app.script("return document.visibilityState") == "visible")
        state = app.invoke("window_state")
        self.assertTrue(state["main"]["visible"])
        self.assertTrue(state["panel"]["visible"])
        self.assertFalse(state["ball"]["visible"])
        # The panel sizes itself (logical pixels).
        app.use("panel")
        app.invoke("plugin:window|set_size", {"width": 360, "height": 300})
        scale = state["panel"]["scale"]
        app.wait_for(lambda: app.invoke("window_state")["panel"]["rect"][2:] == [360 * scale, 300 * scale])
        # The real window follows both ways (it once grew but never shrank).
        for height in (600, 450, 300):
            app.invoke("plugin:window|set_size", {"width": 360, "height": height})
            try:
                app.wait_for(lambda: app.window_rect()["height"] == height, timeout=5)
            except AssertionError:
                self.fail("the panel stayed at %s instead of %d" % (app.window_rect(), height))
        app.invoke("hide", {"label": "panel"})
        # Pages follow their window's focus (no window manager here: only
        # the focus a freshly shown window takes is certain).
        app.use("main")
        app.invoke("hide", {"label": "main"})
        app.script("window.__focus = []; window.__VELMORA__.window.onFocusChanged(f => window.__focus.push(f));")
        app.invoke("show", {"label": "main"})
        app.wait_for(lambda: True in app.script("return window.__focus"))
        # The ball's page follows its window's moves.
        app.use("ball")
        app.script("window.__moves = []; window.__VELMORA__.window.onMoved(p => window.__moves.push(p));")
        app.invoke("move", {"label": "ball", "x": 400, "y": 300})  # placed while hidden
        app.invoke("show", {"label": "ball"})
        app.wait_for(lambda: app.script("return window.__moves")[-1:] == [{"x": 400, "y": 300}])
        app.invoke("move", {"label": "ball", "x": 300, "y": 200})
        app.wait_for(lambda: {"x": 300, "y": 200} in app.script("return window.__moves"))
        self.assertEqual(app.invoke("window_state")["ball"]["rect"][:2], [300, 200])
        app.invoke("hide", {"label": "ball"})
        app.use("main")
        # The main window never goes below its minimum size.
        app.invoke("plugin:window|set_size", {"width": 500, "height": 300})
        app.wait_for(lambda: app.invoke("window_state")["main"]["rect"][2:] == [900 * scale, 580 * scale])
        app.invoke("plugin:window|set_size", {"width": 1180, "height": 760})
        app.wait_for(lambda: app.invoke("window_state")["main"]["rect"][2:] == [1180 * scale, 760 * scale])
        time.sleep(1.0)  # let the page settle before the picture
        path = app.screenshot("shell-main.png")
        self.assertGreater(os.path.getsize(path), 1000)

    def test_second_launch_shows_running_main_window(self):
        app = self.app
        app.invoke("hide", {"label": "main"})
        app.wait_for(lambda: not app.invoke("window_state")["main"]["visible"])
        second = app.launch_again(["--hidden"])
        self.assertEqual(second.returncode, 0, second.stdout)
        app.wait_for(lambda: app.invoke("window_state")["main"]["visible"])

    def test_tray_images_login_item_and_menu(self):
        app = self.app
        folder = os.path.join(app.env["XDG_RUNTIME_DIR"], "com.velmora.monitor")
        app.invoke("tray")
        with self.assertRaises(harness.InvokeError):
            app.invoke("tray")  # one item per id
        app.invoke("tray_image")
        # Each new picture takes the other of two names, so the host reloads it.
        for name in ("main-1.png", "main-0.png"):
            path = os.path.join(folder, name)
            app.wait_for(lambda: os.path.exists(path))
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", "com.velmora.monitor.desktop")
        self.assertTrue(app.invoke("autostart", {"enabled": True}))
        with open(entry) as f:
            self.assertIn("Exec=%s --hidden\n" % app.program, f.read())
        self.assertFalse(app.invoke("autostart", {"enabled": False}))
        self.assertFalse(os.path.exists(entry))

        app.invoke("show", {"label": "main"})
        app.wait_for(lambda: app.script("return document.visibilityState") == "visible")
        app.invoke("popup")
        self.assertTrue(app.invoke("ping")["pong"])

    def test_shell_calls_from_other_threads_never_wait_for_the_main_loop(self):
        got = self.app.invoke("calls_from_thread")
        # Answered from the copies, with the requests already applied.
        self.assertEqual(got, {"visible": True, "rect": [120, 140, 80, 80], "monitors": 1,
                               "at": True, "outside": False})


if __name__ == "__main__":
    harness.require_tools()
    try:
        result = unittest.main(exit=False, verbosity=2).result
    finally:
        harness.close_display()
    sys.exit(0 if result.wasSuccessful() else 1)
