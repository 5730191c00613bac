"""The floating ball under a real pointer (xdotool), without a window manager
and under one (openbox): a drag moves it, a right click pops its menu with
the press that asked for it, a single click opens the panel also right after
the ball came out of the screen edge, and the tooltip of the ball does not
stay over the panel that click opened.

Each display gets its own program. The single click starts a speed-up, which
ends the running user's own processes: it runs only as nobody (root needed),
who owns nothing here but the program; scripts/test.sh runs this test in its
root-only step."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from ui_driver import tid  # noqa: E402

NO_TRIGGER = "no trigger event for menu popup"


class XWindows:
    """The X server's top-level windows, read through libX11."""

    def __init__(self, name):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(harness.XWindowAttributes)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that went away between the listing and the read is no
        # reason to end the test.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self.handler)
        self.x = x
        self.dpy = x.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + name)
        self.type_atom = x.XInternAtom(self.dpy, b"_NET_WM_WINDOW_TYPE", 0)
        self.kinds = {x.XInternAtom(self.dpy, ("_NET_WM_WINDOW_TYPE_" + k).encode(), 0): k.lower()
                      for k in ("TOOLTIP", "POPUP_MENU", "DROPDOWN_MENU", "MENU")}

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def _kind(self, w):
        kind, fmt, n, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.dpy, w, self.type_atom, 0, 1, 0, 4, ctypes.byref(kind), ctypes.byref(fmt),
                                     ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0:
            return None
        try:
            if not data.value or n.value < 1:
                return None
            return self.kinds.get(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0])
        finally:
            if data.value:
                self.x.XFree(data)

    def shown(self, kind):
        """The viewable override-redirect windows of one kind ("tooltip",
        "popup_menu"): a list of (x, y, width, height)."""
        x = self.x
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x.XSync(self.dpy, 0)
        if not x.XQueryTree(self.dpy, x.XDefaultRootWindow(self.dpy), ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = []
        try:
            for i in range(n.value):
                a = harness.XWindowAttributes()
                if not x.XGetWindowAttributes(self.dpy, kids[i], ctypes.byref(a)):
                    continue
                if a.map_state == 2 and a.override_redirect and self._kind(kids[i]) == kind:
                    out.append((a.x, a.y, a.width, a.height))
        finally:
            if kids:
                x.XFree(kids)
        return out


class BallPointer:
    """One program on its own display; `wm` starts openbox there first."""

    def __init__(self, wm):
        self.display = harness.Display()
        self.wm = None
        if wm:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display.name),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            # A window manager announces itself on the root window once it runs.
            deadline = time.time() + 20
            while subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                                 capture_output=True, text=True).stdout.find("window id") < 0:
                if time.time() > deadline:
                    raise RuntimeError("openbox did not start")
                time.sleep(0.1)
        program = os.environ["VELMORA_PROGRAM"]
        self.launcher = ui.as_nobody(program)
        self.app = harness.App(self.launcher or program, ["--hidden"], self.display, {"GSETTINGS_BACKEND": "memory"})
        self.x = XWindows(self.display.name)

    def env(self):
        return dict(os.environ, DISPLAY=self.display.name)

    def close(self):
        self.x.close()
        self.app.close()
        if self.launcher:
            shutil.rmtree(os.path.dirname(self.launcher), ignore_errors=True)
        harness._kill_group(self.wm)
        self.display.close()

    def xdo(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(), check=True)

    def as_nobody(self):
        self.app.use("main")
        return self.launcher is not None and self.app.invoke("get_state")["snapshot"]["me"]["uid"] == 65534

    def settings(self, **changes):
        self.app.use("main")
        ui.update_settings(self.app, **changes)

    def ball(self):
        self.app.use("ball")
        return self.app.window_rect()

    def still_ball(self, check=lambda r: True, timeout=15):
        """The ball's frame once it shows and stopped moving, and `check` holds."""
        app = self.app
        last = [None]

        def still():
            app.use("ball")
            if app.script("return document.visibilityState") != "visible":
                return None
            r = app.window_rect()
            prev, last[0] = last[0], r
            return r if r == prev and check(r) else None
        return app.wait_for(still, timeout=timeout, interval=0.25)

    def panel_shown(self):
        self.app.use("panel")
        return self.app.script("return document.visibilityState") == "visible"

    def drag(self, x0, y0, x1, y1, steps=12):
        self.xdo("mousemove", x0, y0)
        self.xdo("mousedown", 1)
        for i in range(1, steps + 1):
            self.xdo("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.03)
        self.xdo("mouseup", 1)


def centre(r):
    return r["x"] + r["width"] // 2, r["y"] + r["height"] // 2


class Common:
    """The same cases with and without a window manager."""

    WM = False

    @classmethod
    def setUpClass(cls):
        cls.p = BallPointer(cls.WM)
        cls.p.settings(ball=True, ballEdgeHide=False, ballSize=1.0, ballOpacity=1.0)

    @classmethod
    def tearDownClass(cls):
        cls.p.close()

    def tag(self):
        return "wm" if self.WM else "nowm"

    def test_1_a_drag_moves_the_ball(self):
        p = self.p
        p.settings(ballEdgeHide=False)
        for n in range(3):
            start = p.still_ball()
            x, y = centre(start)
            dx, dy = -300 - 40 * n, -120 + 60 * n
            p.drag(x, y, x + dx, y + dy)
            try:
                moved = p.still_ball(lambda r: abs(r["x"] - start["x"]) > 20)
            except AssertionError:
                self.fail("drag %d did not move the ball from %s" % (n + 1, start))
            p.app.screenshot("ball-drag-%s-%d.png" % (self.tag(), n + 1),
                             {"x": moved["x"] - 40, "y": moved["y"] - 40, "width": 152, "height": 152})
            # The ball kept to the pointer (snapping only pulls it inside the margins).
            self.assertLessEqual(abs(moved["x"] - (start["x"] + dx)), 6, (start, moved))
            self.assertLessEqual(abs(moved["y"] - (start["y"] + dy)), 6, (start, moved))

    def test_2_a_right_click_pops_the_menu_from_its_press(self):
        p = self.p
        before = len(p.app.output())
        for n in range(8):
            x, y = centre(p.still_ball())
            p.xdo("mousemove", x, y)
            p.xdo("click", 3)
            try:
                menus = p.app.wait_for(lambda: p.x.shown("popup_menu"), timeout=5)
            except AssertionError:
                self.fail("right click %d showed no menu" % (n + 1))
            if n == 0:
                m = menus[0]
                p.app.screenshot("ball-menu-%s.png" % self.tag(),
                                 {"x": max(0, m[0] - 90), "y": max(0, m[1] - 90), "width": m[2] + 180,
                                  "height": m[3] + 180})
            p.xdo("key", "Escape")
            p.app.wait_for(lambda: not p.x.shown("popup_menu"), timeout=5)
        log = p.app.output()[before:]
        self.assertNotIn(NO_TRIGGER, log)

    def test_3_a_click_opens_the_panel_and_leaves_no_tooltip_over_it(self):
        p = self.p
        if not p.as_nobody():
            ui.root_case_cannot_run(
                self, "the speed-up ends this user's own processes: runs only as nobody (needs root)")
        p.settings(ballEdgeHide=False)
        ball = p.still_ball()
        x, y = centre(ball)
        # Resting on the ball until its tooltip shows.
        p.xdo("mousemove", x - 3, y)
        p.xdo("mousemove", x, y)
        p.app.wait_for(lambda: p.x.shown("tooltip"), timeout=10)
        p.xdo("click", 1)
        p.app.wait_for(p.panel_shown, timeout=15)
        # The ball shows the run's result, with a new status that refreshed
        # what is under the pointer; then no tooltip is left standing.
        p.app.use("ball")
        p.app.wait_for(lambda: p.app.script(
            "return document.querySelector(arguments[0]).dataset.mode", tid("ball")) == "done", timeout=15)
        shot = p.app.screenshot("ball-click-panel-%s.png" % self.tag(),
                                {"x": 0, "y": 0, "width": ui.SCREEN[0], "height": ui.SCREEN[1]})
        self.assertEqual(p.x.shown("tooltip"), [], "the ball's tooltip stayed over the panel: " + shot)
        p.app.use("panel")
        p.app.invoke("hide_panel")
        p.app.wait_for(lambda: not p.panel_shown(), timeout=10)
        p.xdo("mousemove", 10, 10)

    def test_4_the_first_click_after_the_ball_came_out_of_the_edge_opens_the_panel(self):
        p = self.p
        if not p.as_nobody():
            ui.root_case_cannot_run(
                self, "the speed-up ends this user's own processes: runs only as nobody (needs root)")
        # Dragged near the right edge it settles there, then docks: half of
        # it past the screen's edge.
        p.settings(ballEdgeHide=True)
        x, y = centre(p.still_ball())
        p.drag(x, y, ui.SCREEN[0] - 60, y)
        p.xdo("mousemove", ui.SCREEN[0] // 2, 10)
        docked = p.still_ball(lambda r: r["x"] + r["width"] // 2 >= ui.SCREEN[0] - 1, timeout=20)
        # The pointer comes over its visible half: it slides out.
        p.xdo("mousemove", ui.SCREEN[0] - 10, docked["y"] + docked["height"] // 2)
        out = p.still_ball(lambda r: r["x"] + r["width"] < ui.SCREEN[0], timeout=10)
        x, y = centre(out)
        p.xdo("mousemove", x, y)
        p.xdo("click", 1)
        try:
            p.app.wait_for(p.panel_shown, timeout=10)
        except AssertionError:
            self.fail("the first click after the ball came out opened no panel")
        p.app.use("panel")
        p.app.invoke("hide_panel")
        p.app.wait_for(lambda: not p.panel_shown(), timeout=10)


    def test_5_a_badge_that_went_leaves_no_pixels(self):
        """A badge that went leaves no pixels. WebKit lays each paint of a
        see-through window over the last one: the badge, outside the round
        ball, stayed on the screen after it went."""
        p = self.p
        if self.WM or p.display.compositor is None:
            self.skipTest("once, on the display without a window manager; needs xcompmgr")
        p.settings(ballEdgeHide=False)
        p.xdo("mousemove", 10, 10)
        ball = p.still_ball()
        spot = (62, 10)  # inside the badge, outside the ball's circle

        def status(sug):
            p.app.use("main")
            p.app.script("window.__VELMORA__.emitTo('ball', 'ball', arguments[0])",
                         {"cpu": 5, "mem": 40, "level": "ok", "sug": sug, "sugMem": 0, "scale": 1, "alpha": 1})

        bare = ui.pixel(p.app.screenshot("ball-badge-%s.png" % self.tag(), ball), 2, 2)

        def badge_painted():
            status(3)  # the core's next status may take it away again
            shot = p.app.screenshot("ball-badge-%s.png" % self.tag(), ball)
            return shot if ui.pixel(shot, *spot) != bare else None
        p.app.wait_for(badge_painted, timeout=15, interval=0.3)
        status(0)
        p.app.use("ball")
        p.app.wait_for(lambda: not ui.exists(p.app, tid("ball-badge")), timeout=10)
        try:
            p.app.wait_for(lambda: ui.pixel(p.app.screenshot("ball-badge-gone-%s.png" % self.tag(), ball),
                                            *spot) == bare, timeout=5, interval=0.3)
        except AssertionError:
            self.fail("the badge that went stays on the screen: artifacts/ball-badge-gone-%s.png" % self.tag())


class WithoutWindowManager(Common, unittest.TestCase):
    WM = False


class UnderOpenbox(Common, unittest.TestCase):
    WM = True


if __name__ == "__main__":
    ui.program_or_skip()
    for tool in ("xdotool", "openbox", "xprop"):
        if shutil.which(tool) is None:
            print("skipping: no %s" % tool, flush=True)
            sys.exit(harness.SKIP)
    ui.run_tests(unittest)
