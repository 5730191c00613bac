/*
 * Checks the popover placement math, the tray and ball menu layouts, and the menu, toggle and
 * window-event handlers against a FakeShell that records calls, emitted events and window state.
 * The geometry and menu tests are pure tables. The AppFixture tests build an App over a fresh
 * temporary folder with one 1920x1080 monitor at scale 2, a main window, a panel and a main tray
 * icon. They then drive the handlers and read the results back from the shell, from AppState under
 * its lock and from the settings file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/system.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "surfaces/ball/ball.h"
#include "surfaces/tray/menus.h"
#include "surfaces/tray/panel.h"
#include "surfaces/tray/ui_services.h"

namespace vm {
namespace {

using test::FakeShell;
using test::monitor;

// The panel is centred on the icon's middle, 1000 + 44/2 - 720/2 = 662, and its top is the icon's
// bottom plus 8, 44 + 8 = 52. A logical rectangle is doubled first, so {500, 22} lands on the same
// spot.
TEST(PanelGeometry, IconAtScale2) {
  const double s = 2, W = 720;
  const auto wide = std::optional(monitor(0, 0, 1920, 1080, 2));
  // The panel is kept 16 px inside the monitor. At 1900 the start would be 1562, which is pulled
  // to 1920 - 16 - 720 = 1184, and 1562 stands when there is no monitor. A monitor narrower than
  // 720 centres the panel, (600 - 720) / 2 = -60. On a second monitor the margin counts from that
  // monitor's own x, 1920 + 16 = 1936.
  const struct {
    const char* name;
    IconRect icon;
    std::optional<MonitorInfo> mon;
    std::pair<int, int> want;
  } cases[] = {
      {"centred under the icon", {1000, 0, 44, 44, false}, wide, {662, 52}},
      {"logical rectangle", {500, 0, 22, 22, true}, wide, {662, 52}},
      {"right end: pulled in", {1900, 0, 44, 44, false}, wide, {1184, 52}},
      {"left end: pulled in", {10, 0, 44, 44, false}, wide, {16, 52}},
      {"no monitor: unclamped", {1900, 0, 44, 44, false}, std::nullopt, {1562, 52}},
      {"narrow monitor: centred on it", {300, 0, 44, 44, false}, monitor(0, 0, 600, 800, 2), {-60, 52}},
      {"second monitor", {2000, 0, 44, 44, false}, monitor(1920, 0, 1920, 1080, 2), {1936, 52}},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_pos_for_icon(c.icon, s, W, c.mon), c.want) << c.name;
}

// The panel sits 8 px beside the ball, on the left once the ball's centre passes the middle (1700
// - 8 - 720 = 972) and otherwise on the right (100 + 144 + 8 = 252). A centre of exactly 960
// counts as the left half.
TEST(PanelGeometry, BallAtScale2) {
  const double s = 2, W = 720;
  const Rect tall{0, 0, 1920, 2160}, shortA{0, 0, 1920, 1080};
  // The bottom check uses the larger of 1360 px and H, so a 1560 panel gives 2160 - 1560 - 16 =
  // 584. When the result would fall above the 16 px top margin, as in the 1080 work area, the
  // margin wins.
  const struct {
    const char* name;
    Rect ball;
    double H;  // the popover's real height, 0 when unknown
    Rect work;
    std::pair<int, int> want;
  } cases[] = {
      {"right half: left of the ball", {1700, 500, 144, 144}, 0, tall, {972, 512}},
      {"left half: right of the ball", {100, 500, 144, 144}, 0, tall, {252, 512}},
      {"exactly centred: right of the ball", {888, 500, 144, 144}, 0, tall, {1040, 512}},
      // 2160 - 680 x 2 - 16: the placement keeps 680, not the 780 the page may grow to.
      {"near the bottom: raised for a 680 panel", {100, 2000, 144, 144}, 0, tall, {252, 784}},
      {"near the bottom: a shorter real panel changes nothing", {100, 2000, 144, 144}, 1040, tall, {252, 784}},
      {"near the bottom: a taller real panel is raised to fit", {100, 2000, 144, 144}, 1560, tall, {252, 584}},
      {"near the top: kept below the margin", {100, 0, 144, 144}, 0, tall, {252, 16}},
      {"work area shorter than the panel: top margin wins", {100, 900, 144, 144}, 0, shortA, {252, 16}},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_pos_for_ball(c.ball, s, W, c.H, c.work), c.want) << c.name;
}

// An empty id is a separator. Slot 2 follows the paused flag, and slot 3 offers ball-hide when the
// ball flag is set and ball-show when it is not.
TEST(Menus, TrayMenuByPauseAndBall) {
  const struct {
    bool paused, ball;
    std::vector<std::string> ids;
  } cases[] = {
      {false, true, {"accel", "open", "pause", "ball-hide", "", "quit"}},
      {true, true, {"accel", "open", "resume", "ball-hide", "", "quit"}},
      {false, false, {"accel", "open", "pause", "ball-show", "", "quit"}},
      {true, false, {"accel", "open", "resume", "ball-show", "", "quit"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const MenuItem& m : tray_menu_items(c.paused, c.ball)) ids.push_back(m.id);
    EXPECT_EQ(ids, c.ids) << c.paused << c.ball;
  }
  const std::vector<MenuItem> m = tray_menu_items(true, false);
  EXPECT_EQ(m[0].text, "一键加速…");
  EXPECT_EQ(m[1].text, "打开主窗口");
  EXPECT_EQ(m[2].text, "恢复预警");
  EXPECT_EQ(m[3].text, "显示悬浮球");
  EXPECT_EQ(m[5].text, "退出");
  EXPECT_EQ(tray_menu_items(false, true)[2].text, "暂停预警 1 小时");
  EXPECT_EQ(tray_menu_items(false, true)[3].text, "隐藏悬浮球");
}

// Only slot 6 of the ball menu depends on the flag: pause when false, resume when true.
TEST(Menus, BallMenu) {
  std::vector<std::string> texts;
  for (const MenuItem& m : ball_menu_items(false)) texts.push_back(m.id + "|" + m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"ball-accel|清理加速", "ball-pick|挑着清理…", "|", "ball-detail|看详情",
                                             "open|打开主窗口", "|", "pause|暂停预警 1 小时", "ball-hide|隐藏悬浮球"}));
  EXPECT_EQ(ball_menu_items(true)[6].id, "resume");
}

struct AppFixture : ::testing::Test {
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  FakeShell shell;
  test::FreshDir tmp{"tray"};
  std::string dir;
  std::unique_ptr<App> app;
  void SetUp() override {
    dir = tmp.path();
    app = std::make_unique<App>(App{shell, state, dir, dir + "/settings.json"});
    shell.mons = {monitor(0, 0, 1920, 1080, 2)};
    shell.windows["main"] = {false, Rect{0, 0, 2360, 1520}, 2};
    shell.windows["panel"] = {false, Rect{0, 0, 720, 1040}, 2};
    shell.trays["main"] = {};
  }
  // Returns the ids of the menu last set on a tray, in order, so tests can check a slot by its
  // index.
  std::vector<std::string> menu_ids(const std::string& tray) {
    std::vector<std::string> ids;
    for (const MenuItem& m : shell.trays[tray].menu) ids.push_back(m.id);
    return ids;
  }
};

// Syncing "cpu" adds the m-cpu tray, so the test shows that pause and resume rebuild every tray's
// menu. The 3,500,000 ms bound is just under an hour, which leaves slack for the time between the
// pause and the check.
TEST_F(AppFixture, PauseAndResumeRebuildEveryTrayMenu) {
  sync_menubar_items(*app, {"cpu"});
  handle_menu_event(*app, "pause");
  {
    StateGuard g = state.lock();
    EXPECT_GT(g->pausedUntil, now_ms() + 3500000);
  }
  EXPECT_EQ(menu_ids("main")[2], "resume");
  EXPECT_EQ(menu_ids("m-cpu")[2], "resume");
  handle_menu_event(*app, "resume");
  EXPECT_EQ(state.lock()->pausedUntil, 0u);
  EXPECT_EQ(menu_ids("main")[2], "pause");
  EXPECT_EQ(menu_ids("m-cpu")[2], "pause");
  sync_menubar_items(*app, {});
}

// Ids must match exactly: "Open" is not "open", and an empty id is ignored with no shell call and
// no event.
TEST_F(AppFixture, UnknownIdDoesNothingAndQuitExits) {
  shell.clear();
  handle_menu_event(*app, "Open");
  handle_menu_event(*app, "");
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_TRUE(shell.emitted.empty());
  handle_menu_event(*app, "quit");
  EXPECT_EQ(shell.exitCode, 0);
}

// The file is written with a space after the colon, while the emitted settings event is compact.
// Exactly one settings event goes to the "*" target.
TEST_F(AppFixture, BallHideSavesEmitsHidesAndFlipsMenus) {
  shell.windows["ball"] = {true, Rect{100, 100, 144, 144}, 2};
  BallWorld& ball = app->states->get<BallWorld>();
  ball.flags.watcherStarted = true;  // no watcher thread in this test
  ball.flags.placed = true;
  handle_menu_event(*app, "ball-hide");
  EXPECT_FALSE(shell.windows["ball"].visible);
  EXPECT_FALSE(state.lock()->settings.ball);
  std::ifstream in(dir + "/settings.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"ball\": false"), std::string::npos) << text;
  ASSERT_EQ(shell.events_named("*:settings").size(), 1u);
  EXPECT_NE(shell.events_named("*:settings")[0].find("\"ball\":false"), std::string::npos);
  EXPECT_EQ(menu_ids("main")[3], "ball-show");

  // A settings file that cannot be written does not stop the ball.
  std::ofstream(dir + "/blocker") << "";
  // A plain file stands where the settings folder should be, so the save fails. The ball must
  // still show and the menu must still flip.
  app->settingsPath = dir + "/blocker/settings.json";  // its folder is a file
  handle_menu_event(*app, "ball-show");
  EXPECT_TRUE(shell.windows["ball"].visible);
  EXPECT_EQ(menu_ids("main")[3], "ball-hide");
}

// A toggle within 300 ms of the last hide is ignored. The 310 ms sleep clears that window, so the
// fourth toggle shows the panel again.
TEST_F(AppFixture, TogglePanelWaits300msAfterAHide) {
  toggle_panel(*app, IconRect{1000, 0, 44, 44, false});
  EXPECT_TRUE(shell.windows["panel"].visible);
  EXPECT_EQ(shell.events_named("panel:panel-shown").size(), 1u);
  toggle_panel(*app, IconRect{1000, 0, 44, 44, false});  // visible: hides
  EXPECT_FALSE(shell.windows["panel"].visible);
  toggle_panel(*app, IconRect{1000, 0, 44, 44, false});  // right after the hide: stays hidden
  EXPECT_FALSE(shell.windows["panel"].visible);
  std::this_thread::sleep_for(std::chrono::milliseconds(310));
  toggle_panel(*app, IconRect{1000, 0, 44, 44, false});
  EXPECT_TRUE(shell.windows["panel"].visible);
}

TEST_F(AppFixture, OpenPanelAccel) {
  // No ball, no icon rectangle: centred, no "panel-shown".
  open_panel_accel(*app, true, true);
  EXPECT_EQ(shell.count_prefix("center panel"), 1u);
  EXPECT_TRUE(shell.windows["panel"].visible);
  EXPECT_TRUE(shell.events_named("panel:panel-shown").empty());
  EXPECT_EQ(shell.events_named("panel:accel"), (std::vector<std::string>{"true"}));
  // Already open: only "accel", no move.
  shell.clear();
  open_panel_accel(*app, false, false);
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_EQ(shell.events_named("panel:accel"), (std::vector<std::string>{"false"}));
  // Beside a visible ball on the right half.
  hide_panel_window(*app);
  shell.windows["ball"] = {true, Rect{1700, 300, 144, 144}, 2};
  shell.clear();
  open_panel_accel(*app, true, false);
  // 972 is the left-of-ball spot for a ball at 1700. A 1360 px panel cannot fit in the 1080 work
  // area, so the top margin of 16 wins.
  EXPECT_EQ(shell.calls.front(), "move panel 972,16");
  EXPECT_EQ(shell.events_named("panel:panel-shown").size(), 1u);
  // No panel window: nothing at all.
  shell.windows.erase("panel");
  shell.clear();
  open_panel_accel(*app, true, true);
  EXPECT_TRUE(shell.emitted.empty());
}

// CloseRequested hides main but leaves the panel as it is. FocusLost hides the panel and stamps a
// nonzero hide time.
TEST_F(AppFixture, WindowEvents) {
  shell.windows["main"].visible = true;
  on_window_event(*app, "main", WindowEvent::CloseRequested);
  EXPECT_FALSE(shell.windows["main"].visible);
  show_main_window(*app);
  EXPECT_TRUE(shell.windows["main"].visible);
  shell.windows["panel"].visible = true;
  on_window_event(*app, "panel", WindowEvent::CloseRequested);
  EXPECT_TRUE(shell.windows["panel"].visible);
  on_window_event(*app, "panel", WindowEvent::FocusLost);
  EXPECT_FALSE(shell.windows["panel"].visible);
  EXPECT_GT(last_panel_hide(*app), 0u);
  // show_main_window hides the popover and wakes the sampler.
  shell.windows["panel"].visible = true;
  show_main_window(*app);
  EXPECT_FALSE(shell.windows["panel"].visible);
  EXPECT_EQ(wake.receiver.try_recv(), WakeResult::Woken);
}

}  // namespace
}  // namespace vm
