"""The native surfaces end to end: the tray item "main" on a StatusNotifier
host (a fake watcher on the private session bus), its menu driven over
dbusmenu, its icon and label following the load, and the floating ball drawn
round over the window below it by a compositing manager."""

import ctypes
import ctypes.util
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402

MAIN_ID = "com.velmora.monitor-main"
MENU = ["一键加速…", "打开主窗口", "暂停预警 1 小时", "隐藏悬浮球", "退出"]
PYTHON_GI = None


class FakeWindowManager:
    """What a window manager publishes on the root window for GDK to trust
    its work area: a check window naming itself, _NET_SUPPORTED with
    _NET_WORKAREA, and the work area. Gone with close()."""

    XA_ATOM, XA_CARDINAL, XA_WINDOW = 4, 6, 33

    def __init__(self, display_name):
        x = self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(display_name.encode())
        self.root = x.XDefaultRootWindow(self.dpy)
        self.check = x.XCreateSimpleWindow(self.dpy, self.root, -10, -10, 1, 1, 0, 0, 0)
        self.put(self.root, "_NET_SUPPORTING_WM_CHECK", self.XA_WINDOW, [self.check])
        self.put(self.check, "_NET_SUPPORTING_WM_CHECK", self.XA_WINDOW, [self.check])
        self.put(self.root, "_NET_SUPPORTED", self.XA_ATOM, [self.atom("_NET_WORKAREA")])

    def atom(self, name):
        return self.x.XInternAtom(self.dpy, name.encode(), 0)

    def put(self, window, name, kind, values):
        data = (ctypes.c_ulong * len(values))(*values)
        self.x.XChangeProperty(self.dpy, window, self.atom(name), kind, 32, 0, data, len(values))
        self.x.XFlush(self.dpy)

    def publish_workarea(self, x, y, w, h):
        self.put(self.root, "_NET_WORKAREA", self.XA_CARDINAL, [x, y, w, h])

    def close(self):
        for name in ("_NET_WORKAREA", "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK"):
            self.x.XDeleteProperty(self.dpy, self.root, self.atom(name))
        self.x.XCloseDisplay(self.dpy)  # the check window goes with the connection


class NativeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velmora-e2e-sni-")
        cls.log = os.path.join(cls.tmp, "watcher.log")
        cls.control = os.path.join(cls.tmp, "control")
        os.mkfifo(cls.control)
        cls.launcher = ui.with_watcher(os.environ["VELMORA_PROGRAM"], PYTHON_GI, cls.log, cls.control)
        cls.app = harness.start_app(cls.launcher, ["--hidden"])

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        shutil.rmtree(os.path.dirname(cls.launcher), ignore_errors=True)

    # -- what the watcher saw

    def records(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def item(self):
        """The newest complete view of the item "main", or None."""
        for r in reversed(self.records()):
            if r["event"] == "item" and r["props"].get("Id") == MAIN_ID and r["menu"]:
                return r
        return None

    def labels(self, item):
        return [e["label"] for e in item["menu"] if e["type"] != "separator" and e["visible"]]

    def click(self, label):
        with open(self.control, "w", encoding="utf-8") as f:
            f.write(json.dumps({"click": label}) + "\n")

    def wait_item(self, check, timeout=15):
        def ok():
            it = self.item()
            return it if it and check(it) else None
        return self.app.wait_for(ok, timeout=timeout)

    # -- tests

    def test_0_tray_item_registers_with_icon_and_menu(self):
        it = self.wait_item(lambda it: it["props"].get("IconName"), timeout=30)
        errors = [r for r in self.records() if r["event"] == "error"]
        self.assertEqual(errors, [])
        props = it["props"]
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertTrue(props["Title"])
        # The icon is a picture file the host can load by name.
        icon = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        with open(icon, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(self.labels(it), MENU)
        self.assertTrue(all(e["enabled"] for e in it["menu"] if e["type"] != "separator"))

    def test_1_ball_is_see_through_from_its_first_showing(self):
        app = self.app
        if harness.display().compositor is None:
            self.skipTest("no compositing manager (xcompmgr)")
        app.use("ball")
        app.wait_for(lambda: app.script("return document.visibilityState") == "visible", timeout=15)
        app.wait_for(lambda: ui.exists(app, ui.tid("ring-cpu")), timeout=10)
        r = app.window_rect()
        pad = 8
        # Nothing but the bare screen is below the ball at start.
        def painted():
            p = ui.shot(app, "native-ball-first.png", r, pad=pad)
            return p if ui.pixel(p, pad + 36, pad + 36) != ui.pixel(p, 1, pad + 2) else None
        path = app.wait_for(painted, timeout=10, interval=0.3)
        screen = ui.pixel(path, 1, pad + 2)
        corners = [ui.pixel(path, pad + 2, pad + 2), ui.pixel(path, pad + 2, pad + r["height"] - 3)]
        self.assertEqual(corners, [screen, screen], "the ball shows as a square: its window keeps an opaque first paint")

    def test_2_menu_entries_act_in_the_program(self):
        app = self.app
        self.wait_item(lambda it: self.labels(it) == MENU, timeout=30)
        app.use("main")
        # The page draws once offscreen at start, then stays hidden until opened.
        app.wait_for(lambda: app.script("return document.visibilityState") == "hidden", timeout=15)
        self.click("打开主窗口")
        app.wait_for(lambda: app.script("return document.visibilityState") == "visible", timeout=15)

        # Pausing alerts from the menu turns the entry into its opposite.
        self.click("暂停预警 1 小时")
        self.wait_item(lambda it: "恢复预警" in self.labels(it))
        self.assertGreater(app.invoke("get_state")["pausedUntil"], int(time.time() * 1000))
        self.click("恢复预警")
        self.wait_item(lambda it: "暂停预警 1 小时" in self.labels(it))
        self.assertEqual(app.invoke("get_state")["pausedUntil"], 0)

    def test_2b_fifty_menu_rebuilds_log_nothing(self):
        """Every rebuild of the tray menu once destroyed a menu the indicator
        had already freed (Gtk-CRITICAL ... GTK_IS_WIDGET on standard error)."""
        app = self.app
        self.wait_item(lambda it: "暂停预警 1 小时" in self.labels(it) or "恢复预警" in self.labels(it), timeout=30)
        before = len(app.output())
        flips = [("暂停预警 1 小时", "恢复预警"), ("恢复预警", "暂停预警 1 小时"),
                 ("隐藏悬浮球", "显示悬浮球"), ("显示悬浮球", "隐藏悬浮球")]
        rebuilds = 0
        while rebuilds < 52:
            for click, then in flips:
                if click not in self.labels(self.item()):
                    continue
                self.click(click)
                self.wait_item(lambda it, then=then: then in self.labels(it))
                rebuilds += 1
        time.sleep(1)
        log = app.output()[before:]
        bad = [line for line in log.splitlines()
               if "CRITICAL" in line or "Gtk-WARNING" in line or "GLib-GObject-WARNING" in line]
        self.assertEqual(bad, [], "the rebuilds logged:\n" + "\n".join(bad[:10]))

    def test_3_icon_and_label_follow_the_load(self):
        app = self.app
        app.use("main")
        first = self.wait_item(lambda it: it["props"].get("IconName"), timeout=30)
        # Rings (the default): the gauge shows figures in the picture, no text.
        self.assertEqual(first["props"].get("XAyatanaLabel", ""), "")

        ui.update_settings(app, trayMode="mem")
        it = self.wait_item(lambda it: it["props"].get("XAyatanaLabel", "").startswith("内存 "))
        before = ui.percent(it["props"]["XAyatanaLabel"])
        self.assertAlmostEqual(before, ui.mem_used_percent()[0], delta=5)
        icon_before = it["props"]["IconName"]

        # More memory in use: the label follows and matches this machine.
        ballast = b"\x01" * (1536 << 20)
        try:
            def follows(it):
                shown = ui.percent(it["props"].get("XAyatanaLabel", ""))
                return shown is not None and shown != before and abs(shown - ui.mem_used_percent()[0]) <= 3
            it = self.wait_item(follows)
        finally:
            del ballast

        # Back to the rings: the label goes away and the picture is redrawn.
        ui.update_settings(app, trayMode="rings")
        it = self.wait_item(lambda it: it["props"].get("XAyatanaLabel", "x") == "")
        self.wait_item(lambda it: it["props"]["IconName"] != icon_before)

    def test_4_floating_ball_is_round_over_the_window_below(self):
        app = self.app
        if harness.display().compositor is None:
            self.skipTest("no compositing manager (xcompmgr)")
        app.use("main")
        app.invoke("open_main")
        # Kept in full view: no sliding into the screen edge.
        ui.update_settings(app, ball=True, ballEdgeHide=False, ballOpacity=1.0)
        app.use("ball")

        def settled_in_view():
            # Visible, on the screen, and no longer sliding.
            r = app.window_rect()
            prev, last[0] = last[0], r
            return r if app.script("return document.visibilityState") == "visible" and r == prev and \
                r["x"] >= 0 and r["x"] + r["width"] <= ui.SCREEN[0] else None
        last = [None]
        ball = app.wait_for(settled_in_view, timeout=15, interval=0.3)
        # The main window goes below the ball, painted one plain colour.
        app.use("main")
        app.wd.s("POST", "/window/rect", {"x": ui.SCREEN[0] - 1180, "y": ui.SCREEN[1] - 760})
        main = app.window_rect()
        self.assertTrue(main["x"] <= ball["x"] and main["y"] <= ball["y"], (main, ball))
        app.script("const d = document.createElement('div'); d.id = 'e2e-under';"
                   "d.style.cssText = 'position:fixed;inset:0;z-index:99999;background:rgb(0,160,0)';"
                   "document.body.appendChild(d)")
        # There is no window manager here to keep the ball above the others:
        # showing it again puts it on top.
        ui.update_settings(app, ball=False)
        app.use("ball")
        app.wait_for(lambda: app.script("return document.visibilityState") == "hidden", timeout=10)
        app.use("main")
        ui.update_settings(app, ball=True)
        app.use("ball")
        last = [None]
        ball = app.wait_for(settled_in_view, timeout=15, interval=0.3)
        self.assertTrue(main["x"] <= ball["x"] and main["y"] <= ball["y"], (main, ball))
        app.wait_for(lambda: ui.exists(app, ui.tid("ball")), timeout=10)
        pad = 16
        green = (0, 160, 0)

        def near(a, b, tol=12):
            return all(abs(x - y) <= tol for x, y in zip(a, b))

        # The compositor paints after the window shows: wait for the ball.
        def painted():
            p = ui.shot(app, "native-ball.png", ball, pad=pad)
            mid = ui.pixel(p, pad + ball["width"] // 2, pad + ball["height"] // 2)
            return p if not near(mid, green) and near(ui.pixel(p, 2, 2), green) else None
        path = app.wait_for(painted, timeout=10, interval=0.3)
        # The square window is see-through around the round ball: each corner
        # shows the window below, the ball itself does not.
        w, h = ball["width"], ball["height"]
        corners = [ui.pixel(path, pad + x, pad + y) for x, y in ((2, 2), (w - 3, 2), (2, h - 3), (w - 3, h - 3))]
        self.assertTrue(all(near(c, green) for c in corners), corners)
        # Just outside the round ball only its faint shadow darkens the green.
        for x, y in ((14, 14), (w - 15, 14), (14, h - 15), (w - 15, h - 15)):
            r, g, b = ui.pixel(path, pad + x, pad + y)
            self.assertTrue(r <= 40 and g >= 110 and b <= 40,
                            "dark square around the ball: repaints add up where it should stay see-through "
                            + str(((x, y), (r, g, b))))


    def test_5_ball_size_follows_both_ways_without_an_old_ring(self):
        """A ball grown to 150 % once stayed at that size when set back, and
        the larger ring stayed visible in the window's corners."""
        app = self.app
        if harness.display().compositor is None:
            self.skipTest("no compositing manager (xcompmgr)")
        green = (0, 160, 0)

        def near(a, b, tol=12):
            return all(abs(x - y) <= tol for x, y in zip(a, b))

        seen = []

        def ball_width_is(want):
            app.use("ball")
            r = app.window_rect()
            seen.append(r)
            return r if abs(r["width"] - want) <= 2 and r["height"] == r["width"] else None

        app.use("main")
        ui.update_settings(app, ball=True, ballEdgeHide=False, ballOpacity=1.0, ballSize=1.5)
        big = app.wait_for(lambda: ball_width_is(108), timeout=15, interval=0.3)
        app.use("main")
        ui.update_settings(app, ballSize=0.7)
        try:
            small = app.wait_for(lambda: ball_width_is(50), timeout=15, interval=0.3)
        except AssertionError:
            self.fail("the ball did not shrink: " + str(seen[-3:]))
        self.assertLess(small["width"], big["width"])
        app.use("main")
        ui.update_settings(app, ballSize=1.0)
        ball = app.wait_for(lambda: ball_width_is(72), timeout=15, interval=0.3)
        app.use("ball")
        pad = 16

        def settled():
            p = ui.shot(app, "native-ball-shrunk.png", ball, pad=pad)
            w, h = ball["width"], ball["height"]
            corners = [ui.pixel(p, pad + x, pad + y) for x, y in ((2, 2), (w - 3, 2), (2, h - 3), (w - 3, h - 3))]
            return (p, corners) if near(ui.pixel(p, 2, 2), green) else None
        path, corners = app.wait_for(settled, timeout=10, interval=0.3)
        self.assertTrue(all(near(c, green) for c in corners),
                        "the corners of the shrunk ball still show the larger ring: " + str(corners))

    def test_6_ball_settles_inside_a_work_area_published_later(self):
        """A panel appearing on the right shrinks the work area, which the
        window manager publishes only on the root window: the ball settles
        inside the new work area, not at the screen's old edge."""
        app = self.app
        app.use("main")
        ui.update_settings(app, ball=True, ballEdgeHide=False, ballSize=1.0)
        app.use("ball")

        def full_size():
            r = app.window_rect()
            return r if r["width"] == 72 else None
        start = app.wait_for(full_size, timeout=10)
        self.assertGreater(start["x"], ui.SCREEN[0] // 2, "the ball starts at the right edge")
        right = ui.SCREEN[0] - 200
        wm = FakeWindowManager(harness.display().name)
        try:
            def inside():
                # GDK looks for a new window manager at most every 15 s; a
                # real one republishes its work area whenever it changes.
                wm.publish_workarea(0, 0, right, ui.SCREEN[1])
                app.invoke("ball_settle")
                r = app.window_rect()
                return r if abs(r["x"] + r["width"] - (right - 8)) <= 1 else None
            app.wait_for(inside, timeout=30, interval=1)
        finally:
            wm.close()
            time.sleep(0.5)
            app.invoke("ball_settle")


if __name__ == "__main__":
    ui.program_or_skip()
    PYTHON_GI = ui.python_with_gi()
    if PYTHON_GI is None:
        print("skipping: no python3 with gi.repository.Gio (Debian: python3-gi, gir1.2-glib-2.0)", flush=True)
        sys.exit(harness.SKIP)
    ui.run_tests(unittest)
