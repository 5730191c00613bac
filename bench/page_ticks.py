#!/usr/bin/env python3
"""What a page of the main window does on each sample: DOM writes and paint.

Starts the program with automation (tests/e2e/harness.py: private Xvfb,
session bus, WebDriver), opens each page asked for and, over SECONDS, counts
per snapshot event

  mutations   DOM mutation records (MutationObserver on the whole document),
              with the busiest kinds: what was written where
  faults      minor page faults of the web process's main thread; nearly all
              of them are fresh paint buffers being cleared, so they follow the
              area repainted per sample (without compositing, as on a machine
              with no GPU render node, each update paints the bounding box of
              everything that changed into a new bitmap)
  cpu         the web process's CPU time (noisy on a busy machine)

A shown value that did not change should write nothing; this shows what
still does. The cost beside btop is bench/own_cost.py's figure.

With --boxes, it prints for each sample the animation frames in which
something changed: the box around the elements written or moved in that
frame and the busiest of them. Without compositing, the area WebKit repaints
in one frame is about that box (it paints the box around a frame's changes
when they are many), so a sample whose changes land in one frame from the
top of the window to the bottom repaints the window.

With --frozen, the live feed stops reaching the page (the window asks the
core for no processes) and the page is handed two fixed samples in turn,
one every 250 ms, through the bridge as the core sends them: the second is
the first with the CPU figures of its busiest 40 processes moved round by
seven places, so under the CPU order most visible rows show another process
each time, as on a busy machine. It prints the web process's main thread
and the core per sample, and the faults. The same work every run: two builds measured side by
side (two runs at once) compare what a change to the page costs under the
same load. --frozen same hands it the first sample every time (the floor of
a sample that changes nothing in the table).

    dbus-run-session -- bench/page_ticks.py [--program build-rel/src/app/main/velmora]
                        [--pages overview,procs] [--seconds 20] [--top 25] [--boxes [--scroll-end]]
                        [--frozen [same]] [--mode list|app|tree] [--theme dark]
"""

import argparse
import json
import os
import sys
import time

import benchlib as bl

sys.path.insert(0, os.path.join(bl.ROOT, "tests", "e2e"))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from ui_driver import tid  # noqa: E402

OBSERVE = r"""
const m = (window.__ticks = { n: 0, kinds: {}, ticks: 0 });
const name = (e) => {
  if (!e) return '#';
  let s = e.tagName.toLowerCase();
  if (e.dataset && e.dataset.testid) s += '[' + e.dataset.testid + ']';
  else if (typeof e.className === 'string' && e.className) s += '.' + e.className.split(' ')[0];
  return s;
};
const where = (n) => {
  const e = n.nodeType === 1 ? n : n.parentElement;
  return e ? name(e.parentElement) + '>' + name(e) : '#';
};
window.__ticksObserver = new MutationObserver((records) => {
  for (const r of records) {
    m.n++;
    let k = r.type + ' ' + where(r.target);
    if (r.attributeName) k += ' @' + r.attributeName;
    if (r.type === 'childList') k += ' +' + r.addedNodes.length + '-' + r.removedNodes.length;
    m.kinds[k] = (m.kinds[k] || 0) + 1;
  }
});
window.__ticksObserver.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
window.__ticksUnlisten = window.__VELMORA__.listen('snapshot', () => m.ticks++);
return 1;
"""
STOP = "window.__ticksObserver.disconnect(); window.__ticksUnlisten(); return window.__ticks;"

