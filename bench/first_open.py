#!/usr/bin/env python3
"""The first open of the panel and of the main window, after a start at login.

Each run starts the program with --hidden (as at login, no automation flag) in
a fresh home under a private Xvfb and session bus, with a stand-in tray host
(tests/e2e/fake_sni_watcher.py, needs python3-gi). After it settled it opens

  main    from the tray menu ("打开主窗口")
  panel   from the tray menu ("一键加速…"), over the main window

and times each open from the request to the first frame of the page: the
moment the window's content on the screen is no longer a plain surface (an
unpainted view shows one colour: its background, or what lies under a
see-through window). The same is done a second time for each, for
comparison with a warm window.

    bench/first_open.py [--program build/src/app/main/velmora] [--runs 3]
"""

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

import benchlib as bl

sys.path.insert(0, os.path.join(bl.ROOT, "tests", "e2e"))
import ui_driver  # noqa: E402  (python_with_gi, with_watcher)

PANEL_W, MAIN_W = 360, 1180
POLL_S = 0.004


class Screen(bl.X):
    """Adds reading pixels of the screen and closing a window to bl.X."""

    def __init__(self, display_name):
        super().__init__(display_name)
        x = self.x11
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.width, self.height = x.XDisplayWidth(self.dpy, 0), x.XDisplayHeight(self.dpy, 0)
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]

    class _Image(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    class _ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 8)]

    def close_window(self, window):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        ev = self._ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = window
        ev.message_type = self.x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = self.x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        self.x11.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.x11.XSync(self.dpy, 0)

    def pixels(self, x, y, w, h):
        """The pixels of a screen area, row by row, 3 bytes each (the area
        is clipped to the screen: X ends the client on a BadMatch for an
        area past its edge)."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        if x1 <= x0 or y1 <= y0:
            return []
        img = self.x11.XGetImage(self.dpy, self.root, x0, y0, x1 - x0, y1 - y0, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return []
        im = self._Image.from_address(img)
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        out = []
        for row in range(im.height):
            line = data[row * im.bytes_per_line: row * im.bytes_per_line + im.width * 4]
            out.extend(line[i:i + 3] for i in range(0, len(line), 4))
        self.libc.free(im.data)
        self.libc.free(img)
        return out

    def remember(self):
        """Keeps the whole screen as it is now, for under()."""
        self.shot = self.pixels(0, 0, self.width, self.height)

    def under(self, x, y, w, h):
        """cross() of the remembered screen."""
        def px(i, j):
            return self.shot[j * self.width + i] if 0 <= i < self.width and 0 <= j < self.height else b""
        row = [px(i, y + h // 3) for i in range(max(0, x), min(self.width, x + w))]
        col = [px(x + w // 3, j) for j in range(max(0, y), min(self.height, y + h))]
        return row + col

    def cross(self, x, y, w, h):
        """A row and a column of pixels through a window's rectangle."""
        return self.pixels(x, y + h // 3, w, 1) + self.pixels(x + w // 3, y, 1, h)


def window_of_width(screen, width):
    for w in screen.shown_windows():
        if abs(w[3] - width) <= 2:
            return w
    return None


def time_open(screen, width, request, timeout=20):
    """Seconds from request() to the first frame with page content in the
    shown window of this width: a cross through the window holds more than
    a few colours that were not there before (an unpainted view is one
    plain colour, or shows what lies under a see-through window)."""
    before = None
    screen.remember()
    t0 = time.monotonic()
    request()
    deadline = t0 + timeout
    while time.monotonic() < deadline:
        w = window_of_width(screen, width)
        if w:
            if before is None:
                before = screen.under
            now = screen.cross(*w[1:])
            old = before(*w[1:])
            if len({p for p, q in zip(now, old) if p != q}) > 6:
                return time.monotonic() - t0
        time.sleep(POLL_S)
    raise RuntimeError("no window %d px wide showed its page" % width)


def wait_closed(screen, width, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not window_of_width(screen, width):
            return
        time.sleep(0.05)
    raise RuntimeError("the window %d px wide stayed open" % width)


def one_run(program, python_gi, display, settle):
    tmp = bl.temp_dir("velmora-open-")
    env = bl.user_env(display, tmp)
    bus = bl.SessionBus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    log = os.path.join(tmp, "watcher.log")
    control = os.path.join(tmp, "control")
    os.mkfifo(control)
    launcher = ui_driver.with_watcher(program, python_gi, log, control)
    app = None
    screen = Screen(display.name)
    out = {}
    try:
        app = subprocess.Popen([launcher, "--hidden"], env=env, stdout=open(os.path.join(tmp, "app.log"), "wb"),
                               stderr=subprocess.STDOUT, start_new_session=True)
        time.sleep(settle)
        if app.poll() is not None:
            raise RuntimeError("the program ended (%s)" % app.returncode)

        def tray_click(label):
            def go():
                with open(control, "w", encoding="utf-8") as f:
                    f.write(json.dumps({"click": label}) + "\n")
            return go

        for round_ in ("first", "again"):
            out["main " + round_] = time_open(screen, MAIN_W, tray_click("打开主窗口"))
            time.sleep(1.5)
            # Without a window manager the focus follows the pointer and the
            # panel hides when it loses it: it opens over the main window
            # here, which keeps the focus in the program.
            out["panel " + round_] = time_open(screen, PANEL_W, tray_click("一键加速…"))
            time.sleep(1.5)
            # Closing the main window only hides it, as its close button does;
            # the panel goes with the focus.
            screen.close_window(window_of_width(screen, MAIN_W)[0])
            wait_closed(screen, MAIN_W)
            if window_of_width(screen, PANEL_W):
                screen.close_window(window_of_width(screen, PANEL_W)[0])
            wait_closed(screen, PANEL_W)
            time.sleep(1.5)
        return out
    finally:
        screen.close()
        bl.kill_group(app)
        bus.close()
        bl.remove_tree(tmp)
        bl.remove_tree(os.path.dirname(launcher))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=bl.default_program())
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--settle", type=float, default=8, help="seconds after start before the first open")
    args = ap.parse_args()
    if not args.program or not os.path.exists(args.program):
        sys.exit("first_open: no program; build it (scripts/run.sh builds build/) or pass --program")
    python_gi = ui_driver.python_with_gi()
    if not python_gi:
        sys.exit("first_open: no python3 with gi.repository.Gio (Debian: python3-gi, gir1.2-glib-2.0)")
    display = bl.harness.Display()
    results = {}
    try:
        for i in range(args.runs):
            r = one_run(args.program, python_gi, display, args.settle)
            for k, v in r.items():
                results.setdefault(k, []).append(v * 1000)
            print("run %d: " % (i + 1) + ", ".join("%s %.0f ms" % (k, v * 1000) for k, v in r.items()), flush=True)
    finally:
        display.close()
    for k, v in results.items():
        print("%-12s median %4.0f ms, min %4.0f ms, max %4.0f ms" % (k, statistics.median(v), min(v), max(v)))


if __name__ == "__main__":
    main()
