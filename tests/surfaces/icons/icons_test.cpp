/*
 * Tests the app icon path. icon_file_name and base64_encode name a cached PNG and build its data
 * URL. app_icon and app_icon_reply turn an absolute desktop entry path into that URL, trying the
 * in-memory IconCache first, then a PNG under the data folder, then an injected IconRenderer.
 * find_theme_icon, render_desktop_icon and render_icon_png resolve theme icons and scale them with
 * GdkPixbuf. The fixture's fake renderer counts its calls, so each test can tell a fresh render
 * from an answer served from memory or disk, and the theme tests build index.theme trees and point
 * XDG_DATA_HOME at them.
 */
#include "surfaces/icons/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace vm {
namespace {

TEST(IconNames, SipHashVector) {
  EXPECT_EQ(icon_file_name("/Applications/Safari.app"), "34397ad388a7c03a.png");
  // The first name is 16 characters plus ".png". This path is checked only for that 20-character
  // length.
  EXPECT_EQ(icon_file_name("/usr/share/applications/firefox-esr.desktop").size(), 20u);
}

TEST(IconNames, Base64) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

// Creates missing parent folders so a test can drop a file at any depth, and replaces any earlier
// content.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct IconFixture : ::testing::Test {
  test::FreshDir tmp{"icons"};
  fs::path dir;
  std::string data;
  std::string entry;
  IconCache cache;
  // Counts renderer calls, so tests can tell a fresh render from an answer served from memory or
  // disk.
  int renders = 0;
  // Size of the fake PNG. The default of 400 is above the smallest accepted render (301 bytes, as
  // TooSmallOrFailedRendersAreCachedFailures shows).
  size_t renderBytes = 400;
  // When false, the fake renderer fails without writing a file.
  bool renderOk = true;
  // Ignores the icon source, requires the 64-pixel edge that app_icon asks for, and writes
  // renderBytes bytes of 'p' where app_icon expects the PNG.
  IconRenderer render = [this](const std::string&, const std::string& out, int edge) {
    ++renders;
    EXPECT_EQ(edge, 64);
    if (!renderOk) return false;
    write(out, std::string(renderBytes, 'p'));
    return true;
  };
  void SetUp() override {
    dir = fs::path(tmp.path());
    data = (dir / "data").string();
    entry = (dir / "apps" / "demo.desktop").string();
    write(entry, "[Desktop Entry]\nType=Application\nName=Demo\nIcon=demo\n");
  }
  // Where app_icon keeps the PNG for the fixture's entry: the data folder's icons/ subfolder plus
  // icon_file_name of the entry path.
  std::string png() { return data + "/icons/" + icon_file_name(entry); }
};

TEST_F(IconFixture, NotAnAppOrNoDataFolderIsNullAndNotCached) {
  // A relative path and an empty path are both rejected before any lookup.
  EXPECT_FALSE(app_icon(cache, data, "apps/demo.desktop", render));  // not absolute
  EXPECT_FALSE(app_icon(cache, data, "", render));
  // The system would see only the part before the NUL: an existing entry.
  const std::string withNul = entry + std::string(1, '\0') + "/../other.desktop";
  // Rejected even though the part before the NUL names a real entry. app_icon_reply then answers
  // with the string "null" and needs no renderer.
  EXPECT_FALSE(app_icon(cache, data, withNul, render));
  EXPECT_EQ(app_icon_reply(cache, data, withNul, nullptr, ""), "null");
  // A missing entry file and a folder whose name ends in .desktop are both rejected.
  EXPECT_FALSE(app_icon(cache, data, (dir / "apps" / "gone.desktop").string(), render));
  fs::create_directories(dir / "apps" / "folder.desktop");
  EXPECT_FALSE(app_icon(cache, data, (dir / "apps" / "folder.desktop").string(), render));
  // An empty data folder argument is rejected as well.
  EXPECT_FALSE(app_icon(cache, "", entry, render));
  // None of these rejections is remembered in cache.urls, and none reaches the renderer.
  EXPECT_TRUE(cache.urls.empty());
  EXPECT_EQ(renders, 0);
}

