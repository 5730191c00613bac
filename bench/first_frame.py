#!/usr/bin/env python3
"""Exec → the first frame of the main window that shows real figures.

Each run starts the program (no --hidden, so the main window opens) in a
fresh home under a private Xvfb and session bus. The main page notes the time
of the first frame it draws with a sample in it (window.__VELMORA_FIRST_FIGURES__,
epoch ms); this script reads it through WebDriver afterwards, which needs the
automation flag, and prints it against the moment of exec.

    bench/first_frame.py [--program build/src/app/main/velmora] [--runs 5]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import benchlib as bl


def one_run(program, display):
    tmp = bl.temp_dir("velmora-first-")
    env = bl.user_env(display, tmp)
    bus = bl.SessionBus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    port = bl.harness.free_port()
    env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:%d" % port
    app = driver = None
    try:
        log = open(os.path.join(tmp, "app.log"), "wb")
        t_exec = time.time() * 1000
        app = subprocess.Popen([program, "--automation"], env=env, stdout=log, stderr=subprocess.STDOUT,
                               start_new_session=True)
        dport = bl.harness.free_port()
        driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % dport, "--target=127.0.0.1:%d" % port],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        wd = bl.harness.WebDriver(dport)
        deadline = time.time() + 60
        while True:
            if app.poll() is not None:
                raise RuntimeError("the program ended (%s)" % app.returncode)
            try:
                wd.session = wd.request("POST", "/session", {"capabilities": {"alwaysMatch": {}}}, timeout=20)[
                    "sessionId"]
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        while time.time() < deadline:
            for h in wd.s("GET", "/window/handles"):
                wd.s("POST", "/window", {"handle": h})
                got = wd.s("POST", "/execute/sync", {
                    "script": "if (!window.__VELMORA__ || window.__VELMORA__.label !== 'main') return null;"
                              "const n = performance.getEntriesByType('navigation')[0];"
                              "return [window.__VELMORA_FIRST_FIGURES__ || 0, performance.timeOrigin,"
                              " n ? n.domContentLoadedEventEnd : 0];", "args": []})
                if got and got[0]:
                    figures, origin, loaded = got
                    return figures - t_exec, origin - t_exec, origin + loaded - t_exec
            time.sleep(0.1)
        raise RuntimeError("the main window never showed figures")
    finally:
        bl.kill_group(driver)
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
    times = []
    try:
        for i in range(args.runs):
            ms, page, loaded = one_run(args.program, display)
            times.append(ms)
            print("run %d: exec → first frame with figures %.0f ms (page started at %.0f ms, its script ran by %.0f ms)"
                  % (i + 1, ms, page, loaded), flush=True)
    finally:
        display.close()
    print("median %.0f ms, min %.0f ms, max %.0f ms" % (statistics.median(times), min(times), max(times)))


if __name__ == "__main__":
    main()
