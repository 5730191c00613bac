#!/usr/bin/env python3
"""What Velmora costs, side by side with btop, in every state a user meets.

Under a private Xvfb with a session bus and a stand-in tray host it starts
idle processes, btop at a 2 s interval in tmux, and the program as a user
starts it at login (--hidden, default settings: the ball shown, no
automation). Each state is measured in WINDOWS windows of SECONDS each; in
every window the CPU time (utime+stime from /proc) of btop and of the
program's whole tree (core, WebKit web and network processes) is read over
the same interval, with the machine's load at its start and end. A state's
figure is the median of its windows, for the tree, for btop and for their
ratio. States, in the order measured:

  hidden@300, hidden@1000, hidden@3000   no window open, the ball shown,
                                         with that many extra processes
  overview     the main window opened from the tray (1,000 extra processes)
  network      Ctrl+4
  processes    Ctrl+2
  ports        Ctrl+3, with 2,000 extra TCP sockets (1,000 loopback pairs)
  panel        the main window closed, the panel opened by a click on the ball

For each state it prints the tree per process and its busiest threads, and
for the hidden states the PSS and Private_Dirty of the tree (with a warning
when another WebKit program runs on the machine: shared libraries then count
for less), and per process its anonymous and file-backed PSS, its
Private_Dirty and whether it mapped a GL driver (Mesa, LLVM). CPU figures on a busy machine are noisy: read them beside btop's
from the same windows and the load printed with them.

    bench/own_cost.py [--program build-rel/src/app/main/velmora]
                      [--windows 3] [--seconds 30] [--counts 300,1000,3000]
                      [--procs 1000] [--sockets 2000] [--only hidden,panel]
                      [--quick] [--shots] [--json out.json]

--quick is one 8 s window per state; --shots saves a picture per state
under artifacts/.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import benchlib as bl

sys.path.insert(0, os.path.join(bl.ROOT, "tests", "e2e"))
import ui_driver  # noqa: E402  (python_with_gi, with_watcher)

MAIN_W, PANEL_W = 1180, 360
XK_1, XK_2, XK_3, XK_4 = 0x31, 0x32, 0x33, 0x34

SOCKETS_HELPER = r"""
import resource, socket, sys, time
n = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
want = 2 * n + 64
if soft < want:
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard) if hard != resource.RLIM_INFINITY else want, hard))
ls = socket.socket()
ls.bind(("127.0.0.1", 0))
ls.listen(1024)
keep = []
for _ in range(n):
    c = socket.create_connection(ls.getsockname())
    s, _ = ls.accept()
    keep += [c, s]