TEST_F(IconFixture, RendersOnceThenAnswersFromMemory) {
  const auto url = app_icon(cache, data, entry, render);
  ASSERT_TRUE(url);
  // The URL is the PNG media-type prefix followed by the base64 of exactly the bytes the renderer
  // wrote.
  EXPECT_EQ(*url, "data:image/png;base64," + base64_encode(std::string(400, 'p')));
  EXPECT_EQ(renders, 1);
  // Deleting the PNG proves the second answer comes from cache memory: the same URL comes back and
  // renders stays at 1.
  fs::remove(png());
  EXPECT_EQ(app_icon(cache, data, entry, render), url);
  EXPECT_EQ(renders, 1);
}

TEST_F(IconFixture, DiskCacheNewerThanTheEntryIsUsedWhateverItsSize) {
  // The sleep makes the PNG's modification time later than the entry's, so the disk copy counts as
  // current.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Four bytes is far below what a fresh render needs, yet a current disk copy is accepted without
  // a size check.
  write(png(), "tiny");
  const auto url = app_icon(cache, data, entry, render);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "data:image/png;base64," + base64_encode("tiny"));
  EXPECT_EQ(renders, 0);

  // An entry changed after its PNG is rendered again (in a new launch).
  IconCache fresh;
  // A new IconCache rules out an answer from memory. Rewriting the entry after the PNG makes the
  // disk copy stale, so the renderer runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write(entry, "[Desktop Entry]\nType=Application\nName=Demo 2\nIcon=demo\n");
  ASSERT_TRUE(app_icon(fresh, data, entry, render));
  EXPECT_EQ(renders, 1);
}

TEST_F(IconFixture, TooSmallOrFailedRendersAreCachedFailures) {
  const struct {
    bool ok;
    size_t bytes;
    bool url;
  } cases[] = {{true, 300, false}, {true, 301, true}, {false, 400, false}};
  for (const auto& c : cases) {
    IconCache fresh;
    // Clears any PNG left on disk by the previous case so that each case renders.
    fs::remove_all(data);
    renders = 0;
    renderOk = c.ok;
    renderBytes = c.bytes;
    EXPECT_EQ(app_icon(fresh, data, entry, render).has_value(), c.url) << c.bytes;
    EXPECT_EQ(fresh.urls.count(entry), 1u);
    // A second call answers from the stored result and must not render again.
    app_icon(fresh, data, entry, render);
    EXPECT_EQ(renders, 1) << "a cached answer is not retried";
  }
}

TEST_F(IconFixture, UnusableDataFolderIsACachedFailure) {
  // A regular file stands where the data folder should be, so no icons folder can exist under it.
  // The failure is cached before any render.
  write(dir / "file", "x");
  EXPECT_FALSE(app_icon(cache, (dir / "file").string(), entry, render));
  EXPECT_EQ(cache.urls.count(entry), 1u);
  EXPECT_EQ(renders, 0);
}

// Writes a real, solid-colour RGBA PNG through GdkPixbuf so that lookup and scaling get decodable
// input.
void write_png(const fs::path& p, int w, int h) {
  fs::create_directories(p.parent_path());
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(pb, p.c_str(), "png", nullptr, nullptr));
  g_object_unref(pb);
}

// hicolor as its package installs it (three of its folders).
void write_hicolor(const fs::path& icons) {
  // Lists three Threshold folders (48, 64 and 256) in the Applications context.
  write(icons / "hicolor" / "index.theme",
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,64x64/apps,256x256/apps\n\n"
        "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n\n"
        "[64x64/apps]\nSize=64\nContext=Applications\nType=Threshold\n\n"
        "[256x256/apps]\nSize=256\nContext=Applications\nType=Threshold\n");
}

