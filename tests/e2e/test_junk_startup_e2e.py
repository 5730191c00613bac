"""The junk and startup pages end to end on a fixture home folder: the scan
finds the planted caches and projects, one of them is cleaned to the Trash
and found there with its bytes booked in the weekly figures; a user
autostart entry is switched off and on and its file read back; of two
entries running python, only the one whose command runs is shown running;
the login items open through the desktop's folder handler."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from ui_driver import tid  # noqa: E402

MiB = 1024 * 1024
DAY = 86400


def blob(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(size))


class JunkStartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One entry's command runs, another python runs beside it; the
        # other entry's command never started.
        cls.live_code = "import time; time.sleep(300)"
        cls.procs = [subprocess.Popen(["/usr/bin/python3", "-c", code])
                     for code in (cls.live_code, "import time; time.sleep(301)")]
        cls.app = harness.start_app(os.environ["VELMORA_PROGRAM"], [], {"GSETTINGS_BACKEND": "memory"})
        home = cls.home = cls.app.home
        blob(os.path.join(home, ".npm/_cacache/content/blob"), 3 * MiB)
        blob(os.path.join(home, ".cache/pip/http/wheel"), 2 * MiB)
        blob(os.path.join(home, ".cache/yarn/tiny"), 64 * 1024)  # under 1 MiB: not shown
        blob(os.path.join(home, "code/shop/node_modules/react/index.js"), 6 * MiB)
        with open(os.path.join(home, "code/shop/package.json"), "w") as f:
            f.write("{}")
        old = time.time() - 90 * DAY
        for p in ("code/shop/package.json", "code/shop/node_modules"):
            os.utime(os.path.join(home, p), (old, old))
        cls.entry = os.path.join(home, ".config/autostart/e2e-demo.desktop")
        os.makedirs(os.path.dirname(cls.entry), exist_ok=True)
        with open(cls.entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E Demo\nExec=/bin/true --demo\n")
        autostart = os.path.dirname(cls.entry)
        cls.py_live = os.path.join(autostart, "e2e-py-live.desktop")
        cls.py_idle = os.path.join(autostart, "e2e-py-idle.desktop")
        for path, name, code in ((cls.py_live, "Py Live", cls.live_code),
                                 (cls.py_idle, "Py Idle", "import time; time.sleep(302)")):
            with open(path, "w") as f:
                f.write('[Desktop Entry]\nType=Application\nName=%s\nExec=/usr/bin/python3 -c "%s"\n' % (name, code))
        # The desktop's handler of folders: a script that notes what it was
        # asked to open (no file manager runs here).
        cls.opened = os.path.join(home, "opened-folder")
        handler = os.path.join(home, "folder-handler.sh")
        with open(handler, "w") as f:
            f.write('#!/bin/sh\necho "$1" > "%s"\n' % cls.opened)
        os.chmod(handler, 0o755)
        apps = os.path.join(home, ".local/share/applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "e2e-folders.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Folders\nExec=%s %%f\nMimeType=inode/directory;\n"
                    % handler)
        with open(os.path.join(home, ".config/mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=e2e-folders.desktop\n")
        cls.app.use("main")
        cls.app.wait_for(lambda: ui.exists(cls.app, tid("nav-overview")), timeout=30)
        cls.app.wait_for(lambda: ui.shown(cls.app), timeout=20)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        for p in cls.procs:
            p.kill()
            p.wait()

    def rows(self, testid):
        return self.app.script(
            "return [...document.querySelectorAll(arguments[0])].map(r => [r.dataset.id, r.classList.contains('off')])",
            tid(testid))

    def confirm(self, value="go"):
        app = self.app
        app.wait_for(lambda: ui.exists(app, tid("confirm")), timeout=10)
        ui.click(app, tid("confirm", ' button[data-value="%s"]' % value))
        app.wait_for(lambda: not ui.exists(app, tid("confirm")), timeout=10)

    def toasts(self):
        return self.app.script(
            "return [...document.querySelectorAll(arguments[0])].map(t => t.textContent.trim())", tid("toast"))

    def test_0_junk_scan_and_clean_to_the_trash(self):
        app, home = self.app, self.home
        ui.click(app, tid("nav-junk"))
        app.wait_for(lambda: ui.exists(app, tid("page-junk")), timeout=10)
        app.wait_for(lambda: ui.exists(app, tid("junk-at")), timeout=60)
        nm = "nm:" + os.path.join(home, "code/shop/node_modules")
        rows = dict(self.rows("junk-row"))
        self.assertEqual(set(rows), {"npm", "pip", nm}, rows)
        self.assertTrue(all(not off for off in rows.values()), "safe items and the 90-day-old project start checked")
        self.assertIn("找到 3 项开发垃圾", ui.text(app, tid("junk-head")))
        ui.shot(app, "junk-01-scanned.png")

        # Keep only npm checked, then move it to the Trash.
        for rid in ("pip", nm):
            ui.click(app, '%s[data-id="%s"]' % (tid("junk-row"), rid))
        self.assertEqual(ui.text(app, tid("junk-picked")).split("，")[0], "选了 1 项")
        ui.click(app, tid("junk-trash"))
        app.wait_for(lambda: ui.exists(app, tid("confirm")), timeout=10)
        ui.shot(app, "junk-02-confirm.png")
        self.confirm()
        app.wait_for(lambda: any(t.startswith("移走了 1 项") for t in self.toasts()), timeout=30)
        ui.shot(app, "junk-03-cleaned.png")

        self.assertFalse(os.path.exists(os.path.join(home, ".npm/_cacache")))
        trash = os.path.join(home, ".local/share/Trash/files")
        self.assertIn("_cacache", os.listdir(trash))
        self.assertTrue(os.path.exists(os.path.join(trash, "_cacache/content/blob")))
        self.assertEqual(set(dict(self.rows("junk-row"))), {"pip", nm})
        self.assertNotIn("npm", [i["id"] for i in app.invoke("junk_cached")["items"]])
        week = app.invoke("weekly_report", {"back": 0})
        self.assertGreaterEqual(week["total"]["cleaned"], 3 * MiB)

    def test_1_startup_entry_off_and_on(self):
        app = self.app
        ui.click(app, tid("nav-startup"))
        app.wait_for(lambda: ui.exists(app, tid("page-startup")), timeout=10)
        # This test's own entry, not just any row: the list may still be filling.
        row = '%s[data-id="%s"]' % (tid("startup-row"), self.entry)
        try:
            app.wait_for(lambda: "我登录时" in (ui.text(app, row) or ""), timeout=60)
        except AssertionError:
            self.fail("no row for %s: %s" % (self.entry, self.rows("startup-row")))
        self.assertIn("E2E Demo", ui.text(app, row))  # the entry's Name, not its program's package
        ui.shot(app, "startup-01-list.png")

        ui.click(app, row + " label.switch")
        app.wait_for(lambda: ui.exists(app, tid("confirm")), timeout=10)
        ui.shot(app, "startup-02-confirm.png")
        self.confirm()
        app.wait_for(lambda: "停用了「E2E Demo」" in self.toasts(), timeout=30)
        app.wait_for(lambda: dict(self.rows("startup-row")).get(self.entry) is True, timeout=20)
        with open(self.entry) as f:
            text = f.read()
        self.assertIn("Hidden=true", text)
        self.assertIn("Exec=/bin/true --demo", text)
        ui.shot(app, "startup-03-off.png")

        ui.click(app, row + " label.switch")
        app.wait_for(lambda: any(t.startswith("打开了「") for t in self.toasts()), timeout=30)
        app.wait_for(lambda: dict(self.rows("startup-row")).get(self.entry) is False, timeout=20)
        with open(self.entry) as f:
            text = f.read()
        self.assertIn("Hidden=false", text)
        self.assertNotIn("Hidden=true", text)
        ui.click(app, row)
        app.wait_for(lambda: ui.exists(app, tid("startup-detail")), timeout=10)
        ui.shot(app, "startup-04-on-detail.png")

        # No desktop settings and no file manager here: the folder goes to
        # the desktop's handler of folders, as "在文件夹中显示" does.
        ui.click(app, tid("startup-login-items"))
        folder = os.path.dirname(self.entry)

        def opened():
            try:
                with open(self.opened) as f:
                    return f.read().strip()
            except OSError:
                return ""
        app.wait_for(lambda: opened() == folder, timeout=30)
        self.assertFalse(any(t.startswith("打不开自动启动项") for t in self.toasts()), self.toasts())
        ui.shot(app, "startup-05-login-items.png")

    def test_2_running_only_what_runs_the_entrys_command(self):
        app = self.app
        ui.click(app, tid("nav-startup"))
        app.wait_for(lambda: ui.exists(app, tid("page-startup")), timeout=10)
        live = '%s[data-id="%s"]' % (tid("startup-row"), self.py_live)
        idle = '%s[data-id="%s"]' % (tid("startup-row"), self.py_idle)
        app.wait_for(lambda: "在跑 · " in (ui.text(app, live) or ""), timeout=60)
        self.assertIn("没在跑", ui.text(app, idle))
        items = {i["id"]: i for i in app.invoke("startup_list")}
        self.assertEqual(items[self.py_live]["pid"], self.procs[0].pid)
        self.assertIsNone(items[self.py_idle]["pid"])
        ui.shot(app, "startup-06-running.png")


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