print("ready", flush=True)
time.sleep(1e9)
"""


# ---- readings ------------------------------------------------------------------

def thread_ticks(pids, stats):
    """{(pid, tid, start): (ticks, "process/thread")} of the tree's threads."""
    out = {}
    for p in pids:
        comm = stats[p][3] if p in stats else "?"
        try:
            tids = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tids:
            try:
                with open("/proc/%d/task/%s/stat" % (p, t), "rb") as f:
                    data = f.read().decode("utf-8", "replace")
            except OSError:
                continue
            tcomm = data[data.index("(") + 1:data.rindex(")")]
            fields = data[data.rindex(")") + 2:].split()
            out[(p, int(t), int(fields[19]))] = (int(fields[11]) + int(fields[12]), "%s/%s" % (comm[:15], tcomm))
    return out


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def rollup(pids, key):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith(key + ":"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total / 1024


MEMORY_KEYS = ("Pss", "Pss_Anon", "Pss_File", "Private_Dirty")
# Libraries of a GL driver: with no GPU, nothing should load them (WebKit
# paints on the CPU there).
GL_DRIVER = ("libLLVM", "/dri/", "libGLX_mesa", "libEGL_mesa")


def memory_of(pid):
    """{Pss, Pss_Anon, Pss_File, Private_Dirty} in MiB (smaps_rollup) and
    whether a GL driver is mapped."""
    out = {k: 0.0 for k in MEMORY_KEYS}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                if k in out:
                    out[k] = int(v.split()[0]) / 1024
        with open("/proc/%d/maps" % pid) as f:
            out["gl_driver"] = any(any(g in line for g in GL_DRIVER) for line in f)
    except OSError:
        out["gl_driver"] = False
    return out


def other_webkit(tree):
    """WebKit processes on the machine that are not the program's."""
    mine = set(tree)
    out = []
    for pid, st in bl.all_stats().items():
        if pid not in mine and st[3].startswith("WebKit"):
            out.append(pid)
    return out


def window(app_pid, btop_pid, seconds):
    """One measuring window: {tree, btop, per process, per thread, load}."""
    l0 = load1()
    s0 = bl.all_stats()
    t0 = time.monotonic()
    pids0 = bl.tree_pids(app_pid, s0)
    tree0 = bl.cpu_of(pids0, s0)
    thr0 = thread_ticks(pids0, s0)
    b0 = bl.cpu_of([btop_pid], s0)
    time.sleep(seconds)
    s1 = bl.all_stats()
    elapsed = time.monotonic() - t0
    pids1 = bl.tree_pids(app_pid, s1)
    per = bl.cpu_delta(tree0, bl.cpu_of(pids1, s1))
    thr = {}
    for key, (ticks, name) in thread_ticks(pids1, s1).items():
        thr[name] = thr.get(name, 0) + ticks - thr0.get(key, (0, name))[0]
    btop = sum(bl.cpu_delta(b0, bl.cpu_of([btop_pid], s1)).values())
    pct = lambda ticks: bl.percent(ticks, elapsed)  # noqa: E731
    return {
        "tree": pct(sum(per.values())),
        "btop": pct(btop),
        "per": {k[:15]: pct(v) for k, v in per.items()},
        "threads": {k: pct(v) for k, v in thr.items() if v > 0},
        "load": (l0 + load1()) / 2,
        "pids": pids1,
    }


def summarise(state, wins):
    med = lambda xs: statistics.median(xs) if xs else 0.0  # noqa: E731
    ratios = [w["tree"] / w["btop"] for w in wins if w["btop"] > 0]
    names = sorted({k for w in wins for k in w["per"]})
    threads = {}
    for w in wins:
        for k, v in w["threads"].items():
            threads.setdefault(k, []).append(v)
    top = sorted(((sum(v) / len(wins), k) for k, v in threads.items()), reverse=True)[:8]
    return {
        "state": state,
        "tree": med([w["tree"] for w in wins]),
        "btop": med([w["btop"] for w in wins]),
        "ratio": med(ratios) if ratios else float("inf"),
        "windows": [(round(w["tree"], 3), round(w["btop"], 3), round(w["load"], 1)) for w in wins],
        "load": med([w["load"] for w in wins]),
        "per": {k: med([w["per"].get(k, 0.0) for w in wins]) for k in names},
        "threads": [(k, round(v, 3)) for v, k in top],
        # Each window's busiest threads, to see what the first minutes after the start cost.
        "window_threads": [sorted(((k, round(v, 3)) for k, v in w["threads"].items()), key=lambda kv: -kv[1])[:8]
                           for w in wins],
    }


def print_state(r):
    print("%-12s velmora %6.2f %%  btop %5.2f %%  ratio %5.2fx  load %5.1f   windows %s" % (
        r["state"], r["tree"], r["btop"], r["ratio"], r["load"],
        " ".join("%.2f/%.2f" % (t, b) for t, b, _ in r["windows"])), flush=True)
    print("             per process: " + ", ".join("%s %.2f %%" % kv for kv in sorted(r["per"].items())))
    print("             threads: " + ", ".join("%s %.2f %%" % kv for kv in r["threads"]))
    if "pss" in r:
        print("             PSS %.1f MiB (%s), Private_Dirty %.1f MiB%s" % (
            r["pss"], ", ".join("%s %.0f" % kv for kv in sorted(r["pss_by"].items())), r["dirty"],
            "" if not r["other_webkit"] else "  (another WebKit program runs: %d processes)" % r["other_webkit"]),
            flush=True)
        for name, m in sorted(r.get("memory_by", {}).items()):
            print("             %-15s PSS %5.1f (anon %5.1f, file %5.1f), Private_Dirty %5.1f MiB%s" % (
                name, m["Pss"], m["Pss_Anon"], m["Pss_File"], m["Private_Dirty"],
                ", a GL driver loaded" if m["gl_driver"] else ""), flush=True)


# ---- the machine ---------------------------------------------------------------

def start_btop(tmp, env):
    home = os.path.join(tmp, "btop-home")
    os.makedirs(os.path.join(home, ".config", "btop"), exist_ok=True)
    with open(os.path.join(home, ".config", "btop", "btop.conf"), "w") as f:
        f.write("update_ms = 2000\n")
    benv = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), TERM="xterm-256color")
    sock = "velmora-bench-%d" % os.getpid()
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "50",
                    "exec btop"], env=benv, check=True)
    pane = int(subprocess.run(["tmux", "-L", sock, "list-panes", "-F", "#{pane_pid}"], env=benv,
                              check=True, capture_output=True, text=True).stdout.split()[0])
    deadline = time.time() + 10
    while time.time() < deadline:
        for p in bl.tree_pids(pane):
            st = bl.read_stat(p)
            if st and st[3] == "btop":
                return sock, benv, p
        time.sleep(0.2)
    raise RuntimeError("btop did not start")


