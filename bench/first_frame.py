#!/usr/bin/env python3
"""Exec → the first frame of the main window, started as a user starts it.

Each run starts the program (no --hidden, so the main window opens; no
automation flag, no WebDriver) in a fresh home under a private Xvfb and
session bus, and watches the screen: the time is from exec to the first
frame of the main window that shows its page (a row and a column of pixels
through the window hold more than a few colours that were not on the screen
before: an unpainted view is one plain colour). The window is shown only
once its page has drawn its first view with figures, so this is the first
frame with figures.

    bench/first_frame.py [--program build-rel/src/app/main/velmora] [--runs 5]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import benchlib as bl
from first_open import MAIN_W, POLL_S, Screen, window_of_width


def one_run(program, display, screen):
    tmp = bl.temp_dir("velmora-first-")
    env = bl.user_env(display, tmp)
    bus = bl.SessionBus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    app = None
    try:
        screen.remember()
        log = open(os.path.join(tmp, "app.log"), "wb")
        t0 = time.monotonic()
        app = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = t0 + 60
        while time.monotonic() < deadline:
            if app.poll() is not None:
                raise RuntimeError("the program ended (%s)" % app.returncode)
            w = window_of_width(screen, MAIN_W)
            if w:
                now = screen.cross(*w[1:])
                old = screen.under(*w[1:])
                if len({p for p, q in zip(now, old) if p != q}) > 6:
                    return (time.monotonic() - t0) * 1000
            time.sleep(POLL_S)
        raise RuntimeError("the main window never showed its page")
    finally:
        bl.kill_group(app)
        bus.close()
        bl.remove_tree(tmp)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=bl.default_program())
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    if not args.program or not os.path.exists(args.program):
        sys.exit("first_frame: no program; build it (scripts/run.sh builds build/) or pass --program")
    display = bl.harness.Display()
    screen = Screen(display.name)
    times = []
    try:
        for i in range(args.runs):
            ms = one_run(args.program, display, screen)
            times.append(ms)
            print("run %d: exec → first frame of the main window %.0f ms" % (i + 1, ms), flush=True)
            time.sleep(1)
    finally:
        screen.close()
        display.close()
    print("median %.0f ms, min %.0f ms, max %.0f ms" % (statistics.median(times), min(times), max(times)))


if __name__ == "__main__":
    main()
