"""End-to-end harness for the desktop shell (python3 standard library only).

It starts a private X server (Xvfb), a private D-Bus session (dbus-run-session),
the program with automation turned on, and WebKitWebDriver attached to the
program's pages; tests then drive the pages over W3C WebDriver (HTTP on
localhost).

    import harness
    harness.require_tools()              # exits 77 (CTest "skipped") when a tool is missing
    with harness.start_app(program, ["--hidden"]) as app:
        app.use("main")                  # the WebDriver context of window "main"
        app.invoke("ping", {"a": 1})     # -> reply value; raises harness.InvokeError
        app.script("return document.title")
        app.script_async("const done = arguments[0]; setTimeout(() => done(1), 10)")
        app.wait_for(lambda: app.invoke("window_state")["main"]["visible"])
        app.screenshot("main.png")       # read from the X server, saved under artifacts/

How the program is reached: it runs with "--automation" and
WEBKIT_INSPECTOR_SERVER=127.0.0.1:<port>; WebKitWebDriver --target connects to
that port. Each window's web view is one WebDriver window handle; `use(label)`
switches to the handle whose page reports that label. Every app gets fresh
HOME / XDG_* folders under a temporary directory (app.home, app.env), so data
files, the single-instance lock and the autostart entry are private to it.
`app.launch_again(args)` starts a second copy in the same environment.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

SKIP = 77
ARTIFACTS = os.environ.get(
    "VELMORA_ARTIFACTS",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "artifacts"))
TOOLS = ["Xvfb", "dbus-run-session", "WebKitWebDriver"]


class XWindowAttributes(ctypes.Structure):
    """Xlib's XWindowAttributes, for XGetWindowAttributes through ctypes."""
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class InvokeError(Exception):
    """A command call that the page saw rejected; str() is the error text."""