// GTK's choice: the exact size, else a larger one scaled down rather than
// a smaller one blown up; loose files of the search path last.
TEST_F(IconFixture, ThemeLookupPrefers64ThenLarger) {
  const fs::path theme = dir / "share" / "icons" / "hicolor";
  write_hicolor(dir / "share" / "icons");
  write_png(theme / "48x48" / "apps" / "demo.png", 48, 48);
  write_png(theme / "256x256" / "apps" / "demo.png", 256, 256);
  write(dir / "pixmaps" / "other.xpm", "x");
  // Search order: a folder that does not exist, the theme root, then a folder of loose files.
  const std::vector<std::string> path{(dir / "empty").string(), (dir / "share" / "icons").string(),
                                      (dir / "pixmaps").string()};
  // With only 48 and 256 present, the larger one is chosen for scaling down.
  EXPECT_EQ(find_theme_icon("demo", "", path), (theme / "256x256" / "apps" / "demo.png").string());
  write_png(theme / "64x64" / "apps" / "demo.png", 64, 64);
  EXPECT_EQ(find_theme_icon("demo", "", path), (theme / "64x64" / "apps" / "demo.png").string());
  // "other" is in no theme. It is found as a loose .xpm file in the last search folder.
  EXPECT_EQ(find_theme_icon("other", "", path), (dir / "pixmaps" / "other.xpm").string());
  // An absolute file path is returned as given, even with an empty search path.
  EXPECT_EQ(find_theme_icon((dir / "pixmaps" / "other.xpm").string(), "", {}),
            (dir / "pixmaps" / "other.xpm").string());
  // A relative name containing ".." yields nothing, as do an unknown name and an empty one.
  EXPECT_FALSE(find_theme_icon("../pixmaps/other", "", path));
  EXPECT_FALSE(find_theme_icon("missing", "", path));
  EXPECT_FALSE(find_theme_icon("", "", path));
}

// An icon that only a theme holds (not hicolor's apps folder) is found
// through the desktop's theme and the themes it inherits, as launchers do.
TEST_F(IconFixture, IconsComeFromTheDesktopsThemeAndWhatItInherits) {
  const fs::path icons = dir / "share" / "icons";
  // Fixture holds only its own 32x32 apps folder and falls back to FixtureBase, then hicolor.
  write(icons / "Fixture" / "index.theme",
        "[Icon Theme]\nName=Fixture\nInherits=FixtureBase,hicolor\nDirectories=32x32/apps\n\n"
        "[32x32/apps]\nSize=32\nContext=Applications\nType=Fixed\n");
  write_png(icons / "Fixture" / "32x32" / "apps" / "own.png", 32, 32);
  write(icons / "FixtureBase" / "index.theme",
        "[Icon Theme]\nName=FixtureBase\nDirectories=48x48/devices\n\n"
        "[48x48/devices]\nSize=48\nContext=Devices\nType=Fixed\n");
  write_png(icons / "FixtureBase" / "48x48" / "devices" / "printer.png", 48, 48);
  write(entry, "[Desktop Entry]\nType=Application\nName=Printers\nIcon=printer\n");
  // render_desktop_icon is given no index and no search path, so the themes must be found under
  // XDG_DATA_HOME/icons. The variable stays set for the rest of the process.
  setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);

  const std::vector<std::string> path{icons.string()};
  // printer exists only in FixtureBase's Devices folder and is reached through Inherits.
  EXPECT_EQ(find_theme_icon("printer", "Fixture", path),
            (icons / "FixtureBase" / "48x48" / "devices" / "printer.png").string());
  EXPECT_EQ(find_theme_icon("own", "Fixture", path), (icons / "Fixture" / "32x32" / "apps" / "own.png").string());
  // An empty theme name searches hicolor alone.
  EXPECT_FALSE(find_theme_icon("printer", "", path));  // hicolor alone has none

  const std::string out = (dir / "printer.png").string();
  // The 48-pixel source is scaled up to the 64-pixel edge asked for.
  ASSERT_TRUE(render_desktop_icon(nullptr, "Fixture", entry, out, 64));
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 64);
  g_object_unref(pb);

  // Workers look icons up side by side, each in a theme of its own.
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  // Four threads each do five lookups, and every lookup must succeed: 4 × 5 = 20.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) found += find_theme_icon("printer", "Fixture", path).has_value();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(found, 20);
}

