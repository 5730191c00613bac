#include "surfaces/ball/ball.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/util/data_file.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vm {
namespace {

using test::FakeShell;
using test::monitor;

std::vector<Rule> rules_with(const std::string& kind, bool enabled, double threshold) {
  Rule r;
  r.kind = kind;
  r.enabled = enabled;
  r.threshold = threshold;
  return {r};
}

TEST(BallLevel, Table) {
  const std::vector<Rule> none;
  const struct {
    double mem;
    float cpu;
    uint32_t pressure;
    bool alert;
    std::vector<Rule> rules;
    const char* level;
  } cases[] = {
      {10, 5, 4, false, none, "danger"},
      {10, 5, 1, true, none, "danger"},
      {10, 5, 2, false, none, "warn"},
      {10, 5, 3, false, none, "warn"},
      {89.9, 84.9, 1, false, none, "ok"},
      {90.0, 10, 1, false, none, "warn"},
      {10, 85.0, 1, false, none, "warn"},
      {70, 10, 1, false, rules_with("memUsed", true, 70), "warn"},
      {89, 10, 1, false, rules_with("memUsed", false, 50), "ok"},  // disabled: 90 again
      {10, 60, 1, false, rules_with("sysCpu", true, 60), "warn"},
  };
  for (const auto& c : cases) EXPECT_EQ(ball_level(c.mem, c.cpu, c.pressure, c.alert, c.rules), c.level);
}

TEST(BallJson, ParseTable) {
  const struct {
    const char* text;
    std::optional<std::pair<int, int>> pos;
  } cases[] = {
      {R"({"x":10,"y":-20})", std::pair{10, -20}},
      {R"({"y":2,"x":1,"other":"kept out"})", std::pair{1, 2}},
      {" {\"x\":0,\"y\":0}\n ", std::pair{0, 0}},
      {R"({"x":2147483647,"y":-2147483648})", std::pair{2147483647, -2147483647 - 1}},
      {R"({"x":1})", std::nullopt},
      {R"({"x":1,"y":2.5})", std::nullopt},
      {R"({"x":1,"y":"2"})", std::nullopt},
      {R"({"x":1,"y":null})", std::nullopt},
      {R"({"x":2147483648,"y":0})", std::nullopt},
      {R"({"x":1,"y":2} x)", std::nullopt},
      {R"({"x":1,"y":2}{})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"x":1,"x":3,"y":2})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Saved> s = parse_ball_json(c.text);
    ASSERT_EQ(s.has_value(), c.pos.has_value()) << c.text;
    if (s) {
      EXPECT_EQ(s->x, c.pos->first) << c.text;
      EXPECT_EQ(s->y, c.pos->second) << c.text;
    }
  }
}

// A ball.json that does not read is kept aside before the next drag writes
// over it; a good one stays where it is.
TEST(BallJson, AnUnreadableFileIsKeptAside) {
  const test::FreshDir tmp("ball");
  const std::string& dir = tmp.path();
  const std::string path = dir + "/ball.json";
  auto aside = [&]() -> std::optional<std::string> {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("ball.json.unreadable-", 0) != 0) continue;
      std::ifstream in(e.path());
      return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return std::nullopt;
  };
  std::ofstream(path) << R"({"x":3,"y":4})";
  ASSERT_TRUE(read_ball_json(path).has_value());
  EXPECT_TRUE(std::filesystem::exists(path));

  std::ofstream(path) << R"({"x":3,"y":"4"})";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_ball_json(path).has_value());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(aside(), R"({"x":3,"y":"4"})");
  write_ball_json(path, Saved{5, 6});
  EXPECT_EQ(aside(), R"({"x":3,"y":"4"})");

  // Once a good file reads back in its place, only the newest few copies stay.
  for (int i = 0; i < kUnreadableKept; ++i) std::ofstream(path + ".unreadable-old" + std::to_string(i)) << "{";
  EXPECT_TRUE(write_ball_json(path, Saved{7, 8}));
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    copies += e.path().filename().string().rfind("ball.json.unreadable-", 0) == 0;
  EXPECT_EQ(copies, kUnreadableKept);
  EXPECT_EQ(read_ball_json(path)->x, 7);
}