def require_tools():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipping: missing " + ", ".join(missing), flush=True)
        sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _kill_group(proc):
    """Ends a process group this harness started (by its own id)."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=5)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


class Display:
    """A private Xvfb server; picks a free display number itself."""

    def __init__(self, size="1600x1000x24", compositor=True):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            _kill_group(self.proc)
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        # Transparent windows need a compositing manager.
        self.compositor = None
        if compositor and shutil.which("xcompmgr"):
            self.compositor = subprocess.Popen(
                ["xcompmgr"], env=dict(os.environ, DISPLAY=self.name),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def close(self):
        _kill_group(self.compositor)
        _kill_group(self.proc)


class WebDriver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as f:
                return json.load(f)["value"]
        except urllib.error.HTTPError as e:
            value = json.load(e).get("value", {})
            raise RuntimeError("WebDriver %s %s: %s" % (method, path, value.get("message", value)))

    def s(self, method, path, body=None, timeout=60):
        return self.request(method, "/session/%s%s" % (self.session, path), body, timeout)


class App:
    def __init__(self, program, args, display, env_extra=None):
        self.program = program
        self.tmp = tempfile.mkdtemp(prefix="velmora-e2e-")
        self.home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "run")
        for d in (self.home, runtime):
            os.makedirs(d, mode=0o700)
        self.inspector_port = free_port()
        self.env = dict(os.environ)
        for k in ("WEBKIT_INSPECTOR_HTTP_SERVER", "VELMORA_AUTOMATION"):
            self.env.pop(k, None)
        self.env.update({
            "DISPLAY": display.name,
            "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "WEBKIT_INSPECTOR_SERVER": "127.0.0.1:%d" % self.inspector_port,
            "NO_AT_BRIDGE": "1",
            # WebKit's own allocator maps memory that ASan never tracked; when
            # it lands where one of our finished threads had its stack, the
            # stale stack poison fails WebKit's IPC copies at random. The
            # system allocator keeps most blocks under ASan's view.
            "Malloc": "1",
        })
        # WebKit's own objects reach shared_ptr code compiled into the
        # sanitizer build; their missing type data is not a fault of ours.
        supp = os.path.join(self.tmp, "ubsan.supp")
        with open(supp, "w") as f:
            f.write("vptr_check:_Sp_counted_base\n")
        # The rest of those copies (WebKit's IPC memcpy into memory it mapped
        # itself) are not checked here; our own code's loads and stores stay
        # instrumented, and the unit tests keep every check.
        asan = self.env.get("ASAN_OPTIONS", "")
        self.env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "replace_intrin=0"
        ubsan = self.env.get("UBSAN_OPTIONS", "")
        self.env["UBSAN_OPTIONS"] = (ubsan + ":" if ubsan else "") + "suppressions=" + supp
        self.env.update(env_extra or {})
        self.log_path = os.path.join(self.tmp, "app.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["dbus-run-session", "--", program, "--automation"] + list(args),
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.driver_port = free_port()
        self.driver_proc = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % self.driver_port,
             "--target=127.0.0.1:%d" % self.inspector_port],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.wd = WebDriver(self.driver_port)
        self.handles = {}
        self._connect()

    # -- lifecycle

    def _connect(self, timeout=60):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended (%s):\n%s" % (self.proc.returncode, self.output()))
            try:
                value = self.wd.request("POST", "/session", {"capabilities": {"alwaysMatch": {}}}, timeout=20)
                self.wd.session = value["sessionId"]
                break
            except Exception as e:  # driver or program not listening yet
                last = e
                time.sleep(0.3)
        else:
            raise RuntimeError("no WebDriver session: %s\n%s" % (last, self.output()))
        self.wd.s("POST", "/timeouts", {"script": 20000})
        # Map each page to its window label (pages load asynchronously).
        while time.time() < deadline:
            for h in self.wd.s("GET", "/window/handles"):
                if h in self.handles.values():
                    continue
                self.wd.s("POST", "/window", {"handle": h})
                label = self.wd.s("POST", "/execute/sync", {
                    "script": "return window.__VELMORA__ ? window.__VELMORA__.label : null", "args": []})
                if label:
                    self.handles[label] = h
            if len(self.handles) >= 3:
                return
            time.sleep(0.2)
        raise RuntimeError("pages did not load: %s\n%s" % (self.handles, self.output()))

    def close(self):
        try:
            if self.wd.session:
                self.wd.request("DELETE", "/session/" + self.wd.session, timeout=10)
        except Exception:
            pass
        _kill_group(self.driver_proc)
        _kill_group(self.proc)
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def launch_again(self, args=(), timeout=30):
        """Runs a second copy of the program in this app's environment."""
        env = dict(self.env)
        env.pop("WEBKIT_INSPECTOR_SERVER", None)
        return subprocess.run([self.program] + list(args), env=env, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    # -- pages

    def use(self, label):
        self.wd.s("POST", "/window", {"handle": self.handles[label]})
        return self

    def _run_script(self, kind, body, args):
        # WebKitWebDriver now and then answers a script run that meets a page
        # in the middle of an update with an error that says nothing; such a
        # run is tried again, a real script error is not.
        for attempt in range(3):
            try:
                return self.wd.s("POST", "/execute/" + kind, {"script": body, "args": list(args)})
            except RuntimeError as e:
                if not str(e).endswith(": ") or attempt == 2:
                    raise
                time.sleep(0.3)

    def script(self, body, *args):
        return self._run_script("sync", body, args)

    def script_async(self, body, *args):
        return self._run_script("async", body, args)

    def invoke(self, cmd, args=None):
        """Calls a command through the page's bridge in the current window."""
        ok, value = self.script_async(
            "const done = arguments[arguments.length - 1];"
            "window.__VELMORA__.invoke(arguments[0], arguments[1])"
            ".then(v => done([true, v]), e => done([false, e]));",
            cmd, args if args is not None else {})
        if not ok:
            raise InvokeError(value)
        return value

    def wait_for(self, check, timeout=10, interval=0.1):
        deadline = time.time() + timeout
        while True:
            value = check()
            if value:
                return value
            if time.time() > deadline:
                raise AssertionError("timed out waiting for %s" % getattr(check, "__name__", "a condition"))
            time.sleep(interval)

    def window_rect(self):
        """The current window's frame on the screen: {x, y, width, height}."""
        return self.wd.s("GET", "/window/rect")

    def screenshot(self, name, rect=None):
        """Saves the current window (or `rect` of the screen) as a PNG under
        artifacts/. The picture is read from the X server, so it shows what
        is on screen whatever mode WebKit renders in."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name)
        r = rect or self.window_rect()
        png = capture_x(self.env["DISPLAY"], int(r["x"]), int(r["y"]), int(r["width"]), int(r["height"]))
        with open(path, "wb") as f:
            f.write(png)
        return path


def _png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def capture_x(display_name, x, y, width, height):
    """Reads a screen area from the X server (libX11 through ctypes) as PNG."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display_name)
    try:
        # X ends the client on a BadMatch for an area past the screen's edge:
        # clip the area to the root window first.
        sw = x11.XDisplayWidth(dpy, 0)
        sh = x11.XDisplayHeight(dpy, 0)
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(sw, x + width), min(sh, y + height)
        if x1 <= x0 or y1 <= y0:
            raise RuntimeError("the area lies outside the screen")
        x, y, width, height = x0, y0, x1 - x0, y1 - y0
        img = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            raise RuntimeError("XGetImage failed")

        class XImage(ctypes.Structure):
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                        ("bits_per_pixel", ctypes.c_int)]
        im = XImage.from_address(img)
        if im.bits_per_pixel != 32:
            raise RuntimeError("unsupported X pixel format")
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        rows = []
        for row in range(im.height):
            line = data[row * im.bytes_per_line: row * im.bytes_per_line + im.width * 4]
            rgb = bytearray(im.width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(bytes(rgb))
        png = _png(im.width, im.height, rows)
        # XDestroyImage is a macro: free through the image's own function table.
        libc = ctypes.CDLL(None)
        libc.free.argtypes = [ctypes.c_void_p]
        libc.free(im.data)
        libc.free(img)
        return png
    finally:
        x11.XCloseDisplay(dpy)


_display = None


def display():
    """One Xvfb for the whole test run."""
    global _display
    if _display is None:
        _display = Display()
    return _display


def close_display():
    global _display
    if _display is not None:
        _display.close()
        _display = None


def start_app(program=None, args=(), env=None):
    program = program or os.environ.get("VELMORA_SHELL_DEMO")
    if not program or not os.path.exists(program):
        raise RuntimeError("no program to test (set VELMORA_SHELL_DEMO)")
    return App(program, args, display(), env)