TEST_F(IconFixture, ConcurrentRendersOfTheSameIconAllSucceed) {
  const fs::path src = dir / "src.png";
  write_png(src, 48, 48);
  const std::string out = (dir / "out.png").string();
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  // Eight threads each write the same output ten times. Every call must succeed and the final file
  // must decode.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (!render_icon_png(src.string(), out, 64)) ++failed;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
  ASSERT_NE(pb, nullptr);
  g_object_unref(pb);
  size_t left = 0;
  // No file with a .tmp extension may remain in the folder after the concurrent writes.
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) left += e.path().extension() == ".tmp";
  EXPECT_EQ(left, 0u);
}

TEST_F(IconFixture, DesktopEntryIconRenderedTo64) {
  // A 48x32 source, not square, to test aspect-preserving scaling.
  write_png(dir / "share" / "icons" / "hicolor" / "48x48" / "apps" / "demo.png", 48, 32);
  setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  // The image loader finds its MIME data through XDG_DATA_DIRS: keep it.
  const std::string out = (dir / "out.png").string();
  ASSERT_TRUE(render_desktop_icon(nullptr, "", entry, out, 64));
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 64);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pb));
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  // Fitting 48x32 to a 64 edge gives 64 × 43 (32 · 64 / 48 ≈ 42.7), so rows outside it, such as
  // row 0, keep alpha 0.
  EXPECT_EQ(px[3], 0);  // the corner outside the 64 x 43 image stays transparent
  const int stride = gdk_pixbuf_get_rowstride(pb);
  // The alpha byte of pixel (32, 32) sits at row · rowstride + column · 4 + 3, inside the scaled
  // image.
  EXPECT_EQ(px[32 * stride + 32 * 4 + 3], 255);
  g_object_unref(pb);
  // A desktop entry that does not exist gives no icon.
  EXPECT_FALSE(render_desktop_icon(nullptr, "", (dir / "apps" / "missing.desktop").string(), out, 64));
  // A program that no desktop entry starts has no icon.
  EXPECT_FALSE(render_desktop_icon(nullptr, "", (dir / "apps" / "not-a-program").string(), out, 64));
}

// A program finds its entry in the index it is given, so an index read
// again later (a newly installed app) is the one used.
TEST_F(IconFixture, ProgramIconComesFromTheGivenIndex) {
  write_png(dir / "share" / "icons" / "hicolor" / "48x48" / "apps" / "demo.png", 48, 48);
  setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  const std::string program = (dir / "bin" / "demo").string();
  write(program, "#!/bin/sh\n");
  const std::string out = (dir / "out.png").string();
  // A program path with no index, or with an empty index, has no entry to take its icon from.
  EXPECT_FALSE(render_desktop_icon(nullptr, "", program, out, 64));
  EXPECT_FALSE(render_desktop_icon(std::make_shared<DesktopIndex>().get(), "", program, out, 64));

  SharedDesktopIndex shared;
  // Nothing has been published yet, so latest() is null.
  EXPECT_EQ(shared.latest(), nullptr);
  // Exec names the program followed by a %U argument. It still matches the bare program path.
  auto e = parse_desktop_entry("[Desktop Entry]\nType=Application\nName=Demo\nExec=" + program + " %U\nIcon=demo\n",
                               "demo.desktop", "/apps/demo.desktop");
  ASSERT_TRUE(e);
  // After publish, latest() returns this index and the program's icon renders.
  shared.publish(std::make_shared<const DesktopIndex>(std::vector<DesktopEntry>{*e}));
  EXPECT_TRUE(render_desktop_icon(shared.latest().get(), "", program, out, 64));
  EXPECT_TRUE(fs::exists(out));
}

}  // namespace
}  // namespace vm
