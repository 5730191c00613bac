#include "shell/shell_util.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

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
  for (const char* other : {"velmora://apps/x", "velmora://app.evil.com/", "https://app/", "about:blank", ""})
    EXPECT_FALSE(is_app_uri(other)) << other;
}

TEST(ShellUtil, AutostartEntryQuotesTheProgram) {
  EXPECT_EQ(desktop_exec_arg("/usr/bin/velmora"), "/usr/bin/velmora");
  // Quoted, with the quote-level escapes and then the key-level doubling.
  EXPECT_EQ(desktop_exec_arg("/opt/my app/velmora"), "\"/opt/my app/velmora\"");
  EXPECT_EQ(desktop_exec_arg("/opt/a$b\"c"), "\"/opt/a\\\\$b\\\\\"c\"");
  EXPECT_EQ(desktop_exec_arg("/opt/100%/v"), "\"/opt/100%%/v\"");
  EXPECT_EQ(autostart_entry("Velmora", "/opt/my app/velmora"),
            "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"/opt/my app/velmora\" --hidden\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST(ShellUtil, TrayFileStems) {
  EXPECT_EQ(tray_file_stem("main"), "main");
  EXPECT_EQ(tray_file_stem("m-cpu"), "m-cpu");
  EXPECT_EQ(tray_file_stem("../x"), "___x");
  EXPECT_EQ(tray_file_stem(""), "_");
}

}  // namespace
}  // namespace vm
