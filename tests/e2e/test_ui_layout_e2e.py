"""Every page, both drawers and the panel at the smallest, the default and two
large windows: nothing scrolls sideways or sticks out of the window, and every
visible row shows its name. The screenshots stay under artifacts/ to be looked
at. With root the program runs as the unprivileged user nobody, as users run it;
then the ball's speed-up result (nothing to clean) is measured at the smallest
and largest ball too."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from main_pages import PAGES, MainWindowTest, wait_shown  # noqa: E402
from ui_driver import tid  # noqa: E402

SIZES = [(900, 580), (1180, 760), (1400, 900), (1600, 1000)]

# What scrolls sideways or sticks out past the right edge, as readable lines.
OVERFLOW_JS = r"""
const root = arguments[0] ? document.querySelector(arguments[0]) : document.body;
const out = [];
const name = (e) => e.tagName.toLowerCase() + (e.dataset.testid ? '[' + e.dataset.testid + ']' : '') +
  (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/)[0] : '');
const de = document.documentElement;
if (de.scrollWidth > de.clientWidth + 1) out.push('document ' + de.scrollWidth + ' > ' + de.clientWidth);
const shown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 &&
  getComputedStyle(e).visibility !== 'hidden'; };
for (const e of root.querySelectorAll('*')) {
  const cs = getComputedStyle(e);
  if ((cs.overflowX === 'auto' || cs.overflowX === 'scroll') && e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1)
    out.push(name(e) + ' scrolls ' + e.scrollWidth + ' > ' + e.clientWidth);
}
for (const e of root.querySelectorAll('button, input, select, th, td, [role=row] > span, h1')) {
  if (!shown(e)) continue;
  const r = e.getBoundingClientRect();
  if (r.right > innerWidth + 1 && r.top < innerHeight) out.push(name(e) + ' ends at ' + Math.round(r.right) +
    ' > ' + innerWidth + ' "' + e.textContent.trim().slice(0, 30) + '"');
}
return out;
"""

# Rows on screen whose name cell shows no text (or too little of it to read).
NAMES_JS = r"""
const out = [];
const rows = document.querySelectorAll('[data-testid$="-row"], tbody tr');
for (const row of rows) {
  const r = row.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0) || r.bottom < 0 || r.top > innerHeight) continue;
  const cell = row.querySelector('[data-testid="proc-name"], [data-testid="net-name"], [data-testid$="-name"]') ||
    [...row.children].find((c) => c.textContent.trim() !== '');
  if (!cell) continue;
  const text = cell.textContent.trim();
  const w = cell.getBoundingClientRect().width;
  if (!text || w < Math.min(cell.scrollWidth, 20)) out.push((row.dataset.testid || 'tr') + ' "' +
    row.textContent.trim().slice(0, 40) + '" name width ' + Math.round(w));
}
return out;
"""


# Figures cut short, cut text without an ellipsis, names cut without a
# tooltip, single-line elements broken onto a second line, and switches drawn
# smaller than their size, as readable lines.
CUT_JS = r"""
const out = [];
const name = (e) => e.tagName.toLowerCase() + (e.dataset.testid ? '[' + e.dataset.testid + ']' : '') +
  (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/)[0] : '');
const onScreen = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 &&
  r.bottom > 0 && r.top < innerHeight && r.left < innerWidth && getComputedStyle(e).visibility !== 'hidden'; };