struct BallFixture : ::testing::Test {
  BallWorld w;
  FakeShell shell;
  test::FreshDir tmp{"ball"};
  std::string dir;
  std::string json;
  void SetUp() override {
    w.sleep = [](int) {};
    dir = tmp.path();
    json = dir + "/ball.json";
    shell.mons = {monitor(0, 0, 1920, 1080, 2.0)};
    shell.windows["ball"] = {true, Rect{16, 500, 144, 144}, 2.0};
    shell.cursor = std::pair{1000, 100};
  }
  std::string read(const std::string& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(BallFixture, HoverHysteresis) {
  w.flags.size = 1.5;
  BallWatcher watcher(w, shell, 0);
  const int cx = 16 + 72, cy = 500 + 72;
  // 26 x 2 x 1.5 = 78 to enter, 30 x 2 x 1.5 = 90 to leave.
  const struct {
    int dist;
    bool hovered;
  } steps[] = {{80, false}, {78, true}, {85, true}, {90, true}, {91, false}, {79, false}, {0, true}};
  for (const auto& st : steps) {
    shell.cursor = std::pair{cx + st.dist, cy};
    watcher.cycle(0, 0);
    EXPECT_EQ(watcher.hovered(), st.hovered) << st.dist;
  }
  EXPECT_EQ(shell.events_named("ball:ball-hover"), (std::vector<std::string>{"true", "false", "true"}));
}

TEST_F(BallFixture, DocksAfterIdleAndUndocksOnHover) {
  BallWatcher watcher(w, shell, 1000);
  watcher.cycle(0, 2199);
  EXPECT_FALSE(w.flags.docked);
  watcher.cycle(0, 2200);
  EXPECT_TRUE(w.flags.docked);
  EXPECT_TRUE(w.dock.docked);
  EXPECT_EQ(w.dock.x, 16);
  EXPECT_EQ(w.dock.y, 500);
  EXPECT_EQ(shell.windows["ball"].rect->x, -72);  // the centre on the work area's edge
  EXPECT_EQ(shell.count_prefix("move ball"), 6u);
  EXPECT_EQ(shell.events_named("ball:ball-dock"), (std::vector<std::string>{"true"}));
  EXPECT_FALSE(w.flags.animating);

  // The docked ball reports where it will come back to.
  EXPECT_EQ(ball_rect(w, shell)->x, 16);

  shell.cursor = std::pair{-72 + 72, 572};
  watcher.cycle(0, 2300);
  EXPECT_FALSE(w.flags.docked);
  EXPECT_FALSE(w.dock.docked);
  EXPECT_EQ(shell.windows["ball"].rect->x, 16);
  EXPECT_EQ(shell.events_named("ball:ball-dock"), (std::vector<std::string>{"true", "false"}));
}

// A pointer resting beside the docked ball brings it out once; the ball then
// stays out while the pointer is in its own circle or in the docked one, and
// goes back 1.2 s after the pointer left both. Left edge, scale 2: docked
// centre (0, 572), undocked centre (88, 572); circles of 52 px to come in,
// 60 px to stay.
TEST_F(BallFixture, ARestingPointerNeverMakesTheBallOscillate) {
  const struct {
    const char* name;
    std::pair<int, int> at;
    std::vector<std::string> dock;  // "ball-dock" payloads while the pointer rests
  } cases[] = {
      {"at the edge beside the ball", {3, 572}, {"false"}},
      {"just inside the docked circle", {0, 572 + 51}, {"false"}},
      {"between both centres", {44, 572}, {"false"}},
      {"on the undocked place only", {120, 572}, {}},  // the docked ball is not touched
      {"past the docked circle", {0, 572 + 70}, {}},
  };
  for (const auto& c : cases) {
    BallWorld bw;
    bw.sleep = [](int) {};
    shell.windows["ball"].rect = Rect{16, 500, 144, 144};
    shell.cursor = std::pair{1000, 100};
    shell.clear();
    BallWatcher watcher(bw, shell, 0);
    uint64_t t = 0;
    for (; t <= 1200; t += 80) watcher.cycle(0, t);
    ASSERT_TRUE(bw.flags.docked) << c.name;
    shell.clear();
    shell.cursor = std::pair{c.at.first, c.at.second};
    for (const uint64_t end = t + 10000; t < end; t += 80) watcher.cycle(0, t);
    EXPECT_EQ(shell.events_named("ball:ball-dock"), c.dock) << c.name;
    // Away from both circles it docks again after the idle time.
    shell.clear();
    shell.cursor = std::pair{1000, 100};
    for (const uint64_t end = t + 1400; t < end; t += 80) watcher.cycle(0, t);
    EXPECT_TRUE(bw.flags.docked) << c.name;
    EXPECT_EQ(shell.events_named("ball:ball-dock").size(), c.dock.empty() ? 0u : 1u) << c.name;
  }
}

TEST_F(BallFixture, DockingConditions) {
  const struct {
    const char* name;
    std::vector<MonitorInfo> mons;
    Rect ball;
    bool button;
    bool edgeHide;
    bool docks;
  } cases[] = {
      {"right edge", {monitor(0, 0, 1920, 1080, 2.0)}, {1920 - 16 - 144, 300, 144, 144}, false, true, true},
      {"3 px off the snapped place", {monitor(0, 0, 1920, 1080, 2.0)}, {19, 500, 144, 144}, false, true, false},
      {"2 px off still docks", {monitor(0, 0, 1920, 1080, 2.0)}, {18, 500, 144, 144}, false, true, true},
      {"second screen to the left",
       {monitor(0, 0, 1920, 1080, 2.0), monitor(-1920, 0, 1920, 1080, 1.0)},
       {16, 500, 144, 144},
       false,
       true,
       false},
      {"second screen elsewhere",
       {monitor(0, 0, 1920, 1080, 2.0), monitor(1920, 0, 1920, 1080, 1.0)},
       {16, 500, 144, 144},
       false,
       true,
       true},
      {"button held", {monitor(0, 0, 1920, 1080, 2.0)}, {16, 500, 144, 144}, true, true, false},
      {"edge hiding off", {monitor(0, 0, 1920, 1080, 2.0)}, {16, 500, 144, 144}, false, false, false},
      {"middle of the screen", {monitor(0, 0, 1920, 1080, 2.0)}, {800, 500, 144, 144}, false, true, false},
  };
  for (const auto& c : cases) {
    BallWorld bw;
    bw.sleep = [](int) {};
    bw.flags.edgeHide = c.edgeHide;
    shell.mons = c.mons;
    shell.windows["ball"].rect = c.ball;
    shell.buttonDown = c.button;
    BallWatcher watcher(bw, shell, 0);
    watcher.cycle(0, 5000);
    EXPECT_EQ(bw.flags.docked.load(), c.docks) << c.name;
  }
}

TEST_F(BallFixture, FailedAttemptWaitsAnotherIdlePeriod) {
  shell.buttonDown = true;
  BallWatcher watcher(w, shell, 0);
  watcher.cycle(0, 1300);  // button down: no attempt, the idle time keeps running
  shell.buttonDown = false;
  shell.windows["ball"].rect->x = 19;
  watcher.cycle(0, 1400);  // attempt fails: idle timer restarts
  shell.windows["ball"].rect->x = 16;
  watcher.cycle(0, 2599);
  EXPECT_FALSE(w.flags.docked);
  watcher.cycle(0, 2600);
  EXPECT_TRUE(w.flags.docked);
}

TEST_F(BallFixture, ActivityKeepsOrBringsTheBallBack) {
  // Hold: active until the wall time passes holdUntil.
  w.flags.holdUntil = 10000;
  BallWatcher watcher(w, shell, 0);
  watcher.cycle(9999, 5000);
  EXPECT_FALSE(w.flags.docked);
  watcher.cycle(10000, 6199);
  EXPECT_FALSE(w.flags.docked);
  watcher.cycle(10000, 6200);
  EXPECT_TRUE(w.flags.docked);
  // A visible popover undocks at once.
  shell.windows["panel"] = {true, Rect{0, 0, 720, 1040}, 2.0};
  watcher.cycle(10000, 6300);
  EXPECT_FALSE(w.flags.docked);
  EXPECT_EQ(shell.windows["ball"].rect->x, 16);
  shell.windows["panel"].visible = false;
  // Edge hiding turned off while docked: back within one cycle.
  watcher.cycle(10000, 7600);
  ASSERT_TRUE(w.flags.docked);
  w.flags.edgeHide = false;
  watcher.cycle(10000, 7700);
  EXPECT_FALSE(w.flags.docked);
}

// The watcher reads the pointer every 80 ms only while something can change
// soon; a docked or edgeless ball with the pointer elsewhere waits.
TEST_F(BallFixture, StepsOftenOnlyWhileSomethingCanChange) {
  BallWatcher watcher(w, shell, 0);
  EXPECT_TRUE(watcher.busy(0)) << "an undocked ball at the edge docks soon";
  watcher.cycle(0, 1200);
  ASSERT_TRUE(w.flags.docked);
  EXPECT_FALSE(watcher.busy(0)) << "docked, the pointer far away";

  ball_pointer_crossed(w, true);
  EXPECT_TRUE(watcher.busy(0)) << "the pointer over the window, not yet over the ball";
  EXPECT_TRUE(w.woken);
  ball_pointer_crossed(w, false);
  EXPECT_FALSE(watcher.busy(0));

  w.flags.holdUntil = 500;
  EXPECT_TRUE(watcher.busy(499));
  EXPECT_FALSE(watcher.busy(500));

  shell.windows["panel"] = {true, Rect{0, 0, 720, 1040}, 2.0};
  EXPECT_TRUE(watcher.busy(1000));
  shell.windows["panel"].visible = false;

  // In the middle of the screen a dock attempt fails: no more quick steps
  // until the pointer comes back.
  BallWorld mid;
  mid.sleep = [](int) {};
  shell.windows["ball"].rect = Rect{800, 500, 144, 144};
  BallWatcher away(mid, shell, 0);
  away.cycle(0, 1200);
  EXPECT_FALSE(mid.flags.docked);
  EXPECT_FALSE(away.busy(0));
  shell.cursor = std::pair{872, 572};
  away.cycle(0, 1300);
  EXPECT_TRUE(away.hovered());
  EXPECT_TRUE(away.busy(0));
  mid.flags.edgeHide = false;
  shell.cursor = std::pair{1000, 100};
  away.cycle(0, 1400);
  EXPECT_FALSE(away.busy(0)) << "edge hiding off: nothing to wait for";
}

TEST_F(BallFixture, SlideEasesOutAndEndsExactly) {
  shell.clear();
  slide_ball(w, shell, 0, 60, 7);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"move ball 25,7", "move ball 42,7", "move ball 53,7",
                                                   "move ball 58,7", "move ball 60,7", "move ball 60,7"}));
  EXPECT_FALSE(w.flags.animating);
}