def stop_btop(sock, benv):
    subprocess.run(["tmux", "-L", sock, "kill-server"], env=benv, stderr=subprocess.DEVNULL)


class Idle:
    """Extra sleeping processes, grown and shrunk between states."""

    def __init__(self):
        self.procs = []

    def resize(self, n):
        while len(self.procs) < n:
            self.procs.append(subprocess.Popen(["sleep", "1000000"], stdin=subprocess.DEVNULL))
        while len(self.procs) > n:
            p = self.procs.pop()
            p.kill()
            p.wait()

    def close(self):
        self.resize(0)


class Pointer(bl.X):
    """bl.X with pointer clicks and closing a window."""

    def __init__(self, display_name):
        super().__init__(display_name)
        import ctypes
        self.ctypes = ctypes
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XSync(self.dpy, 0)

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.3)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.x11.XSync(self.dpy, 0)
        time.sleep(0.08)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def close_window(self, window):
        ctypes = self.ctypes

        class Msg(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 8)]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.c_void_p]
        ev = Msg()
        ev.type = 33  # ClientMessage
        ev.window = window
        ev.message_type = self.x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = self.x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        self.x11.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.x11.XSync(self.dpy, 0)

    def screen_w(self):
        self.x11.XDisplayWidth.argtypes = [self.ctypes.c_void_p, self.ctypes.c_int]
        return self.x11.XDisplayWidth(self.dpy, 0)

    def window_of_width(self, width):
        for w in self.shown_windows():
            if abs(w[3] - width) <= 2:
                return w
        return None

    def ball(self):
        for w in self.shown_windows():
            if w[3] == w[4] and w[3] <= 300:
                return w
        return None

    def wait_for(self, find, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            w = find()
            if w:
                return w
            time.sleep(0.1)
        return None


# ---- the run -------------------------------------------------------------------

def report(results, args):
    print()
    print("%d window(s) of %.0f s per state; medians; btop from the same windows" % (args.windows, args.seconds))
    print("| state | Velmora (% of a core) | btop | ratio | load | memory |")
    print("|---|---|---|---|---|---|")
    for r in results:
        mem = "PSS %.0f MiB, Private_Dirty %.0f MiB" % (r["pss"], r["dirty"]) if "pss" in r else ""
        print("| %s | %.2f %% | %.2f %% | %.2f× | %.1f | %s |" % (
            r["state"], r["tree"], r["btop"], r["ratio"], r["load"], mem))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1, ensure_ascii=False)



