#!/usr/bin/env python3
"""What the first seconds after a page opens cost, second by second.

bench/own_cost.py reads 30 s windows; the first one after a page opens is
the dearest. This follows own_cost's steps (the same private X server, bus,
stand-in tray host, btop and extra processes; the main window opened from
the tray, then the page keys pressed the same way) and prints, for every
second from the window's opening to the end, the CPU ticks of the program's
tree and of btop, the busiest threads and, with --frames, the bitmaps the
core mapped in that second (one per rendering update of a window: their
count and bytes; strace on the core's main thread, which slows it a little:
read the CPU columns from a run without --frames). Marks show when a key was
pressed and when own_cost's measuring window would start.

    bench/open_seconds.py --program build-rel/src/app/main/velmora
                          [--pages overview,processes] [--seconds 40] [--frames]
                          [--env NAME=VALUE ...]

--env sets a variable for the program (e.g. GTK_OVERLAY_SCROLLING=0, or
JSC_* options of the web process) to compare against a plain run.

A 21 px wide bitmap the height of a page's scroll area, ~60 a second for
about 3 s, is WebKit fading out an overlay scroll bar (GTK's default): it
shows the bar of a scroll area that has just appeared (every page switch),
of every scroll area when the window is shown, and when the pointer moves
over the page, and fades it out from 2 s later, one rendering update per
step. The key presses here, as own_cost's, focus the window and leave the
pointer where it is, so a page's first window carries only the fades of
opening and switching.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import own_cost  # noqa: E402

bl = own_cost.bl
KEYS = {"overview": own_cost.XK_1, "processes": own_cost.XK_2, "ports": own_cost.XK_3, "network": own_cost.XK_4}
SHARED = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+)\s+mmap\(NULL, (\d+), PROT_READ\|PROT_WRITE, MAP_SHARED,")


class Seconds:
    """Per-second CPU ticks of the tree's threads and of btop, from a thread of its own."""

    def __init__(self, core, btop_pid):
        self.core, self.btop, self.rows, self.marks = core, btop_pid, [], collections.defaultdict(list)
        self.t0 = time.time()
        self.stop = False
        self.th = threading.Thread(target=self.run)
        self.th.start()

    def mark(self, what):
        self.marks[int(time.time() - self.t0)].append(what)

    def run(self):
        s = bl.all_stats()
        prev = own_cost.thread_ticks(bl.tree_pids(self.core, s), s)
        bprev = sum(v[0] for v in bl.cpu_of([self.btop], s).values())
        i = 0
        while not self.stop:
            i += 1
            time.sleep(max(0.0, self.t0 + i - time.time()))
            s = bl.all_stats()
            cur = own_cost.thread_ticks(bl.tree_pids(self.core, s), s)
            b = sum(v[0] for v in bl.cpu_of([self.btop], s).values())
            per = collections.Counter()
            for key, (ticks, name) in cur.items():
                spent = ticks - prev.get(key, (0, name))[0]
                if spent:
                    per[name] += spent
            self.rows.append((per, b - bprev))
            prev, bprev = cur, b

    def close(self):
        self.stop = True
        self.th.join()


