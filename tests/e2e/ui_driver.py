"""Element helpers, screen captures and program wrappers shared by the UI
end-to-end tests (on top of harness.py)."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import harness

ELEMENT = "element-6066-11e4-a071-806f4dcc8cb1"  # the W3C key; WebKitWebDriver answers with its own
SCREEN = (1600, 1000)  # harness.Display's screen


def program_or_skip():
    harness.require_tools()
    program = os.environ.get("VELMORA_PROGRAM")
    if not program or not os.path.exists(program):
        print("skipping: no program (set VELMORA_PROGRAM)", flush=True)
        sys.exit(harness.SKIP)
    return program


def run_tests(unittest_module):
    try:
        result = unittest_module.main(exit=False, verbosity=2).result
    finally:
        harness.close_display()
    sys.exit(0 if result.wasSuccessful() else 1)


def tid(name, extra=""):
    return '[data-testid="%s"]%s' % (name, extra)


def find(app, css):
    ref = app.wd.s("POST", "/element", {"using": "css selector", "value": css})
    return next(iter(ref.values()))


def shown(app):
    """The current window's page is on the screen and the window's geometry is
    known: until WebKit has the window's first configure, a WebDriver click
    lands at 0,0 and a resize is dropped, though the page already says
    visible."""
    return app.script("return document.visibilityState === 'visible' && outerWidth > 0")


def exists(app, css):
    return app.script("return document.querySelector(arguments[0]) !== null", css)


def text(app, css):
    return app.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)


def click(app, css):
    app.wd.s("POST", "/element/%s/click" % find(app, css), {})


def type_into(app, css, value):
    """Replaces an input's text the way a person types it."""
    el = find(app, css)
    app.wd.s("POST", "/element/%s/clear" % el, {})
    # Clearing fires no input event in every engine; the page must see it.
    app.script("document.querySelector(arguments[0]).dispatchEvent(new Event('input', {bubbles: true}))", css)
    if value:
        app.wd.s("POST", "/element/%s/value" % el, {"text": value})


def percent(s):
    """The first "<number>%" in a text."""
    m = re.search(r"(-?\d+(?:\.\d+)?)\s*%", s or "")
    return float(m.group(1)) if m else None


def shot(app, name, rect=None, pad=0):
    """A screenshot of the current window (or `rect`), grown by `pad` on each
    side and clipped to the screen: X refuses reads past its edges."""
    r = dict(rect or app.window_rect())
    x0 = max(0, int(r["x"]) - pad)
    y0 = max(0, int(r["y"]) - pad)
    x1 = min(SCREEN[0], int(r["x"]) + int(r["width"]) + pad)
    y1 = min(SCREEN[1], int(r["y"]) + int(r["height"]) + pad)
    return app.screenshot(name, {"x": x0, "y": y0, "width": x1 - x0, "height": y1 - y0})


def pixel(png_path, x, y):
    """RGB of one pixel of a PNG written by harness.capture_x (8-bit RGB, filter 0)."""
    import struct
    import zlib
    with open(png_path, "rb") as f:
        data = f.read()
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width = struct.unpack(">I", body[:4])[0]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    row = 1 + width * 3
    off = y * row + 1 + x * 3
    return tuple(raw[off:off + 3])


def update_settings(app, **changes):
    """Saves the current settings with `changes` through the core."""
    settings = app.invoke("get_state")["settings"]
    settings.update(changes)
    return app.invoke("save_settings", {"settings": settings})


def child_pid(parent, name):
    """The pid of the process called `name` below `parent` (any depth), or None."""
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                s = f.read()
        except OSError:
            continue
        comm = s[s.index("(") + 1:s.rindex(")")]
        ppid = int(s[s.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append((int(d), comm))
    todo = [parent]
    while todo:
        for pid, comm in kids.get(todo.pop(), []):
            if comm == name:
                return pid
            todo.append(pid)
    return None


def mem_used_percent():
    info = {}
    with open("/proc/meminfo") as f:
        for line in f:
            k, v = line.split(":", 1)
            info[k] = int(v.split()[0]) * 1024
    return (info["MemTotal"] - info["MemAvailable"]) * 100.0 / info["MemTotal"], info["MemTotal"]


# -- program wrappers: the harness runs `dbus-run-session -- PROGRAM --automation ...`

def _script(body):
    d = tempfile.mkdtemp(prefix="velmora-e2e-wrap-")
    path = os.path.join(d, "run.sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    os.chmod(d, 0o755)
    return path


def as_nobody(program):
    """A launcher running `program` as the unprivileged user nobody on a
    session bus of its own, with the test's private folders handed over to it.
    The speed-up then only considers (and may only end) nobody's processes,
    never the other processes of this machine. None when not root."""
    if os.getuid() != 0 or shutil.which("setpriv") is None:
        return None
    return _script('chown -R 65534:65534 "$(dirname "$HOME")"\n'
                   'exec setpriv --reuid=65534 --regid=65534 --clear-groups -- '
                   'dbus-run-session -- "%s" "$@"' % program)


def root_case_cannot_run(case, reason):
    """A case that needs root and cannot run: skipped, but failed in the
    root-only step of scripts/test.sh (VELMORA_ROOT_STEP=1), which exists so
    that such cases run."""
    if os.environ.get("VELMORA_ROOT_STEP") == "1":
        case.fail(reason + "; the root-only step must run it")
    case.skipTest(reason)


def python_with_gi():
    """A python3 that can import gi.repository.Gio, or None."""
    seen = set()
    for py in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if not py or py in seen or not os.path.exists(py):
            continue
        seen.add(py)
        r = subprocess.run([py, "-c", "from gi.repository import Gio"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode == 0:
            return py
    return None


def with_watcher(program, python, log, control):
    """A launcher that puts the fake StatusNotifierWatcher on the session bus
    before `program` starts."""
    watcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_sni_watcher.py")
    return _script('exec "%s" "%s" "%s" "%s" -- "%s" "$@"' % (python, watcher, log, control, program))