const ownText = (e) => [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
// A figure: numbers with short units and nothing else ("495 KB / 447 KB", "≥ 2 分钟", "12.5%", "1 时 3 分").
const isFigure = (t) => /\d/.test(t) &&
  t.replace(/[≥≤<>~≈+\-]?\s*\d[\d.,:]*\s*[^\s\d/]{0,4}/g, '').replace(/[\s/]/g, '') === '';
const tip = (e) => { for (let a = e; a && a !== document.body; a = a.parentElement) {
  if (a.getAttribute('title')) return true; if (a.getAttribute('role') === 'row' || a.tagName === 'TR') break; }
  return false; };
for (const e of document.querySelectorAll('main *, [data-testid="overlay"] *')) {
  if (!ownText(e) || !onScreen(e)) continue;
  const cs = getComputedStyle(e);
  if (cs.overflowX === 'visible' || e.scrollWidth <= e.clientWidth + 1) continue;
  const text = e.textContent.trim().replace(/\s+/g, ' ');
  const header = e.closest('h1, th, .hrow, .th, .titlebar') !== null;
  const why = cs.textOverflow !== 'ellipsis' ? 'cut without an ellipsis'
    : isFigure(text) ? 'figure cut' : header ? 'header cut' : !tip(e) ? 'cut without a tooltip' : '';
  if (why) out.push(name(e) + ' ' + why + ' (' + e.scrollWidth + ' > ' + e.clientWidth + ') "' + text.slice(0, 40) + '"');
}
// Lines a single-line element's text takes: its text boxes, in runs that
// overlap vertically (a smaller glyph or a padded button on the same line
// overlaps it; a box on the next line does not).
const lines = (e) => {
  const boxes = [];
  const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (n.textContent.trim() === '') continue;
    const r = document.createRange(); r.selectNodeContents(n);
    for (const q of r.getClientRects()) if (q.width > 1 && q.height > 0) boxes.push(q);
  }
  boxes.sort((a, b) => a.top - b.top);
  let n = 0, bottom = -Infinity;
  for (const q of boxes) { if (q.top >= bottom - 1) { n++; bottom = q.bottom; } else bottom = Math.max(bottom, q.bottom); }
  return n;
};
const single = 'h1, th, .hrow > *, .th > *, .titlebar > *, .titlebar label, .titlebar button, .seg button, ' +
  '.tag, .chip, [role=row] > span, .row > span, .fmenu label';
for (const e of document.querySelectorAll(single)) {
  if (!onScreen(e) || e.textContent.trim() === '') continue;
  const n = lines(e);
  if (n > 1) out.push(name(e) + ' wraps onto ' + n + ' lines "' + e.textContent.trim().replace(/\s+/g, ' ').slice(0, 40) + '"');
}
// A grid of cards fills its width: its first row ends at the grid's right
// edge, with no empty column after the last card.
for (const g of document.querySelectorAll('main *')) {
  if (getComputedStyle(g).display !== 'grid' || !onScreen(g)) continue;
  const items = [...g.children].filter(onScreen);
  if (items.length < 2 || !items.every((c) => c.classList.contains('card'))) continue;
  const top = Math.min(...items.map((c) => c.getBoundingClientRect().top));
  const right = Math.max(...items.filter((c) => c.getBoundingClientRect().top < top + 1)
    .map((c) => c.getBoundingClientRect().right));
  const cs = getComputedStyle(g);
  const inner = g.getBoundingClientRect().right - parseFloat(cs.paddingRight) - parseFloat(cs.borderRightWidth);
  if (inner - right > 2) out.push(name(g) + ' leaves ' + Math.round(inner - right) + ' px empty after its first row');
}
for (const e of document.querySelectorAll('.switch')) {
  if (!onScreen(e)) continue;
  const r = e.getBoundingClientRect();
  if (Math.round(r.width) !== 32 || Math.round(r.height) !== 18)
    out.push(name(e) + ' drawn ' + Math.round(r.width) + 'x' + Math.round(r.height) + ', not 32x18');
}
return out;
"""

# A long failure toast, as the junk page raises one when a clean fails.
TOAST_TEXT = "清理出错：移不到回收站（可能没权限或正被占用）：/home/someone/.cache/thumbnails/large 和另外 12 项"

# Shows a failure toast in the window's toast stack (the stack's own element,
# styled as the stack styles its toasts; the store is out of the driver's
# reach) and returns the visible controls its box overlaps, as readable
# lines. A control's box is first cut to what its scrolling ancestors show.
TOAST_JS = r"""
const stack = document.querySelector('.toasts[aria-live]');
if (!stack) return ['no toast stack'];
const t = document.createElement('div');
t.className = ['toast', 'err', ...[...stack.classList].filter((c) => c.startsWith('svelte-'))].join(' ');
t.dataset.testid = 'toast';
t.dataset.injected = '1';
t.textContent = arguments[0];
stack.appendChild(t);
const r = t.getBoundingClientRect();
const out = [];
const seen = (e) => { const cs = getComputedStyle(e); if (cs.visibility === 'hidden') return null;
  let q = e.getBoundingClientRect(); let [l, tp, rt, b] = [q.left, q.top, q.right, q.bottom];
  for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    if (getComputedStyle(a).overflow === 'visible') continue;
    const c = a.getBoundingClientRect();
    l = Math.max(l, c.left); tp = Math.max(tp, c.top); rt = Math.min(rt, c.right); b = Math.min(b, c.bottom);
  }
  l = Math.max(l, 0); tp = Math.max(tp, 0); rt = Math.min(rt, innerWidth); b = Math.min(b, innerHeight);
  return rt - l > 0.5 && b - tp > 0.5 ? [l, tp, rt, b] : null; };