TEST_F(BallFixture, SnapTable) {
  const struct {
    Rect ball;
    std::pair<int, int> want;
  } cases[] = {
      {{100, 300, 144, 144}, {16, 300}},                 // within 160 px of the left edge
      {{1920 - 144 - 150, 300, 144, 144}, {1760, 300}},  // within 160 px of the right edge
      {{800, 300, 144, 144}, {800, 300}},                // middle: left alone
      {{800, 2, 144, 144}, {800, 16}},                   // pulled inside the top margin
      {{800, 1000, 144, 144}, {800, 1080 - 144 - 16}},   // and the bottom one
      // Centre off the screen: the display the window overlaps takes it back.
      {{-100, 300, 144, 144}, {16, 300}},
      {{1900, 300, 144, 144}, {1760, 300}},
      {{800, 1050, 144, 144}, {800, 1080 - 144 - 16}},
      // Off every screen: the primary display.
      {{5000, 300, 144, 144}, {1760, 300}},
  };
  for (const auto& c : cases) {
    shell.windows["ball"].rect = c.ball;
    EXPECT_TRUE(snap_ball(w, shell, json));
    EXPECT_EQ(shell.windows["ball"].rect->x, c.want.first);
    EXPECT_EQ(shell.windows["ball"].rect->y, c.want.second);
    EXPECT_EQ(read(json), "{\"x\":" + std::to_string(c.want.first) + ",\"y\":" + std::to_string(c.want.second) + "}");
  }
  // Button still down: false and nothing changes.
  std::filesystem::remove(json);
  shell.buttonDown = true;
  shell.windows["ball"].rect = Rect{100, 300, 144, 144};
  EXPECT_FALSE(snap_ball(w, shell, json));
  EXPECT_EQ(shell.windows["ball"].rect->x, 100);
  EXPECT_FALSE(std::filesystem::exists(json));
  // Docked: true without moving or writing.
  shell.buttonDown = false;
  w.flags.docked = true;
  EXPECT_TRUE(snap_ball(w, shell, json));
  EXPECT_FALSE(std::filesystem::exists(json));
}

