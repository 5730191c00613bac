#!/usr/bin/env python3
"""What Velmora costs, side by side with btop.

Under a private Xvfb with a session bus it starts 1,000 idle processes, btop
at a 2 s interval in tmux, and the program as a user starts it (no automation
flag; started at login, so with --hidden and default settings). Over the same
window of time it sums utime+stime from /proc/<pid>/stat for btop and for the
program's whole tree (core, WebKit web and network processes):

  hidden      started with --hidden, the ball shown, no window open
  overview    after a second launch opened the main window (its first page)
  processes   after Ctrl+2 switched the main window to the processes page

and prints each figure in % of one core, the ratio to btop from the same run,
and the tree's PSS.

    bench/own_cost.py [--program build/src/app/main/velmora] [--seconds 40]
                      [--procs 1000] [--shots]

--shots saves a picture of the main window per state under artifacts/.
"""

import argparse
import os
import subprocess
import sys
import time

import benchlib as bl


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


def measure(app_pid, btop_pid, seconds):
    """(tree %core, btop %core, per-command ticks, tree pids at the end)."""
    s0 = bl.all_stats()
    t0 = time.monotonic()
    tree0 = bl.cpu_of(bl.tree_pids(app_pid, s0), s0)
    b0 = bl.cpu_of([btop_pid], s0)
    time.sleep(seconds)
    s1 = bl.all_stats()
    elapsed = time.monotonic() - t0
    pids = bl.tree_pids(app_pid, s1)
    per = bl.cpu_delta(tree0, bl.cpu_of(pids, s1))
    btop = sum(bl.cpu_delta(b0, bl.cpu_of([btop_pid], s1)).values())
    return bl.percent(sum(per.values()), elapsed), bl.percent(btop, elapsed), per, pids


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=bl.default_program())
    ap.add_argument("--seconds", type=float, default=40)
    ap.add_argument("--procs", type=int, default=1000)
    ap.add_argument("--settle", type=float, default=10, help="seconds after start before the first reading")
    ap.add_argument("--shots", action="store_true")
    args = ap.parse_args()
    if not args.program or not os.path.exists(args.program):
        sys.exit("own_cost: no program; build it (scripts/run.sh builds build/) or pass --program")
    for tool in ("Xvfb", "dbus-daemon", "tmux", "btop"):
        if not bl.shutil.which(tool):
            sys.exit("own_cost: %s is missing (scripts/deps.sh installs it)" % tool)

    tmp = bl.temp_dir("velmora-cost-")
    display = bl.harness.Display()
    env = bl.user_env(display, tmp)
    bus = bl.SessionBus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    idle, btop, app, x = [], None, None, None
    rows = []
    try:
        for _ in range(args.procs):
            idle.append(subprocess.Popen(["sleep", "1000000"], stdin=subprocess.DEVNULL))
        btop = start_btop(tmp, env)
        log = open(os.path.join(tmp, "app.log"), "wb")
        app = subprocess.Popen([args.program, "--hidden"], env=env, stdout=log, stderr=subprocess.STDOUT,
                               start_new_session=True)
        time.sleep(args.settle)
        x = bl.X(display.name)

        def row(state):
            if app.poll() is not None:
                raise RuntimeError("the program ended (%s)" % app.returncode)
            cpu, btop_cpu, per, pids = measure(app.pid, btop[2], args.seconds)
            pss = bl.pss_kib(pids) / 1024
            pss_by = {}
            for p in pids:
                st = bl.read_stat(p)
                if st:
                    pss_by[st[3][:15]] = pss_by.get(st[3][:15], 0) + bl.pss_kib([p]) / 1024
            rows.append((state, cpu, btop_cpu, pss, per))
            print("%-10s velmora %6.2f %%  btop %5.2f %%  ratio %5.2fx  PSS %6.1f MiB   [%s]" % (
                state, cpu, btop_cpu, cpu / btop_cpu if btop_cpu else float("inf"), pss,
                ", ".join("%s %.2f %% %.0f MiB" % (k, bl.percent(v, args.seconds), pss_by.get(k, 0))
                          for k, v in sorted(per.items()))),
                flush=True)

        row("hidden")

        subprocess.run([args.program], env=env, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(5)
        main_win = x.biggest_window()
        if args.shots and main_win:
            bl.save_shot(display, main_win, "own_cost_overview.png")
        row("overview")

        main_win = x.biggest_window()
        if main_win is None:
            raise RuntimeError("no main window on the screen")
        x.press(main_win, [bl.XK_CONTROL_L, bl.XK_2])
        time.sleep(3)
        if args.shots:
            bl.save_shot(display, main_win, "own_cost_processes.png")
        row("processes")
    finally:
        if x:
            x.close()
        bl.end(app)
        if btop:
            stop_btop(btop[0], btop[1])
        for p in idle:
            p.kill()
        for p in idle:
            p.wait()
        bus.close()
        display.close()
        bl.remove_tree(tmp)

    print()
    print("| state | Velmora (% of a core) | btop | ratio | PSS of the tree |")
    print("|---|---|---|---|---|")
    for state, cpu, btop_cpu, pss, _ in rows:
        print("| %s | %.2f %% | %.2f %% | %.2f× | %.0f MiB |" % (
            state, cpu, btop_cpu, cpu / btop_cpu if btop_cpu else float("inf"), pss))


if __name__ == "__main__":
    main()