const controls = 'button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=switch], .switch';
for (const c of document.querySelectorAll(controls)) {
  if (t.contains(c) || c.closest('.toasts')) continue;
  const q = seen(c);
  if (!q || !(q[0] < r.right - 0.5 && q[2] > r.left + 0.5 && q[1] < r.bottom - 0.5 && q[3] > r.top + 0.5)) continue;
  out.push(c.tagName.toLowerCase() + (c.dataset.testid ? '[' + c.dataset.testid + ']' : '') + ' "' +
    (c.textContent || c.value || c.placeholder || '').trim().slice(0, 20) + '" at ' + q.map(Math.round).join(',') +
    ' under the toast at ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
}
return out;
"""

# Text that reads too faintly: every visible element with text of its own,
# its colour laid over the backgrounds beneath it (its ancestors', each group
# faded by its opacity, down to the white canvas) against those backgrounds
# alone. Text needs 4.5:1; text of something switched off or disabled (a
# disabled control, aria-disabled, or data-off: a rule, entry or row whose
# switch is off) needs 3:1.
CONTRAST_JS = r"""
const OFF = ':disabled, [aria-disabled="true"], [data-off]';
const rgba = (s) => { const m = /rgba?\(([^)]*)\)/.exec(s); if (!m) return [0, 0, 0, 0];
  const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(parseFloat);
  const a = p.length > 3 ? p[3] : 1; return [p[0] / 255 * a, p[1] / 255 * a, p[2] / 255 * a, a]; };
const over = (s, d) => s.map((v, i) => v + d[i] * (1 - s[3]));
const lum = (p) => { const f = (v) => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  return 0.2126 * f(p[0]) + 0.7152 * f(p[1]) + 0.0722 * f(p[2]); };
const hex = (p) => '#' + p.slice(0, 3).map((v) => Math.round(v * 255).toString(16).padStart(2, '0')).join('');
const shown = (e) => { let q = e.getBoundingClientRect(); let [l, t, r, b] = [q.left, q.top, q.right, q.bottom];
  for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    if (getComputedStyle(a).overflow === 'visible') continue;
    const c = a.getBoundingClientRect();
    l = Math.max(l, c.left); t = Math.max(t, c.top); r = Math.min(r, c.right); b = Math.min(b, c.bottom);
  }
  return Math.min(r, innerWidth) - Math.max(l, 0) > 1 && Math.min(b, innerHeight) - Math.max(t, 0) > 1; };