TEST_F(BallFixture, FirstPlacementUsesSavedPlaceOnlyOnAConnectedScreen) {
  Settings s = default_settings();
  int started = 0;
  // ball.json points at a screen that is gone: default place.
  { std::ofstream(json) << R"({"x":3000,"y":200})"; }
  apply_ball(w, shell, s, json, [&] { ++started; });
  EXPECT_EQ(shell.windows["ball"].rect->x, 1920 - 144 - 16);
  EXPECT_EQ(shell.windows["ball"].rect->y, 670);  // 62 % of 1080, rounded
  EXPECT_TRUE(shell.windows["ball"].visible);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(shell.events_named("ball:ball").size(), 1u);

  // Turning it off hides it; on again shows it where it was, no new placement.
  s.ball = false;
  apply_ball(w, shell, s, json, [&] { ++started; });
  EXPECT_FALSE(shell.windows["ball"].visible);
  shell.windows["ball"].rect->x = 500;
  s.ball = true;
  apply_ball(w, shell, s, json, [&] { ++started; });
  EXPECT_TRUE(shell.windows["ball"].visible);
  EXPECT_EQ(shell.windows["ball"].rect->x, 500);
  EXPECT_EQ(started, 1);

  // A saved place on a connected screen is used.
  BallWorld fresh;
  { std::ofstream(json) << R"({"x":300,"y":200})"; }
  apply_ball(fresh, shell, s, json, [] {});
  EXPECT_EQ(shell.windows["ball"].rect->x, 300);
  EXPECT_EQ(shell.windows["ball"].rect->y, 200);
}

