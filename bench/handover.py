#!/usr/bin/env python3
"""A second launch handing over to the running instance.

Starts the program with --hidden (as at login) in a fresh home under a
private Xvfb and session bus, with a stand-in tray host (needs python3-gi),
opens and closes its main window once (a user's second launch meets a loaded
page), then starts the command again, each time with the main window closed,
and times

  exit    exec → the second launch ended (it handed over)
  shown   exec → the running instance's main window on the screen with its
          page drawn (as in first_open.py)

for the launcher (`velmora`, what users start) and, for comparison, the full
program beside it (libexec/velmora), which maps the GTK and WebKit libraries
before it asks.

    bench/handover.py [--program build-rel/src/app/main/velmora] [--runs 10]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

import benchlib as bl
from first_open import MAIN_W, Screen, time_open, wait_closed, window_of_width

sys.path.insert(0, os.path.join(bl.ROOT, "tests", "e2e"))
import ui_driver  # noqa: E402  (python_with_gi, with_watcher)


def timed_launch(command, env, out):
    """Starts `command`; a thread notes when it ended (seconds since exec)."""
    def run():
        t0 = time.monotonic()
        p = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        out["exit"] = time.monotonic() - t0
        out["code"] = p.returncode
        out["output"] = p.stdout.decode("utf-8", "replace")

    th = threading.Thread(target=run)
    th.start()
    return th


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=bl.default_program())
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--settle", type=float, default=8, help="seconds after start before the first open")
    args = ap.parse_args()
    if not args.program or not os.path.exists(args.program):
        sys.exit("handover: no program; build it (scripts/run.sh builds build/) or pass --program")
    python_gi = ui_driver.python_with_gi()
    if not python_gi:
        sys.exit("handover: no python3 with gi.repository.Gio (Debian: python3-gi, gir1.2-glib-2.0)")
    commands = [("launcher", args.program)]
    full = os.path.join(os.path.dirname(os.path.abspath(args.program)), "libexec", "velmora")
    if os.path.exists(full):
        commands.append(("full program", full))

    display = bl.harness.Display()
    screen = Screen(display.name)
    tmp = bl.temp_dir("velmora-handover-")
    env = bl.user_env(display, tmp)
    bus = bl.SessionBus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    control = os.path.join(tmp, "control")
    os.mkfifo(control)
    launcher = ui_driver.with_watcher(args.program, python_gi, os.path.join(tmp, "watcher.log"), control)
    app = None
    results = {}
    try:
        app = subprocess.Popen([launcher, "--hidden"], env=env, stdout=open(os.path.join(tmp, "app.log"), "wb"),
                               stderr=subprocess.STDOUT, start_new_session=True)
        time.sleep(args.settle)
        if app.poll() is not None:
            raise RuntimeError("the program ended (%s)" % app.returncode)

        def close_main():
            screen.close_window(window_of_width(screen, MAIN_W)[0])
            wait_closed(screen, MAIN_W)
            time.sleep(0.5)

        def launch_with(command):
            got = {}

            def go():
                got["thread"] = timed_launch([command], env, got)
            return got, go

        # The first open loads nothing new on later ones: not timed.
        got, go = launch_with(args.program)
        time_open(screen, MAIN_W, go)
        got["thread"].join()
        time.sleep(1.5)
        close_main()
        for i in range(args.runs):
            for name, command in commands:
                got, go = launch_with(command)
                shown = time_open(screen, MAIN_W, go)
                got["thread"].join()
                if got.get("code") != 0:
                    raise RuntimeError("%s ended with %s: %s" % (name, got.get("code"), got.get("output")))
                results.setdefault(name, {}).setdefault("exit", []).append(got["exit"] * 1000)
                results[name].setdefault("shown", []).append(shown * 1000)
                print("run %d %-12s exit %5.1f ms, shown %5.1f ms" % (i + 1, name, got["exit"] * 1000, shown * 1000),
                      flush=True)
                close_main()
    finally:
        screen.close()
        bl.kill_group(app)
        bus.close()
        display.close()
        bl.remove_tree(tmp)
        bl.remove_tree(os.path.dirname(launcher))
    for name, r in results.items():
        for k, v in r.items():
            print("%-12s %-5s median %6.1f ms, min %6.1f ms, max %6.1f ms" % (
                name, k, statistics.median(v), min(v), max(v)))
    print(json.dumps({n: {k: statistics.median(v) for k, v in r.items()} for n, r in results.items()}))


if __name__ == "__main__":
    main()