def frames_per_second(log, t0):
    """{second since t0: (count, bytes)} of the shared mappings in an strace log (local clock)."""
    lt = time.localtime(t0)
    base = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (t0 % 1)
    out = collections.defaultdict(lambda: [0, 0])
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = SHARED.match(line)
            if m:
                at = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3)) - base
                if at < 0:
                    at += 86400
                out[int(at)][0] += 1
                out[int(at)][1] += int(m.group(4))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=bl.default_program())
    ap.add_argument("--pages", default="overview,processes", help="in order; the main window opens on the overview")
    ap.add_argument("--seconds", type=int, default=40, help="per page, from own_cost's window start")
    ap.add_argument("--procs", type=int, default=1000)
    ap.add_argument("--settle", type=float, default=30)
    ap.add_argument("--frames", action="store_true", help="count the bitmaps the core maps (strace)")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program")
    args = ap.parse_args()
    pages = [p for p in args.pages.split(",") if p]
    if not args.program or not os.path.exists(args.program):
        sys.exit("open_seconds: no program; pass --program")
    if args.frames and not bl.shutil.which("strace"):
        sys.exit("open_seconds: strace is missing")

    tmp = bl.temp_dir("velmora-seconds-")
    display = bl.harness.Display()
    env = bl.user_env(display, tmp)
    env.update(kv.split("=", 1) for kv in args.env)
    bus = bl.SessionBus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    control = os.path.join(tmp, "control")
    os.mkfifo(control)
    launcher = own_cost.ui_driver.with_watcher(args.program, own_cost.ui_driver.python_with_gi(),
                                               os.path.join(tmp, "watcher.log"), control)
    idle, btop, app, x, tracer, clock = own_cost.Idle(), None, None, None, None, None
    try:
        idle.resize(args.procs)
        btop = own_cost.start_btop(tmp, env)
        app = subprocess.Popen([launcher, "--hidden"], env=env, stdout=open(os.path.join(tmp, "app.log"), "wb"),
                               stderr=subprocess.STDOUT, start_new_session=True)
        time.sleep(args.settle)
        x = own_cost.Pointer(display.name)
        core = next((p for p in bl.tree_pids(app.pid) if (bl.read_stat(p) or (0, 0, 0, ""))[3] == "velmora"), None)
        if core is None:
            raise RuntimeError("the program did not start")
        log = os.path.join(tmp, "frames.strace")
        if args.frames:
            tracer = subprocess.Popen(["strace", "-q", "-tt", "-e", "trace=mmap", "-o", log, "-p", str(core)],
                                      stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        clock = Seconds(core, btop[2])
        # own_cost's steps: open from the tray, 4 s, then per page its key,
        # 4 s, and the measuring window.
        clock.mark("open")
        with open(control, "w", encoding="utf-8") as f:
            f.write(json.dumps({"click": "打开主窗口"}) + "\n")
        if not x.wait_for(lambda: x.window_of_width(own_cost.MAIN_W)):
            raise RuntimeError("the main window did not open")
        clock.mark("shown")
        time.sleep(4)
        for page in pages:
            clock.mark("key:" + page)
            x.press(x.window_of_width(own_cost.MAIN_W), [bl.XK_CONTROL_L, KEYS[page]])
            time.sleep(4)
            clock.mark("window:" + page)
            time.sleep(args.seconds)
    finally:
        if clock:
            clock.close()
        if tracer:
            tracer.terminate()
            tracer.wait()
        if x:
            x.close()
        if app:
            bl.kill_group(app)
        if btop:
            own_cost.stop_btop(btop[0], btop[1])
        idle.close()
        bus.close()
        display.close()

    frames = frames_per_second(log, clock.t0) if args.frames else {}
    print("   s  tree  btop%s  busiest threads (ticks of 1/%d s)" % ("  frames      KB" if args.frames else "",
                                                                      bl.CLK_TCK))
    for i, (per, b) in enumerate(clock.rows):
        fr = "  %6d %7.0f" % (frames[i][0], frames[i][1] / 1024) if i in frames else ("  %6d %7d" % (0, 0)
                                                                                         if args.frames else "")
        top = " ".join("%s:%d" % kv for kv in per.most_common(5))
        print("%4d %5d %5d%s  %s %s" % (i, sum(per.values()), b, fr, " ".join(clock.marks.get(i, [])), top))
    # Sums over own_cost's windows (30 s from each page's window mark), as
    # percent of a core: the first one is what own_cost reads first.
    starts = {m.split(":", 1)[1]: i for i, ms in clock.marks.items() for m in ms if m.startswith("window:")}
    for page, s0 in starts.items():
        for w0 in range(s0, min(s0 + args.seconds, len(clock.rows)) - 29, 30):
            span = clock.rows[w0:w0 + 30]
            tree = sum(sum(per.values()) for per, _ in span)
            btop = sum(b for _, b in span)
            print("%s window at +%d s: tree %.2f %%, btop %.2f %%, %.2f×" % (
                page, w0 - s0, bl.percent(tree, 30), bl.percent(btop, 30), tree / btop if btop else 0))
    bl.remove_tree(os.path.dirname(launcher))
    bl.remove_tree(tmp)


if __name__ == "__main__":
    main()
