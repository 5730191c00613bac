/*
 * Checks the shell's pure helpers against fixed inputs: MIME types from file names, asset paths
 * from request paths, the app origin test, quoting in the autostart entry, window centring across
 * monitors, tray file stems and template tinting. Each test is a table or a short list of
 * expectations, and no setup is shared between tests.
 */
#include "shell/shell_util.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// The extension is taken from the last path component only and matched without regard to case, so
// .CSS counts as css and dir.js/file has no extension. A trailing dot also counts as no extension.
TEST(ShellUtil, MimeTypes) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-Ab12.js", "text/javascript; charset=utf-8"},
      {"assets/index-Ab12.CSS", "text/css; charset=utf-8"},
      {"a/b.svg", "image/svg+xml"},
      {"font.woff2", "font/woff2"},
      {"x.png", "image/png"},
      {"noext", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for_path(path), mime) << path;
}

// An empty path or a bare slash gives the default page, and the leading slash is dropped. Any dot
// segment, empty segment, backslash or trailing slash gives nullopt.
TEST(ShellUtil, AssetPathsStayInsideTheAssets) {
  EXPECT_EQ(asset_path("/", "index.html"), "index.html");
  EXPECT_EQ(asset_path("", "index.html"), "index.html");
  EXPECT_EQ(asset_path("/assets/index.js", "index.html"), "assets/index.js");
  for (const char* bad : {"/../app.json", "/assets/../../x", "/a//b", "/./x", "/a\\b", "/assets/"})
    EXPECT_EQ(asset_path(bad, "index.html"), std::nullopt) << bad;
}

TEST(ShellUtil, AppOrigin) {
  EXPECT_TRUE(is_app_uri("velmora://app/index.html"));
  EXPECT_TRUE(is_app_uri("velmora://app"));
  // The host must be exactly app, so a longer host that merely starts with app is refused.
  for (const char* other : {"velmora://apps/x", "velmora://app.evil.com/", "https://app/", "about:blank", ""})
    EXPECT_FALSE(is_app_uri(other)) << other;
}

TEST(ShellUtil, AutostartEntryQuotesTheProgram) {
  EXPECT_EQ(desktop_exec_arg("/usr/bin/velmora"), "/usr/bin/velmora");
  // Quoted, with the quote-level escapes and then the key-level doubling.
  EXPECT_EQ(desktop_exec_arg("/opt/my app/velmora"), "\"/opt/my app/velmora\"");
  // Inside the quotes, $ and the quote first get a backslash and then every backslash is doubled,
  // so $ ends up as \\$ and the quote as \\\". A % is doubled separately.
  EXPECT_EQ(desktop_exec_arg("/opt/a$b\"c"), "\"/opt/a\\\\$b\\\\\"c\"");
  EXPECT_EQ(desktop_exec_arg("/opt/100%/v"), "\"/opt/100%%/v\"");
  EXPECT_EQ(autostart_entry("Velmora", "/opt/my app/velmora"),
            "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"/opt/my app/velmora\" --hidden\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

// The window is centred in the work area of the screen holding the window's centre, else of the
// primary screen, else of the first. In the second case the centre (2360, 620) lies on the second
// screen, whose work area starts at x 1920, y 56 and measures 2560 by 1384. That gives x = 1920 +
// (2560 - 720)/2 = 2840 and y = 56 + (1384 - 1040)/2 = 228.
TEST(ShellUtil, CentredOnItsScreen) {
  auto mon = [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t top) {
    MonitorInfo m;
    m.frame = {x, y, w, h};
    m.work = {x, y + top, w, h - top};
    m.scale = 2;
    return m;
  };
  const std::vector<MonitorInfo> two{mon(0, 0, 1920, 1080, 0), mon(1920, 0, 2560, 1440, 56)};
  const struct {
    const char* name;
    Rect win;
    std::vector<MonitorInfo> mons;
    int primary;
    std::optional<std::pair<int32_t, int32_t>> want;
  } cases[] = {
      {"on the first screen", {0, 0, 720, 1040}, two, 0, std::pair{600, 20}},
      {"its centre on the second screen: the second's work area", {2000, 100, 720, 1040}, two, 0, std::pair{2840, 228}},
      {"off every screen: the primary", {-5000, 0, 720, 1040}, two, 1, std::pair{2840, 228}},
      {"primary unknown: the first", {-5000, 0, 720, 1040}, two, -1, std::pair{600, 20}},
      {"larger than the screen: centred all the same", {0, 0, 2000, 1200}, two, 0, std::pair{-40, -60}},
      {"no screens", {0, 0, 720, 1040}, {}, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(centred_position(c.win, c.mons, c.primary), c.want) << c.name;
}

TEST(ShellUtil, TrayFileStems) {
  EXPECT_EQ(tray_file_stem("main"), "main");
  EXPECT_EQ(tray_file_stem("m-cpu"), "m-cpu");
  // Each . and / becomes _, and an empty name gives a single _.
  EXPECT_EQ(tray_file_stem("../x"), "___x");
  EXPECT_EQ(tray_file_stem(""), "_");
}

// With four bytes per pixel, every pixel's colour bytes become the same fixed values while its
// alpha byte is kept.
TEST(ShellUtil, TemplateImagesKeepTheirShapeInGrey) {
  std::vector<uint8_t> px = {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 140};
  EXPECT_EQ(tint_template(px),
            (std::vector<uint8_t>{0x8e, 0x8e, 0x93, 255, 0x8e, 0x8e, 0x93, 0, 0x8e, 0x8e, 0x93, 140}));
}

}  // namespace
}  // namespace vm