TEST_F(BallFixture, ResizeAboutTheCentreUndocksFirst) {
  Settings s = default_settings();
  shell.windows["ball"].rect = Rect{800, 400, 144, 144};
  w.flags.placed = true;
  w.flags.watcherStarted = true;
  apply_ball(w, shell, s, json, [] {});
  EXPECT_EQ(shell.count_prefix("size ball"), 0u);  // 144 = 72 x 1.0 x 2: not resized

  // Docked at the left edge, remembered place (16, 400).
  w.flags.docked = true;
  w.dock = BallDock{true, 16, 400};
  shell.windows["ball"].rect = Rect{-72, 400, 144, 144};
  shell.clear();
  s.ballSize = 1.5;
  apply_ball(w, shell, s, json, [] {});
  ASSERT_GE(shell.calls.size(), 3u);
  EXPECT_EQ(shell.calls[0], "move ball 16,400");  // back from the edge first
  EXPECT_EQ(shell.calls[1], "size ball 216x216");
  EXPECT_EQ(shell.calls[2], "move ball -20,364");  // -36 in x and y: same centre
  EXPECT_FALSE(w.flags.docked);
  EXPECT_FALSE(w.dock.docked);
  EXPECT_EQ(shell.events_named("ball:ball-dock"), (std::vector<std::string>{"false"}));
  // A resized ball that was placed before is snapped again.
  EXPECT_EQ(shell.windows["ball"].rect->x, 16);
  EXPECT_EQ(w.flags.size.load(), 1.5);
}

TEST_F(BallFixture, MissingWindowStopsAfterPublishing) {
  shell.windows.clear();
  Settings s = default_settings();
  s.ballEdgeHide = false;
  s.ballOpacity = 0.5;
  s.ballSize = 2.0;
  apply_ball(w, shell, s, json, [] { FAIL() << "no watcher without a window"; });
  EXPECT_FALSE(w.flags.edgeHide);
  EXPECT_EQ(w.flags.opacity.load(), 0.5);
  EXPECT_EQ(w.flags.size.load(), 1.0);
  EXPECT_TRUE(snap_ball(w, shell, json));
  EXPECT_FALSE(ball_rect(w, shell));
}

