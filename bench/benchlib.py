"""Shared pieces of the desktop benchmarks (python3 standard library only):
a private X server and session bus, the program's process tree, CPU time and
PSS read from /proc, and key presses sent through XTest."""

import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402  (Display, WebDriver, capture_x)

CLK_TCK = os.sysconf("SC_CLK_TCK")


def default_program():
    for p in ("build/src/app/main/velmora", "build-test/src/app/main/velmora"):
        path = os.path.join(ROOT, p)
        if os.path.exists(path):
            return path
    return None


def kill_group(proc):
    harness._kill_group(proc)


# ---- /proc -------------------------------------------------------------------

def read_stat(pid):
    """(ppid, utime+stime in ticks, start time, comm) or None when gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    comm = data[data.index("(") + 1:data.rindex(")")]
    fields = data[data.rindex(")") + 2:].split()
    # fields[0] is the state (field 3); utime/stime are fields 14/15, start 22.
    return int(fields[1]), int(fields[11]) + int(fields[12]), int(fields[19]), comm


def all_stats():
    out = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = read_stat(int(name))
            if st:
                out[int(name)] = st
    return out


def tree_pids(root, stats=None):
    """The root and all its descendants."""
    stats = stats or all_stats()
    children = {}
    for pid, st in stats.items():
        children.setdefault(st[0], []).append(pid)
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        if p in stats:
            out.append(p)
        todo.extend(children.get(p, []))
    return out


def cpu_of(pids, stats):
    """{(pid, start): (ticks, comm)} for the pids still alive."""
    return {(p, stats[p][2]): (stats[p][1], stats[p][3]) for p in pids if p in stats}


def cpu_delta(before, after):
    """Ticks spent between two cpu_of() readings, per command name; a process
    that started in between counts from zero."""
    per = {}
    for key, (ticks, comm) in after.items():
        spent = ticks - before.get(key, (0, comm))[0]
        per[comm] = per.get(comm, 0) + spent
    return per


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def percent(ticks, seconds):
    return 100.0 * ticks / CLK_TCK / seconds


# ---- a session bus -----------------------------------------------------------

class SessionBus:
    def __init__(self, env):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            kill_group(self.proc)
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        kill_group(self.proc)


def user_env(display, tmp):
    """A fresh HOME and XDG folders, as a new user would have."""
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "run")
    for d in (home, runtime):
        os.makedirs(d, mode=0o700, exist_ok=True)
    env = dict(os.environ)
    for k in ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "VELMORA_AUTOMATION"):
        env.pop(k, None)
    env.update({
        "DISPLAY": display.name,
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "NO_AT_BRIDGE": "1",
        "LANG": "C.UTF-8",
    })
    return env


# ---- X -----------------------------------------------------------------------

class X:
    """Just enough Xlib and XTest to find the biggest shown window and type
    into it."""

    def __init__(self, display_name):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = x.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display_name)
        self.root = x.XDefaultRootWindow(self.dpy)

    def shown_windows(self):
        """[(window, x, y, width, height)] of the mapped top-level windows."""
        root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        self.x11.XQueryTree(self.dpy, self.root, ctypes.byref(root_ret), ctypes.byref(parent),
                            ctypes.byref(kids), ctypes.byref(n))
        out = []
        for i in range(n.value):
            a = harness.XWindowAttributes()
            if self.x11.XGetWindowAttributes(self.dpy, kids[i], ctypes.byref(a)) and a.map_state == 2:
                out.append((kids[i], a.x, a.y, a.width, a.height))
        if kids:
            self.x11.XFree(kids)
        return out

    def biggest_window(self):
        wins = self.shown_windows()
        return max(wins, key=lambda w: w[3] * w[4]) if wins else None

    def press(self, window, keysyms):
        """Focuses `window` and presses the keys together (e.g. Control_L + 2).

        The pointer stays where it is, as for someone who opened the window
        from the tray and pressed a shortcut: moving it over a page makes
        WebKit show the overlay scroll bar and fade it out over ~3 s, a cost
        of the pointer's movement, not of the page."""
        w = window[0]
        self.x11.XSetInputFocus(self.dpy, w, 2, 0)  # RevertToParent, CurrentTime
        self.x11.XSync(self.dpy, 0)
        time.sleep(0.2)
        codes = [self.x11.XKeysymToKeycode(self.dpy, k) for k in keysyms]
        for c in codes:
            self.xtst.XTestFakeKeyEvent(self.dpy, c, 1, 0)
        for c in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.dpy, c, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


XK_CONTROL_L = 0xFFE3
XK_2 = 0x32


def save_shot(display, window, name):
    os.makedirs(harness.ARTIFACTS, exist_ok=True)
    _, x, y, w, h = window
    path = os.path.join(harness.ARTIFACTS, name)
    with open(path, "wb") as f:
        f.write(harness.capture_x(display.name, x, y, w, h))
    return path


def temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


def end(proc, sig=signal.SIGTERM):
    if proc and proc.poll() is None:
        try:
            proc.send_signal(sig)
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
