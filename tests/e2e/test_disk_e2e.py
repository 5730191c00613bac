"""The disk page end to end: measure a folder this test builds in the
program's home, check the sizes on the page against `du -sx -B1` of the same
entries, then move a big file to the Trash from the page and find it in the
freedesktop Trash folder with its .trashinfo."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ui_driver as ui  # noqa: E402
from ui_driver import tid  # noqa: E402

BIG = 600 * 1024 * 1024  # above the 500 MiB big-file line


def du(path):
    out = subprocess.run(["du", "-sx", "-B1", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    return int(out.split()[0])


def fmt_bytes(x, d=1):
    """The page's fmtBytes."""
    kb, mb, gb = 1024, 1024 ** 2, 1024 ** 3
    if x <= 0:
        return "0"
    if x >= gb:
        return "%.*f GB" % (d, x / gb)
    if x >= mb:
        return "%.*f MB" % (0 if x >= 100 * mb else d, x / mb)
    if x >= kb:
        return "%d KB" % round(x / kb)
    return "%d B" % x


def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"v" * size)


class DiskPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.start_app(os.environ["VELMORA_PROGRAM"], [], {"GSETTINGS_BACKEND": "memory"})
        cls.app.use("main")
        cls.app.wait_for(lambda: ui.exists(cls.app, tid("nav-overview")), timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def rows(self):
        return self.app.script(
            "return [...document.querySelectorAll(arguments[0])].map(r => "
            "[r.querySelector('.name').textContent, r.querySelector('.size').textContent])", tid("disk-row"))

    def test_measure_compare_and_trash(self):
        app = self.app
        home = app.home
        top = os.path.join(home, "measure-me")
        write(os.path.join(top, "docs", "a.txt"), 10000)
        write(os.path.join(top, "docs", "deep", "b.bin"), 3 * 1024 * 1024)
        os.link(os.path.join(top, "docs", "a.txt"), os.path.join(top, "docs", "a-link.txt"))
        write(os.path.join(top, "music", "song.flac"), 25 * 1024 * 1024)
        write(os.path.join(top, "notes.md"), 1234)
        os.symlink("..", os.path.join(top, "docs", "loop"))
        os.makedirs(os.path.join(top, "videos"))
        big = os.path.join(top, "videos", "big.bin")
        with open(big, "wb") as f:
            os.posix_fallocate(f.fileno(), 0, BIG)

        app.use("main")
        app.wait_for(lambda: ui.shown(app), timeout=20)
        ui.click(app, tid("nav-disk"))
        app.wait_for(lambda: ui.exists(app, tid("page-disk")), timeout=10)
        app.wait_for(lambda: ui.exists(app, tid("volume")), timeout=15)
        self.assertEqual(app.script("return document.querySelector(arguments[0]).textContent", tid("volume") + " .vn"),
                         "本机硬盘")
        # Home is opened, not measured, until asked.
        app.wait_for(lambda: ui.exists(app, tid("disk-empty")), timeout=10)
        ui.click(app, tid("disk-measure"))
        app.wait_for(lambda: (ui.text(app, tid("disk-status")) or "").strip().startswith("共"), timeout=60)
        rows = dict(self.rows())
        self.assertEqual(rows["measure-me"], fmt_bytes(du(top)))

        # Into the folder: its node came with the home measurement.
        app.script("[...document.querySelectorAll(arguments[0])].find(r => "
                   "r.querySelector('.name').textContent === 'measure-me').click()", tid("disk-row"))
        app.wait_for(lambda: ui.text(app, tid("crumb-last")) == "measure-me", timeout=10)
        app.wait_for(lambda: len(self.rows()) == 4, timeout=10)
        view = app.invoke("disk_cached", {"path": top})
        self.assertIsNone(view["scanning"])
        self.assertEqual(view["node"]["size"], du(top))
        for item in view["node"]["items"]:
            with self.subTest(item=item["name"]):
                self.assertEqual(item["size"], du(os.path.join(top, item["name"])))
        shown = dict(self.rows())
        for item in view["node"]["items"]:
            self.assertEqual(shown[item["name"]], fmt_bytes(item["size"]))
        self.assertEqual([b["path"] for b in view["big"]], [big])
        self.assertEqual(ui.text(app, tid("big-row") + " .name"), "videos/big.bin")
        ui.shot(app, "disk-measured.png")

        # Measured again from inside: the same bytes, one big file.
        ui.click(app, tid("disk-measure"))
        app.wait_for(lambda: not app.script("return document.querySelector(arguments[0]).disabled",
                                            tid("disk-measure")), timeout=60)
        self.assertEqual(app.invoke("disk_cached", {"path": top + "/"})["node"]["size"], du(top) - os.lstat(top).st_blocks * 512)
        self.assertEqual(len(app.invoke("disk_cached", {"path": "~"})["big"]), 1)

        # To the Trash from the page; the week's "cleaned" figure grows by it.
        cleaned_before = app.invoke("weekly_report", {"back": 0})["total"]["cleaned"]
        big_size = app.invoke("disk_cached", {"path": top})["big"][0]["size"]
        self.assertEqual(big_size, os.stat(big).st_blocks * 512)
        ui.click(app, tid("big-trash"))
        app.wait_for(lambda: ui.exists(app, tid("confirm")), timeout=5)
        self.assertIn("videos/big.bin（600 MB）", ui.text(app, tid("confirm") + " .body"))
        ui.shot(app, "disk-trash-confirm.png")
        ui.click(app, tid("confirm") + ' button[data-value="yes"]')
        app.wait_for(lambda: not ui.exists(app, tid("big-row")), timeout=30)
        toasts = app.script("return [...document.querySelectorAll(arguments[0])].map(t => t.textContent)", tid("toast"))
        self.assertIn("已移到回收站", toasts)
        self.assertFalse(os.path.exists(big))
        trash = os.path.join(home, ".local", "share", "Trash")
        self.assertEqual(os.path.getsize(os.path.join(trash, "files", "big.bin")), BIG)
        with open(os.path.join(trash, "info", "big.bin.trashinfo")) as f:
            info = f.read()
        self.assertIn("[Trash Info]", info)
        self.assertIn("big.bin", info)
        self.assertIn("DeletionDate=", info)
        ui.shot(app, "disk-after-trash.png")
        app.wait_for(lambda: app.invoke("weekly_report", {"back": 0})["total"]["cleaned"] == cleaned_before + big_size,
                     timeout=10)
        # The folder that held it and the total no longer count it, on the
        # page and in the core's cache.
        self.assertEqual(dict(self.rows())["videos"], fmt_bytes(du(os.path.join(top, "videos"))))
        self.assertEqual(app.invoke("disk_cached", {"path": top})["node"]["size"], du(top) - os.lstat(top).st_blocks * 512)

        # A NUL in the path is refused before anything is looked at.
        write(os.path.join(home, "plainfile"), 10)
        for bad in ["~/plainfile\0x", "~/\0", "/mnt/\0"]:
            with self.subTest(path=bad):
                with self.assertRaises(harness.InvokeError) as e:
                    app.invoke("disk_trash", {"path": bad})
                self.assertIn("空字符", str(e.exception))
        self.assertTrue(os.path.exists(os.path.join(home, "plainfile")))

        # A file reached through a link to a folder outside the home stays.
        outside = os.path.join(os.path.dirname(home.rstrip("/")), "outside-" + os.path.basename(home.rstrip("/")))
        write(os.path.join(outside, "f.bin"), 10)
        os.symlink(outside, os.path.join(home, "shared"))
        with self.assertRaises(harness.InvokeError) as e:
            app.invoke("disk_trash", {"path": "~/shared/f.bin"})
        self.assertIn("只能清理家目录和外接盘里的文件", str(e.exception))
        self.assertTrue(os.path.exists(os.path.join(outside, "f.bin")))

        # Outside the home folder and external volumes nothing is moved.
        with self.assertRaises(harness.InvokeError) as e:
            app.invoke("disk_trash", {"path": "/etc/hostname"})
        self.assertIn("只能清理家目录和外接盘里的文件", str(e.exception))
        with self.assertRaises(harness.InvokeError) as e:
            app.invoke("disk_trash", {"path": home + "/../../etc/hostname"})
        self.assertTrue(os.path.exists("/etc/hostname"))


if __name__ == "__main__":
    ui.program_or_skip()
    ui.run_tests(unittest)