TEST_F(BallFixture, StatusIsKeptAndSentOnlyWhileVisible) {
  Snapshot snap;
  snap.cpu.total = 12.5f;
  snap.mem.total = 1000;
  snap.mem.used = 500;
  snap.mem.pressure = 1;
  Suggestion a, b, c;
  b.safe = true;
  b.mem = 2147483648ull;
  c.mem = 99;
  snap.suggest = {a, b, c};
  w.flags.size = 1.5;
  w.flags.opacity = 0.8;
  shell.windows["ball"].visible = false;
  update_ball(w, shell, snap, false, {});
  EXPECT_TRUE(shell.emitted.empty());
  BallState st = current_ball_state(w);
  EXPECT_EQ(st.cpu, 12.5f);
  EXPECT_EQ(st.mem, 50.0f);
  EXPECT_EQ(st.level, "ok");
  EXPECT_EQ(st.sug, 3u);
  EXPECT_EQ(st.sugMem, 2147483648ull);
  // Live flags, not those stored with the status.
  w.flags.size = 2.0;
  EXPECT_EQ(current_ball_state(w).scale, 2.0);
  shell.windows["ball"].visible = true;
  update_ball(w, shell, Snapshot{}, true, {});
  EXPECT_EQ(shell.events_named("ball:ball"),
            (std::vector<std::string>{
                R"({"cpu":0.0,"mem":0.0,"level":"danger","sug":0,"sugMem":0,"scale":2.0,"alpha":0.8})"}));
}

TEST_F(BallFixture, AnUpdateTheBallWouldDrawTheSameIsNotSent) {
  shell.windows["ball"].visible = true;
  auto sample = [](float cpu, uint64_t used, size_t sugs) {
    Snapshot s;
    s.cpu.total = cpu;
    s.mem.total = 1000;
    s.mem.used = used;
    s.suggest.resize(sugs);
    return s;
  };
  update_ball(w, shell, sample(12.2f, 500, 0), false, {});
  update_ball(w, shell, sample(11.8f, 501, 0), false, {});  // still 12 % and 50 %
  EXPECT_EQ(shell.events_named("ball:ball").size(), 1u);
  EXPECT_EQ(current_ball_state(w).cpu, 11.8f);              // the command still answers the latest
  update_ball(w, shell, sample(13.0f, 501, 0), false, {});  // the ring moves
  update_ball(w, shell, sample(13.0f, 501, 1), false, {});  // the badge
  update_ball(w, shell, sample(13.0f, 501, 1), true, {});   // the level
  update_ball(w, shell, sample(13.0f, 501, 1), true, {});
  EXPECT_EQ(shell.events_named("ball:ball").size(), 4u);
  // Hidden: nothing; shown again, a change since the last sending goes out.
  shell.windows["ball"].visible = false;
  update_ball(w, shell, sample(40.0f, 501, 1), true, {});
  shell.windows["ball"].visible = true;
  update_ball(w, shell, sample(40.0f, 501, 1), true, {});
  EXPECT_EQ(shell.events_named("ball:ball").size(), 5u);
}

TEST_F(BallFixture, ANewFigureRefreshesTheTooltipOnlyUnderThePointer) {
  shell.windows["ball"].visible = true;
  auto sample = [](float cpu) {
    Snapshot s;
    s.cpu.total = cpu;
    s.mem.total = 1000;
    s.mem.used = 500;
    return s;
  };
  struct Step {
    const char* what;
    bool pointerIn;
    float cpu;
    size_t refreshes;  // total so far
  };
  const Step steps[] = {
      {"pointer away: sent, no refresh", false, 10.0f, 0},
      {"pointer over, new figure: refresh", true, 20.0f, 1},
      {"pointer over, same figure: nothing sent, no refresh", true, 20.2f, 1},
      {"pointer over, new figure again", true, 30.0f, 2},
      {"pointer left: no refresh", false, 40.0f, 2},
  };
  for (const Step& st : steps) {
    ball_pointer_crossed(w, st.pointerIn);
    update_ball(w, shell, sample(st.cpu), false, {});
    EXPECT_EQ(shell.count_prefix("refresh_pointer ball"), st.refreshes) << st.what;
  }
  EXPECT_EQ(shell.events_named("ball:ball").size(), 4u);
  EXPECT_EQ(shell.count_prefix("refresh_pointer"), 2u);
}

}  // namespace
}  // namespace vm
