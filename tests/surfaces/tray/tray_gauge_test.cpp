/*
 * Checks how the tray gauge turns a sample into ring levels, titles, tooltips and percentages, and
 * that update_tray_gauge redraws the main icon only when the drawn look changes. The pure helpers
 * are table tests. The GaugeFixture tests keep one TrayLookCell across calls, because it holds the
 * last drawn look that each update compares against. They then read back the image, title and
 * calls the FakeShell recorded.
 */
#include "surfaces/tray/tray_gauge.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_shell.h"

namespace vm {
namespace {

using test::FakeShell;

Rule rule(const std::string& kind, bool enabled, double threshold) {
  Rule r;
  r.kind = kind;
  r.enabled = enabled;
  r.threshold = threshold;
  return r;
}

// The defaults are 85 for CPU and 90 for memory, and a value equal to the threshold counts as
// raised. An enabled rule of the same kind replaces the default (60 against 60 is raised), and
// disabled rules are skipped. Pressure 2 or 3 gives memory level 1 and pressure 4 gives 2,
// whatever the percentage.
TEST(TrayLevels, Table) {
  const std::vector<Rule> none;
  const struct {
    float cpu;
    double mem;
    uint32_t pressure;
    bool alert;
    std::vector<Rule> rules;
    LoadLevel wantCpu, wantMem;
  } cases[] = {
      {10, 10, 1, false, none, 0, 0},
      {85.0f, 10, 1, false, none, 1, 0},  // at the threshold
      {84.9f, 89.9, 1, false, none, 0, 0},
      {10, 90.0, 1, false, none, 0, 1},
      {10, 10, 4, false, none, 0, 2},  // pressure 4: red right ring, CPU stays grey
      {85, 10, 4, false, none, 1, 2},
      {10, 10, 2, false, none, 0, 1},
      {10, 10, 3, false, none, 0, 1},
      {10, 10, 1, true, none, 1, 1},  // a recent alert lifts two normal rings
      {10, 95, 1, true, none, 0, 1},  // not when one is already raised
      {10, 10, 4, true, none, 0, 2},
      {99, 10, 1, false, {rule("sysCpu", false, 50)}, 1, 0},  // disabled rule: 85
      {60, 10, 1, false, {rule("sysCpu", false, 50)}, 0, 0},
      {60, 10, 1, false, {rule("sysCpu", false, 10), rule("sysCpu", true, 60)}, 1, 0},
      {10, 70, 1, false, {rule("memUsed", true, 70)}, 0, 1},
  };
  for (const auto& c : cases) {
    const TrayLevels l = tray_levels(c.cpu, c.mem, c.pressure, c.alert, c.rules);
    EXPECT_EQ(l.cpu, c.wantCpu) << c.cpu << " " << c.mem << " " << c.pressure;
    EXPECT_EQ(l.mem, c.wantMem) << c.cpu << " " << c.mem << " " << c.pressure;
  }
}

// Values round half up, 7.6 to 8 and 47.5 to 48. A NaN CPU shows as 0, an unknown mode uses the
// cpuMem form, and the rings and icon modes have no title.
TEST(TrayTitles, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* mode;
    double cpu, mem;
    const char* title;
  } cases[] = {
      {"rings", 50, 50, ""},           {"icon", 50, 50, ""},
      {"cpu", 7.6, 50, "CPU 8%"},      {"mem", 7.6, 47.5, "内存 48%"},
      {"cpuMem", 3.2, 47.6, "C3 M48"}, {"unknown", 3.2, 47.6, "C3 M48"},
      {"cpuMem", nan, 12.4, "C0 M12"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_title(c.mode, c.cpu, c.mem), c.title) << c.mode;
  EXPECT_EQ(tray_tooltip(12.4, 47.6, 0.5), "CPU 12% · 内存 48% · 显卡 1%");
}

// Rounds to the nearest whole percent and clamps to 0..100, but any non-finite input, even
// +infinity, gives 0.
TEST(TrayGauge, RingPercent) {
  EXPECT_EQ(ring_percent(12.4), 12u);
  EXPECT_EQ(ring_percent(12.5), 13u);
  EXPECT_EQ(ring_percent(150), 100u);
  EXPECT_EQ(ring_percent(-3), 0u);
  EXPECT_EQ(ring_percent(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(ring_percent(std::numeric_limits<double>::infinity()), 0u);
}

// A set flag always counts. Otherwise an alert counts while it is under 60,000 ms old at the
// sample time, and one stamped after the sample counts as age 0.
TEST(TrayGauge, RecentAlertFlag) {
  std::deque<AlertEvent> alerts;
  EXPECT_FALSE(recent_alert_flag(false, 100000, alerts));
  EXPECT_TRUE(recent_alert_flag(true, 100000, alerts));
  alerts.push_back(AlertEvent{});
  alerts.front().ts = 100000 - 59999;
  EXPECT_TRUE(recent_alert_flag(false, 100000, alerts));
  alerts.front().ts = 100000 - 60000;
  EXPECT_FALSE(recent_alert_flag(false, 100000, alerts));
  alerts.front().ts = 200000;  // after the sample: 0 ms old
  EXPECT_TRUE(recent_alert_flag(false, 100000, alerts));
}

// The memory total is 1000, so usedOf1000 = 126 is 12.6% and rings at 13.
Snapshot snap(float cpu, uint64_t usedOf1000, uint32_t pressure = 1) {
  Snapshot s;
  s.cpu.total = cpu;
  s.mem.total = 1000;
  s.mem.used = usedOf1000;
  s.mem.pressure = pressure;
  return s;
}

struct GaugeFixture : ::testing::Test {
  TrayLookCell cell;
  FakeShell shell;
  Settings settings = default_settings();
  void SetUp() override { shell.trays["main"] = {}; }
};

// 12.49 and 125 (12.5%) round to 12 and 13, the same look as before, so neither tick reaches the
// shell. Normal levels draw a 68 px template image. Pressure 4 raises memory and gives a coloured
// image that is not a template.
TEST_F(GaugeFixture, RedrawsOnlyOnChange) {
  update_tray_gauge(cell, shell, snap(12.4f, 126), settings, false);
  EXPECT_EQ(shell.count_prefix("tray_set_image main"), 1u);
  EXPECT_EQ(cell.look.cpuPct, 12u);
  EXPECT_EQ(cell.look.memPct, 13u);
  EXPECT_EQ(shell.trays["main"].image.width, 68u);
  EXPECT_TRUE(shell.trays["main"].image.templ);
  EXPECT_EQ(shell.trays["main"].image.rgba, render_ring_icon(12, 13, 0, 0).rgba);

  // Two equal ticks (same rounded figures): no shell call at all.
  shell.clear();
  update_tray_gauge(cell, shell, snap(12.49f, 125), settings, false);
  update_tray_gauge(cell, shell, snap(12.4f, 126), settings, false);
  EXPECT_TRUE(shell.calls.empty()) << shell.calls.front();

  // A level change alone redraws, coloured.
  update_tray_gauge(cell, shell, snap(12.4f, 126, 4), settings, false);
  EXPECT_EQ(shell.count_prefix("tray_set_image main"), 1u);
  EXPECT_FALSE(shell.trays["main"].image.templ);
}

// cpu mode draws a 44 px glyph with a title. Switching to mem at the same level keeps the glyph,
// with 100 of 1000 read as 10%. CPU at 90 raises the level and recolours the glyph.
TEST_F(GaugeFixture, ModeSwitchesForceRedraws) {
  update_tray_gauge(cell, shell, snap(10, 100), settings, false);
  settings.trayMode = "cpu";
  shell.clear();
  update_tray_gauge(cell, shell, snap(7.6f, 100), settings, false);
  EXPECT_EQ(shell.count_prefix("tray_set_image main"), 1u);
  EXPECT_EQ(shell.trays["main"].image.width, 44u);
  EXPECT_TRUE(shell.trays["main"].image.templ);
  EXPECT_EQ(shell.trays["main"].title, "CPU 8%");
  // Same level: the glyph is not redrawn; other glyph modes only change the title.
  shell.clear();
  settings.trayMode = "mem";
  update_tray_gauge(cell, shell, snap(7.6f, 100), settings, false);
  EXPECT_EQ(shell.count_prefix("tray_set_image"), 0u);
  EXPECT_EQ(shell.trays["main"].title, "内存 10%");
  // A raised level recolours the glyph.
  update_tray_gauge(cell, shell, snap(90, 100), settings, false);
  EXPECT_FALSE(shell.trays["main"].image.templ);
  const std::vector<uint8_t>& px = shell.trays["main"].image.rgba;
  for (size_t i = 0; i < px.size(); i += 4)
    if (px[i + 3]) {
      ASSERT_EQ(px[i + 1], 0x9f);  // orange
    }
  // Back to the rings: redrawn although the figures did not change, title cleared.
  settings.trayMode = "rings";
  shell.clear();
  update_tray_gauge(cell, shell, snap(90, 100), settings, false);
  EXPECT_EQ(shell.count_prefix("tray_set_image main"), 1u);
  EXPECT_EQ(shell.trays["main"].title, "");
}

// With no main tray, no call is made and the cell keeps its initial level of 255.
TEST_F(GaugeFixture, NoMainIconDoesNothing) {
  shell.trays.clear();
  update_tray_gauge(cell, shell, snap(10, 100), settings, false);
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_EQ(cell.look.cpuLevel, 255);
}

// A recent alert lifts both normal levels to 1, and the first pixel's red byte reads 0xff.
TEST_F(GaugeFixture, RecentAlertColoursBothRings) {
  update_tray_gauge(cell, shell, snap(10, 100), settings, true);
  EXPECT_EQ(cell.look.cpuLevel, 1);
  EXPECT_EQ(cell.look.memLevel, 1);
  EXPECT_EQ(shell.trays["main"].image.rgba[0], 0xff);
}

}  // namespace
}  // namespace vm