# Per animation frame: the elements whose box moved or changed size since
# the last frame, and those written to, with the box around them all.
BOXES = r"""
const st = (window.__boxes = { frames: [], tick: 0, since: 0, stop: false });
const label = (e) => {
  let s = e.tagName.toLowerCase();
  if (e.dataset && e.dataset.testid) s += '[' + e.dataset.testid + ']';
  else if (typeof e.className === 'string' && e.className) s += '.' + e.className.split(' ')[0];
  else if (e.className && e.className.baseVal) s += '.' + e.className.baseVal.split(' ')[0];
  return s;
};
let written = new Set();
const obs = new MutationObserver((records) => {
  for (const r of records) written.add(r.target.nodeType === 1 ? r.target : r.target.parentElement);
});
obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
const un = window.__VELMORA__.listen('snapshot', () => { st.tick++; st.since = performance.now(); });
let last = new Map();
const frame = () => {
  if (st.stop) { obs.disconnect(); un(); return; }
  const now = new Map();
  const changed = new Set();
  for (const e of document.body.querySelectorAll('*')) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    const k = [r.x, r.y, r.width, r.height].map(Math.round).join(',');
    now.set(e, k);
    const o = last.get(e);
    if (o !== undefined && o !== k) changed.add(e);
  }
  for (const e of written) if (e && e.isConnected) changed.add(e);
  written = new Set();
  last = now;
  if (changed.size && st.tick) {
    // Only the outermost changed elements: the box of a parent holds its children's.
    const top = [...changed].filter((e) => { for (let p = e.parentElement; p; p = p.parentElement) if (changed.has(p)) return false; return true; });
    let x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    const names = {};
    for (const e of top) {
      const r = e.getBoundingClientRect();
      const vx0 = Math.max(0, r.left), vy0 = Math.max(0, r.top);
      const vx1 = Math.min(innerWidth, r.right), vy1 = Math.min(innerHeight, r.bottom);
      if (vx1 <= vx0 || vy1 <= vy0) continue;
      x0 = Math.min(x0, vx0); y0 = Math.min(y0, vy0); x1 = Math.max(x1, vx1); y1 = Math.max(y1, vy1);
      const n = label(e) + '@' + Math.round(vy0);
      names[n] = (names[n] || 0) + 1;
    }
    if (x1 > x0) st.frames.push({ tick: st.tick, ms: Math.round(performance.now() - st.since), n: top.length,
      box: [x0, y0, x1 - x0, y1 - y0].map(Math.round), names: Object.keys(names).slice(0, 12) });
  }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
return [innerWidth, innerHeight];
"""


def web_process(app):
    stats = bl.all_stats()
    for pid in bl.tree_pids(app.proc.pid, stats):
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == "WebKitWebProces":
                    return pid
        except OSError:
            pass
    return None


def main_thread(pid):
    """(minor faults, utime+stime ticks) of the process's main thread."""
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[7]), int(fields[11]) + int(fields[12])


SCROLL_END = r"""
for (const e of document.querySelectorAll('main *')) {
  const o = getComputedStyle(e).overflowY;
  if ((o === 'auto' || o === 'scroll') && e.scrollHeight > e.clientHeight + 4) e.scrollTop = e.scrollHeight;
}
"""