def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=bl.default_program())
    ap.add_argument("--windows", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--counts", default="300,1000,3000", help="extra processes for the hidden states")
    ap.add_argument("--procs", type=int, default=1000, help="extra processes for the other states")
    ap.add_argument("--sockets", type=int, default=2000)
    ap.add_argument("--settle", type=float, default=30,
                    help="seconds after start before the first reading (the pages load and settle)")
    ap.add_argument("--only", default="", help="comma-separated states (hidden, overview, network, processes, "
                                               "ports, panel); all when empty")
    ap.add_argument("--quick", action="store_true", help="one 8 s window per state")
    ap.add_argument("--shots", action="store_true")
    ap.add_argument("--json", help="also write the results to this file")
    args = ap.parse_args()
    if args.quick:
        args.windows, args.seconds, args.settle = 1, 8, 6
    want = set(filter(None, args.only.split(","))) or {"hidden", "overview", "network", "processes", "ports",
                                                       "panel"}
    if not args.program or not os.path.exists(args.program):
        sys.exit("own_cost: no program; build it (scripts/run.sh builds build/) or pass --program")
    for tool in ("Xvfb", "dbus-daemon", "tmux", "btop"):
        if not bl.shutil.which(tool):
            sys.exit("own_cost: %s is missing (scripts/deps.sh installs it)" % tool)
    python_gi = ui_driver.python_with_gi()
    if not python_gi:
        sys.exit("own_cost: no python3 with gi.repository.Gio (Debian: python3-gi) for the stand-in tray host")

    tmp = bl.temp_dir("velmora-cost-")
    display = bl.harness.Display()
    env = bl.user_env(display, tmp)
    bus = bl.SessionBus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    control = os.path.join(tmp, "control")
    os.mkfifo(control)
    launcher = ui_driver.with_watcher(args.program, python_gi, os.path.join(tmp, "watcher.log"), control)
    idle, btop, app, x, socks = Idle(), None, None, None, None
    results = []
    counts = [int(c) for c in args.counts.split(",") if c]
    try:
        idle.resize(counts[0] if "hidden" in want else args.procs)
        btop = start_btop(tmp, env)
        app = subprocess.Popen([launcher, "--hidden"], env=env, stdout=open(os.path.join(tmp, "app.log"), "wb"),
                               stderr=subprocess.STDOUT, start_new_session=True)
        time.sleep(args.settle)
        x = Pointer(display.name)
        # The stand-in tray host starts the program: measure the program's
        # own tree, not the host's.
        core = next((p for p in bl.tree_pids(app.pid) if (bl.read_stat(p) or (0, 0, 0, ""))[3] == "velmora"), None)
        if core is None:
            raise RuntimeError("the program did not start")

        def tray_click(label):
            with open(control, "w", encoding="utf-8") as f:
                f.write(json.dumps({"click": label}) + "\n")

        def measure(state, memory=False):
            if app.poll() is not None:
                raise RuntimeError("the program ended (%s)" % app.returncode)
            wins = [window(core, btop[2], args.seconds) for _ in range(args.windows)]
            r = summarise(state, wins)
            if memory:
                pids = wins[-1]["pids"]
                r["pss"] = rollup(pids, "Pss")
                r["dirty"] = rollup(pids, "Private_Dirty")
                r["pss_by"] = {}
                r["memory_by"] = {}
                for p in pids:
                    st = bl.read_stat(p)
                    if st:
                        r["pss_by"][st[3][:15]] = r["pss_by"].get(st[3][:15], 0) + rollup([p], "Pss")
                        m = memory_of(p)
                        had = r["memory_by"].get(st[3][:15])
                        if had:
                            m = {k: had[k] + m[k] if k in MEMORY_KEYS else had[k] or m[k] for k in m}
                        r["memory_by"][st[3][:15]] = m
                r["other_webkit"] = len(other_webkit(pids))
            results.append(r)
            print_state(r)

        def shot(state):
            if args.shots:
                w = x.window_of_width(PANEL_W if state == "panel" else MAIN_W)
                if w:
                    bl.save_shot(display, w, "own_cost_%s.png" % state)

        if "hidden" in want:
            for n in counts:
                idle.resize(n)
                time.sleep(4)  # a couple of samples with the new count
                measure("hidden@%d" % n, memory=True)
        idle.resize(args.procs)

        main_states = [s for s in ("overview", "network", "processes", "ports") if s in want]
        if main_states:
            tray_click("打开主窗口")
            main_win = x.wait_for(lambda: x.window_of_width(MAIN_W))
            if not main_win:
                raise RuntimeError("the main window did not open")
            time.sleep(4)
            for state in main_states:
                if state == "ports":
                    socks = subprocess.Popen([sys.executable, "-c", SOCKETS_HELPER, str(args.sockets // 2)],
                                             stdout=subprocess.PIPE, start_new_session=True)
                    if socks.stdout.readline().strip() != b"ready":
                        raise RuntimeError("the socket helper did not start")
                key = {"overview": XK_1, "processes": XK_2, "ports": XK_3, "network": XK_4}[state]
                x.press(x.window_of_width(MAIN_W), [bl.XK_CONTROL_L, key])
                time.sleep(4)
                shot(state)
                measure(state)
                if socks:
                    bl.kill_group(socks)
                    socks = None
            x.close_window(x.window_of_width(MAIN_W)[0])
            time.sleep(2)

        if "panel" in want:
            panel = None
            for _ in range(3):
                ball = x.wait_for(x.ball, timeout=5)
                if not ball:
                    break
                # A docked ball sits half off the screen's edge: bring it
                # out with the pointer first, then click where it came to
                # rest.
                _, bx, by, bw, bh = ball
                x.move(min(max(bx + bw // 2, 1), x.screen_w() - 2), by + bh // 2)
                time.sleep(1.5)
                ball = x.ball() or ball
                _, bx, by, bw, bh = ball
                x.click(bx + bw // 2, by + bh // 2)
                panel = x.wait_for(lambda: x.window_of_width(PANEL_W), timeout=8)
                if panel:
                    break
            if not panel:
                print("panel        not measured: the panel did not open from the ball", flush=True)
            else:
                # Keep the pointer over the panel (no window manager: the
                # focus would follow it away and the panel would close).
                x.move(panel[1] + panel[3] // 2, panel[2] + 20)
                time.sleep(3)
                shot("panel")
                measure("panel")
                if not x.window_of_width(PANEL_W):
                    print("             (the panel closed during the measurement)")
    finally:
        if x:
            x.close()
        if socks:
            bl.kill_group(socks)
        bl.kill_group(app)
        if btop:
            stop_btop(btop[0], btop[1])
        idle.close()
        bus.close()
        display.close()
        bl.remove_tree(os.path.dirname(launcher))
        bl.remove_tree(tmp)
        # What was measured is reported even when a later state failed.
        report(results, args)

if __name__ == "__main__":
    main()
