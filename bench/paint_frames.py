#!/usr/bin/env python3
"""How many bytes of pixels each window sends the core per tick, per state.

Without compositing, the web process paints what changed into a fresh shared
bitmap the size of the changed area's bounding box and the core's main thread
maps it, copies it into the window and unmaps it: the bigger that box, the
more the core's main thread pays, whatever the number of changed pixels.

This runs bench/own_cost.py (same options, same states) with strace on the
core during every measuring window and prints, per window, the shared
mappings the core made with their sizes and counts, largest total first, and
the largest ones in the order they came (about one per tick). strace slows
the program: read the bytes from this script and the CPU figures from
own_cost.py alone.

    bench/paint_frames.py --program build-rel/src/app/main/velmora \\
                          --only overview,network --windows 1 --seconds 12

The core's tick sends the page its data through shared memory too (tens to
hundreds of KB, a moment before each frame): a frame is the mapping that
follows it. The ball's frame is 72x72x4 = 20,736 bytes, the main window's
whole frame its width x height x 4.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import own_cost  # noqa: E402

SHARED = re.compile(r"^\S+\s+(\S+)\s+mmap\(NULL, (\d+), PROT_READ\|PROT_WRITE, MAP_SHARED,")
measure_cpu = own_cost.window


def window(app_pid, btop_pid, seconds):
    fd, log = tempfile.mkstemp(prefix="velmora-frames-", suffix=".log")
    os.close(fd)
    tracer = subprocess.Popen(["strace", "-q", "-f", "-tt", "-e", "trace=mmap", "-o", log, "-p", str(app_pid)],
                              stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # attached
    try:
        r = measure_cpu(app_pid, btop_pid, seconds)
    finally:
        tracer.terminate()
        tracer.wait()
    sizes, order = collections.Counter(), []
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = SHARED.match(line)
                if m:
                    sizes[int(m.group(2))] += 1
                    order.append((m.group(1), int(m.group(2))))
    finally:
        os.unlink(log)
    total = sum(n * c for n, c in sizes.items())
    print("  shared maps in %.0f s: %d, %.1f KB/s; by size: %s" % (
        seconds, sum(sizes.values()), total / 1024 / seconds,
        ", ".join("%d B x%d" % (n, c) for n, c in sorted(sizes.items(), key=lambda kv: -kv[0] * kv[1])[:10])),
        flush=True)
    big = [(t, n) for t, n in order if n >= 50000]
    if big:
        print("  in order (>= 50 KB): %s" % " ".join("%s:%d" % (t[3:11], n) for t, n in big[:40]), flush=True)
    return r


if __name__ == "__main__":
    if not own_cost.bl.shutil.which("strace"):
        sys.exit("paint_frames: strace is missing")
    sys.argv[0] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "own_cost.py")
    own_cost.window = window
    own_cost.main()