const out = [];
for (const e of document.querySelectorAll('body *')) {
  if (e.closest('svg') || ![...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '')) continue;
  const cs = getComputedStyle(e);
  if (cs.visibility === 'hidden' || rgba(cs.color)[3] === 0 || !shown(e)) continue;
  const chain = [];
  for (let a = e; a; a = a.parentElement) chain.unshift(a);
  const layers = [{ o: 1, p: [1, 1, 1, 1] }];
  let seen = 1;
  for (const n of chain) {
    const s = getComputedStyle(n);
    const o = parseFloat(s.opacity);
    seen *= o;
    if (o < 1) layers.push({ o, p: [0, 0, 0, 0] });
    const top = layers[layers.length - 1];
    top.p = over(rgba(s.backgroundColor), top.p);
  }
  if (seen < 0.05) continue;
  const flat = (p) => { for (let i = layers.length - 1; i > 0; i--) p = over(p.map((v) => v * layers[i].o), layers[i - 1].p);
    return p; };
  const top = layers[layers.length - 1].p;
  const fg = flat(over(rgba(cs.color), top)), bg = flat(top);
  const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
  const ratio = (hi + 0.05) / (lo + 0.05);
  const off = e.closest(OFF) !== null;
  if (ratio < (off ? 3 : 4.5) - 0.005)
    out.push('"' + e.textContent.trim().replace(/\s+/g, ' ').slice(0, 30) + '" ' + hex(fg) + ' on ' + hex(bg) +
      ' ' + ratio.toFixed(2) + ':1' + (off ? ' (switched off)' : ''));
}
return out;
"""

# The themes every page is read in: the default light one, the dark one, then
# the other light ones.
THEMES = ["mist", "dark", "plain", "sand", "sage"]

# The pages whose figures, headers, switches and card grids are checked, and
# the sizes they are checked at.
CUT_PAGES = ["overview", "ports", "startup", "alerts", "report"]
CUT_SIZES = [(900, 580), (1180, 760), (1600, 1000)]


class LayoutTest(MainWindowTest):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A listener of the program's own user for the port drawer: its
        # holder shows, so the port search offers the drawer.
        cls.port = harness.free_port()
        cmd = [sys.executable, "-c", "import socket, time\n"
               "s = socket.socket(); s.bind(('127.0.0.1', %d)); s.listen(1); time.sleep(3600)" % cls.port]
        if cls.launcher:
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] + cmd
        cls.listener = subprocess.Popen(cmd)
        # Caches for the junk page, so it draws its rows and its bottom bar.
        for path, size in ((".npm/_cacache/content/blob", 3), (".cache/pip/http/wheel", 2)):
            path = os.path.join(cls.app.home, path)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(os.urandom(size << 20))
        if cls.launcher:
            subprocess.run(["chown", "-R", "65534:65534", cls.app.home], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.listener.kill()
        cls.listener.wait()
        super().tearDownClass()

    def check(self, what, scope=None, cut=False):
        app = self.app
        self.assertEqual(app.script(OVERFLOW_JS, scope), [], what)
        self.assertEqual(app.script(NAMES_JS), [], what)
        if cut:
            self.assertEqual(app.script(CUT_JS), [], what)

    def check_toast(self, what):
        """A failure toast on the page covers none of its controls."""
        app = self.app
        try:
            covered = app.script(TOAST_JS, TOAST_TEXT)
            # The picture once the toast is painted, not the frame before it.
            app.script_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
            ui.shot(app, "layout-%s-toast.png" % what)
        finally:
            app.script("document.querySelectorAll('[data-injected]').forEach((t) => t.remove())")
        if covered:
            self.fail("the toast on %s covers:\n  %s" % (what, "\n  ".join(covered)))

    def check_contrast(self, page):
        """Every text on the page reads against its background in each theme."""
        app = self.app
        theme = app.script("return document.documentElement.dataset.theme")
        try:
            faint = {}
            for name in THEMES:
                app.script("document.documentElement.dataset.theme = arguments[0]", name)
                app.script_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
                ui.shot(app, "layout-%s-%02d-%s.png" % (name, PAGES.index(page) + 1, page))
                faint[name] = app.script(CONTRAST_JS)
        finally:
            app.script("document.documentElement.dataset.theme = arguments[0]", theme)
        bad = ["%s: %s%s" % (name, line, " (x%d)" % lines.count(line) if lines.count(line) > 1 else "")
               for name, lines in faint.items() for line in dict.fromkeys(lines)]
        if bad:
            self.fail("text too faint on %s:\n  %s" % (page, "\n  ".join(bad)))

    def resize(self, w, h):
        app = self.app
        app.use("main")
        app.wd.s("POST", "/window/rect", {"width": w, "height": h})
        app.wait_for(lambda: app.script("return [innerWidth, innerHeight]") == [w, h], timeout=10)

    def test_0_pages_and_drawers_at_three_sizes(self):
        app = self.app
        wait_shown(app, "main")
        for w, h in SIZES:
            self.resize(w, h)
            for page in PAGES:
                with self.subTest(size=(w, h), page=page):
                    self.open_page(page)
                    if page in ("ports", "network", "procs"):
                        app.wait_for(lambda: len(app.script(
                            "return document.querySelectorAll('[data-testid$=\"-row\"], tbody tr')")) > 0, timeout=10)
                    if page == "junk":  # its rows and the bottom bar under them
                        app.wait_for(lambda: ui.exists(app, tid("junk-delete")), timeout=60)
                    if page == "startup":  # its entries, with their switches
                        app.wait_for(lambda: ui.exists(app, tid("startup-row")) or ui.exists(app, tid("startup-none")),
                                     timeout=30)
                    ui.shot(app, "layout-%dx%d-%02d-%s.png" % (w, h, PAGES.index(page) + 1, page))
                    self.check("%s at %dx%d" % (page, w, h), cut=page in CUT_PAGES and (w, h) in CUT_SIZES)
                with self.subTest(size=(w, h), page=page, toast=True):
                    self.check_toast("%dx%d-%02d-%s" % (w, h, PAGES.index(page) + 1, page))
                if (w, h) == SIZES[0]:
                    with self.subTest(page=page, contrast=True):
                        self.check_contrast(page)
            # The mini meter's sample time never breaks in two.
            self.assertEqual(app.script(
                "return document.querySelector(arguments[0]).getClientRects().length", tid("mini-sample")), 1)

            # The process list in its three modes: every row shows a name.
            self.open_page("procs")
            for mode in ("app", "tree", "list"):
                with self.subTest(size=(w, h), mode=mode):
                    ui.click(app, '[data-mode="%s"]' % mode)
                    app.wait_for(lambda: len(app.script(
                        "return document.querySelectorAll('[data-testid$=\"-row\"]')")) > 0, timeout=10)
                    ui.shot(app, "layout-%dx%d-procs-%s.png" % (w, h, mode))
                    self.check("procs %s at %dx%d" % (mode, w, h), cut=(w, h) in CUT_SIZES)

            # The process drawer, then the port drawer from a port search.
            with self.subTest(size=(w, h), drawer="process"):
                ui.click(app, tid("proc-row"))
                app.wait_for(lambda: ui.exists(app, tid("detail-origin")), timeout=10)
                ui.shot(app, "layout-%dx%d-drawer-process.png" % (w, h))
                self.check("process drawer at %dx%d" % (w, h), tid("overlay"))
                ui.click(app, '[aria-label="关闭"]')
                app.wait_for(lambda: not ui.exists(app, tid("overlay")), timeout=5)
            with self.subTest(size=(w, h), drawer="port"):
                try:
                    ui.type_into(app, tid("proc-search"), ":%d" % self.port)
                    try:
                        app.wait_for(lambda: "看端口详情" in (ui.text(app, tid("port-bar")) or ""), timeout=15)
                    except AssertionError:
                        self.fail("port search for %d: %r" % (self.port, ui.text(app, tid("port-bar"))))
                    app.script("[...document.querySelectorAll(arguments[0] + ' button')]"
                               ".find(b => b.textContent.includes('看端口详情')).click()", tid("port-bar"))
                    app.wait_for(lambda: ui.exists(app, tid("port-detail")), timeout=10)
                    app.wait_for(lambda: "正在" not in (ui.text(app, tid("port-detail")) or "正在"), timeout=10)
                    ui.shot(app, "layout-%dx%d-drawer-port.png" % (w, h))
                    self.check("port drawer at %dx%d" % (w, h), tid("port-detail"))
                finally:
                    if ui.exists(app, tid("port-detail")):
                        ui.click(app, tid("port-detail", ' [aria-label="关闭"]'))
                        app.wait_for(lambda: not ui.exists(app, tid("port-detail")), timeout=5)
                    ui.type_into(app, tid("proc-search"), "")

        # The alerts page's choice fields are drawn like every other field.
        self.open_page("alerts")
        looks = app.script("return [...document.querySelectorAll('select')].map(s => "
                           "[getComputedStyle(s).webkitAppearance || getComputedStyle(s).appearance, "
                           "getComputedStyle(s).borderTopLeftRadius])")
        self.assertTrue(looks)
        for appearance, radius in looks:
            self.assertEqual((appearance, radius), ("none", "6px"))

        # In the dark theme the process list's check boxes are drawn dark too,
        # not as the engine's white squares.
        self.open_page("procs")
        ui.click(app, '[data-mode="list"]')
        theme = app.script("const t = document.documentElement.dataset.theme;"
                           " document.documentElement.dataset.theme = 'dark'; return t")
        try:
            boxes = app.script(
                "return [...document.querySelectorAll('input[type=checkbox]')].filter(b => b.getBoundingClientRect().width)"
                ".map(b => { const cs = getComputedStyle(b); return [cs.webkitAppearance || cs.appearance,"
                " cs.backgroundColor]; })")
            ui.shot(app, "layout-dark-procs-list.png")
            self.assertTrue(boxes)
            panel = app.script("return getComputedStyle(document.documentElement).getPropertyValue('--panel').trim()")
            self.assertEqual(panel, "#262628")
            for appearance, background in boxes:
                self.assertEqual((appearance, background), ("none", "rgb(38, 38, 40)"))
            # A few pages in the dark at the smallest size, to be looked at.
            self.resize(900, 580)
            for page in ("overview", "ports", "alerts", "report"):
                with self.subTest(theme="dark", page=page):
                    self.open_page(page)
                    ui.shot(app, "layout-dark-900x580-%s.png" % page)
                    self.check("%s dark at 900x580" % page, cut=True)
        finally:
            app.script("document.documentElement.dataset.theme = arguments[0]", theme)

    def test_1_the_panel(self):
        app = self.app
        wait_shown(app, "ball", 15)
        ui.click(app, tid("ball"))
        wait_shown(app, "panel", 15)
        app.wait_for(self.loaded, timeout=15)
        ui.shot(app, "layout-panel.png")
        self.check("panel")
        # A toast takes a line of its own: it covers none of the panel's controls.
        toast = app.script(
            "const t = document.querySelector(arguments[0]); if (!t) return null;"
            "const r = t.getBoundingClientRect();"
            "return [...document.querySelectorAll('button')].filter(b => { const q = b.getBoundingClientRect();"
            " return q.width && q.left < r.right && q.right > r.left && q.top < r.bottom && q.bottom > r.top; })"
            ".map(b => b.textContent.trim())", tid("toast"))
        if toast is not None:
            ui.shot(app, "layout-panel-toast.png")
            self.assertEqual(toast, [])

    def test_2_ball_result_readable_at_every_size(self):
        app = self.app
        self.skip_unless_nobody()
        for scale in (0.7, 1.0, 1.5):
            with self.subTest(scale=scale):
                app.use("main")
                ui.update_settings(app, ballSize=scale)
                app.use("ball")
                width = lambda: app.script(  # noqa: E731
                    "return document.querySelector(arguments[0]).getBoundingClientRect().width", tid("ball"))
                try:  # 8 % larger while the pointer is over it
                    app.wait_for(lambda: 0.98 <= width() / (52 * scale) <= 1.1, timeout=10)
                except AssertionError:
                    self.fail("the ball is %s px wide at %s" % (width(), scale))
                app.invoke("ball_accel")
                app.wait_for(lambda: app.script(
                    "return document.querySelector(arguments[0]).dataset.mode", tid("ball")) == "done", timeout=10)
                big, small = app.script(
                    "return [arguments[0], arguments[1]].map(s => { const r = document.querySelector(s)"
                    ".getBoundingClientRect(); return {top: r.top, bottom: r.bottom, h: r.height,"
                    " fs: parseFloat(getComputedStyle(document.querySelector(s)).fontSize)}; })",
                    tid("ball-big"), tid("ball-small"))
                ui.shot(app, "layout-ball-done-%d.png" % round(scale * 100), pad=12)
                # On screen (transforms included) the small line's box is at least that of
                # 9 px type (10 px at 100 % and up), and the two lines do not overlap.
                self.assertGreaterEqual(small["h"], 9 * 1.2, (big, small))
                self.assertLessEqual(big["bottom"], small["top"] + 0.5, (big, small))
                app.wait_for(lambda: app.script(
                    "return document.querySelector(arguments[0]).dataset.mode", tid("ball")) == "idle", timeout=10)
        app.use("main")
        ui.update_settings(app, ballSize=1.0)

    def test_3_tab_starts_in_the_sidebar(self):
        app = self.app
        app.use("main")
        self.open_page("overview")
        app.script("document.activeElement && document.activeElement.blur()")
        tab = "\ue004"
        app.wd.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": tab}, {"type": "keyUp", "value": tab}]}]})
        self.assertEqual(app.script("return document.activeElement.dataset.testid || document.activeElement.tagName"),
                         "nav-overview")


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