def boxes(app, page, seconds, scroll_end=False):
    if scroll_end:
        app.script(SCROLL_END)
        time.sleep(1)
    size = app.script(BOXES)
    time.sleep(seconds)
    frames = app.script("window.__boxes.stop = true; return window.__boxes.frames;")
    print("%s: window %dx%d; changed boxes per frame (visible part):" % (page, size[0], size[1]), flush=True)
    area = {}
    for f in frames:
        x, y, w, h = f["box"]
        area[f["tick"]] = area.get(f["tick"], 0) + w * h
        print("  sample %d +%4d ms  box %4d,%4d %4dx%-4d (%3.0f %% of the window)  %d: %s" % (
            f["tick"], f["ms"], x, y, w, h, 100.0 * w * h / (size[0] * size[1]), f["n"], " ".join(f["names"])))
    if area:
        whole = sorted(area.values())[len(area) // 2]
        print("  median per sample: %.0f %% of the window in boxes" % (100.0 * whole / (size[0] * size[1])))


def measure(app, web, page, seconds, top, show_boxes=False, scroll_end=False):
    ui.click(app, tid("nav-" + page))
    app.wait_for(lambda: ui.exists(app, tid("page-" + page)), timeout=20)
    time.sleep(5)  # the page's first draw and the feed it asked for
    if show_boxes:
        boxes(app, page, seconds, scroll_end)
        return
    app.script(OBSERVE)
    f0, t0 = main_thread(web)
    start = time.monotonic()
    time.sleep(seconds)
    m = app.script(STOP)
    f1, t1 = main_thread(web)
    elapsed = time.monotonic() - start
    ticks = max(1, m["ticks"])
    print("%s: %d samples; per sample %.1f mutations, %.0f faults (%.1f MiB); web main thread %.2f %%" % (
        page, m["ticks"], m["n"] / ticks, (f1 - f0) / ticks, (f1 - f0) * 4096 / ticks / 2**20,
        bl.percent(t1 - t0, elapsed)), flush=True)
    for kind, n in sorted(m["kinds"].items(), key=lambda kv: -kv[1])[:top]:
        print("  %6.1f  %s" % (n / ticks, kind))


def frozen_pair(snap, same):
    """The two samples as JSON: the busiest 40 processes of `snap` get the CPU
    figures 40.5 %, 39.5 %, ... 1.5 % in their order in the first and moved
    round by 7 places in the second."""
    first, second = json.loads(json.dumps(snap)), json.loads(json.dumps(snap))
    procs = snap["procs"]
    top = sorted(range(len(procs)), key=lambda i: (-procs[i]["cpu"], procs[i]["pid"]))[:40]
    for k, i in enumerate(top):
        first["procs"][i]["cpu"] = 40.5 - k
        second["procs"][i]["cpu"] = 40.5 - (k + 7) % len(top)
    return json.dumps(first), json.dumps(first if same else second)


def core_ticks(app):
    stats = bl.all_stats()
    total = 0
    for pid in bl.tree_pids(app.proc.pid, stats):
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() != "velmora":
                    continue
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


FEED_PAIR = r"""
const [a, b, n] = arguments;
let i = 0;
window.__frozenDone = false;
const t = setInterval(() => {
  window.__VELMORA__._dispatch('snapshot', i % 2 ? a : b);
  if (++i >= n) {
    clearInterval(t);
    setTimeout(() => (window.__frozenDone = true), 400);
  }
}, 250);
"""


def frozen(app, web, page, seconds, which, mode, theme):
    ui.click(app, tid("nav-" + page))
    app.wait_for(lambda: ui.exists(app, tid("page-" + page)), timeout=20)
    if theme:
        app.script("document.documentElement.dataset.theme = arguments[0]", theme)
    if mode:
        ui.click(app, "[data-mode=%s]" % mode)
    snap = app.invoke("set_feed", {"view": "all"})
    app.invoke("set_feed", {"view": "none"})
    a, b = frozen_pair(snap, which == "same")
    time.sleep(2)
    app.script("window.__VELMORA__._dispatch('snapshot', arguments[0])", a)
    time.sleep(6)  # past the scroll bar's fade after the switch
    n = max(2, int(seconds * 4))
    f0, t0 = main_thread(web)
    c0 = core_ticks(app)
    app.script(FEED_PAIR, a, b, n)
    time.sleep(n * 0.25 + 0.6)
    app.wait_for(lambda: app.script("return window.__frozenDone"), timeout=30)
    f1, t1 = main_thread(web)
    c1 = core_ticks(app)
    ms = 1000.0 / os.sysconf("SC_CLK_TCK") / n
    print("%s frozen%s (%s, %d processes): %d samples; per sample web main thread %.2f ms, core %.2f ms, "
          "%.0f faults (%.1f MiB)" % (
              page, " same" if which == "same" else "", mode or "list", len(snap["procs"]), n, (t1 - t0) * ms,
              (c1 - c0) * ms, (f1 - f0) / n, (f1 - f0) * 4096 / n / 2**20), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=bl.default_program())
    ap.add_argument("--pages", default="overview")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--boxes", action="store_true", help="the box of what changes, per frame, instead of the counts")
    ap.add_argument("--scroll-end", action="store_true", help="with --boxes: the page scrolled to its end first")
    ap.add_argument("--frozen", nargs="?", const="pair", choices=["pair", "same"],
                    help="two fixed samples in turn instead of the live feed (procs page)")
    ap.add_argument("--mode", choices=["list", "app", "tree"], help="with --frozen: the procs page's mode")
    ap.add_argument("--theme", help="with --frozen: the palette (data-theme), e.g. dark")
    args = ap.parse_args()
    harness.require_tools()
    try:
        with harness.start_app(args.program, []) as app:
            app.use("main")
            app.wait_for(lambda: app.script("return document.visibilityState") == "visible", timeout=30)
            app.wait_for(lambda: ui.exists(app, tid("mini-meter")), timeout=30)
            web = web_process(app)
            if web is None:
                sys.exit("no web process found")
            for page in filter(None, args.pages.split(",")):
                if args.frozen:
                    frozen(app, web, page, args.seconds, args.frozen, args.mode, args.theme)
                    continue
                measure(app, web, page, args.seconds, args.top, args.boxes, args.scroll_end)
    finally:
        harness.close_display()


if __name__ == "__main__":
    main()
