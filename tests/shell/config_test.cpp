/*
 * parse_app_config is checked against the shipped configuration file and against inline JSON. Its
 * result answers ok() and error() and dereferences to the parsed config, whose windows find_window
 * looks up by label. The shipped-file test pins each window's size, flags and page, along with the
 * app commands and shell allow list. The other tests show that a window without its own page falls
 * back to the app page and that malformed configurations are refused.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/app_config.h"
#include "shell/shell_app.h"

namespace vm {
namespace {

// A file that cannot be opened gives an empty string, so the parse below fails and the assertion
// prints its error.
std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(AppConfig, ShippedConfigurationDeclaresTheThreeWindows) {
  auto c = parse_app_config(read_file(std::string(VELMORA_SOURCE_DIR) + "/config/app.json"));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->productName, "Velmora");
  EXPECT_EQ(c->version, "0.1.0");
  // The identifier must equal bundle_id(), which keeps the configuration and the code in step.
  EXPECT_EQ(c->identifier, bundle_id());
  EXPECT_EQ(c->page, "index.html");
  ASSERT_EQ(c->windows.size(), 3u);

  // find_window answers null for an unknown label, so each lookup is asserted before it is
  // dereferenced.
  const WindowConfig* main = find_window(*c, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Velmora");
  EXPECT_EQ(std::make_pair(main->width, main->height), std::make_pair(1180, 760));
  EXPECT_EQ(std::make_pair(main->minWidth, main->minHeight), std::make_pair(900, 580));
  EXPECT_TRUE(main->resizable && main->decorations && main->focus);
  // Each window loads only its own page.
  EXPECT_EQ(main->page, "index.html");
  EXPECT_FALSE(main->transparent || main->alwaysOnTop || main->skipTaskbar);

  const WindowConfig* panel = find_window(*c, "panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->page, "panel.html");
  EXPECT_EQ(std::make_pair(panel->width, panel->height), std::make_pair(360, 520));
  EXPECT_FALSE(panel->resizable || panel->decorations);
  EXPECT_TRUE(panel->transparent && panel->alwaysOnTop && panel->allWorkspaces && panel->skipTaskbar && panel->focus);

  const WindowConfig* ball = find_window(*c, "ball");
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->title, "Velmora悬浮球");
  EXPECT_EQ(ball->page, "ball.html");
  EXPECT_EQ(std::make_pair(ball->width, ball->height), std::make_pair(72, 72));
  EXPECT_FALSE(ball->resizable || ball->decorations || ball->focus || ball->shadow);
  EXPECT_TRUE(ball->transparent && ball->alwaysOnTop && ball->allWorkspaces && ball->skipTaskbar &&
              ball->acceptFirstMouse);

  // Every window starts hidden.
  for (const auto& w : c->windows) EXPECT_FALSE(w.visible) << w.label;

  // The page may size its window and start drags, never touch the login item.
  EXPECT_TRUE(c->appCommands);
  EXPECT_EQ(c->permittedWindows, (std::set<std::string>{"main", "panel", "ball"}));
  // Each granted shell command must be in allowedShell under its "group:name" form.
  for (const char* granted : {"window:set_size", "window:start_dragging", "window:ready", "window:refresh_pointer",
                              "event:emit", "event:emit_to"})
    EXPECT_TRUE(c->allowedShell.count(granted)) << granted;
  // Autostart control and hiding, showing or closing a window must stay out of the allow list.
  for (const char* refused :
       {"autostart:enable", "autostart:disable", "autostart:is_enabled", "window:hide", "window:show", "window:close"})
    EXPECT_FALSE(c->allowedShell.count(refused)) << refused;
}

// Window a has no page and takes the top-level "app.html"; window b keeps its own.
TEST(AppConfig, WindowWithoutItsOwnPageLoadsTheAppPage) {
  auto c = parse_app_config(R"({"productName":"P","version":"1","identifier":"a.b","page":"app.html","windows":[)"
                            R"({"label":"a","title":"t","width":1,"height":1},)"
                            R"({"label":"b","title":"t","width":1,"height":1,"page":"b.html"}]})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(find_window(*c, "a")->page, "app.html");
  EXPECT_EQ(find_window(*c, "b")->page, "b.html");
}

// Each case is refused: input that is not an object, missing windows or fields, a zero or negative
// size, a repeated label, a page, flag or allow entry of the wrong type, and an identifier with
// path parts.
TEST(AppConfig, BadConfigurationsAreRefused) {
  const std::string base = R"("productName":"P","version":"1","identifier":"a.b","page":"index.html")";
  struct Case {
    const char* name;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"not an object", "[]"},
      {"no windows", "{" + base + "}"},
      {"missing field", R"({"productName":"P","windows":[]})"},
      {"window without size", "{" + base + R"(,"windows":[{"label":"m","title":"t","width":0,"height":5}]})"},
      {"negative size", "{" + base + R"(,"windows":[{"label":"m","title":"t","width":-1,"height":5}]})"},
      {"label twice", "{" + base + R"(,"windows":[{"label":"m","title":"t","width":1,"height":1},)" +
                          R"({"label":"m","title":"t","width":1,"height":1}]})"},
      {"page not a string", "{" + base + R"(,"windows":[{"label":"m","title":"t","width":1,"height":1,"page":2}]})"},
      {"flag not bool", "{" + base + R"(,"windows":[{"label":"m","title":"t","width":1,"height":1,"focus":1}]})"},
      {"bad identifier", R"({"productName":"P","version":"1","identifier":"../x","page":"i","windows":[]})"},
      {"allow not strings", "{" + base + R"(,"windows":[],"permissions":{"allow":[1]}})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_app_config(c.json).ok()) << c.name;
}

}  // namespace
}  // namespace vm
