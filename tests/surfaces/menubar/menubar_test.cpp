/*
 * Tests the menu bar surface. Text helpers format percentages, byte rates and labels, and
 * render_sparkline draws a 30x36 RGBA history image. sync_menubar and update_menubar keep one tray
 * per metric id in step with a FakeShell that logs each call. sync_menubar must run first: it
 * creates, removes and recreates trays named "m-" plus the id and stores the ids in cell.st.
 * update_menubar then appends each snapshot value to cell.st.history and calls the shell only when
 * the drawn bar heights in cell.st.drawn or the title change.
 */
#include "surfaces/menubar/menubar.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_shell.h"

namespace vm {
namespace {

using test::FakeShell;

// Pads one-digit percentages so their text matches the width of two-digit ones.
const std::string FS = "\xE2\x80\x87";  // figure space

TEST(MenubarText, PercentText) {
  // Rounding is half up (9.49 → 9, 9.5 → 10), output is capped at 999, and negative, NaN and
  // infinite inputs all show 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float x;
    std::string text;
  } cases[] = {
      {5.4f, FS + "5%"},  {7.4f, FS + "7%"}, {0.0f, FS + "0%"},
      {9.49f, FS + "9%"}, {9.5f, "10%"},     {42.5f, "43%"},
      {100.0f, "100%"},   {100.2f, "100%"},  {150.0f, "150%"},
      {999.4f, "999%"},   {1000.0f, "999%"}, {1e30f, "999%"},
      {-3.0f, FS + "0%"}, {nan, FS + "0%"},  {std::numeric_limits<float>::infinity(), FS + "0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_text(c.x), c.text) << c.x;
}

TEST(MenubarText, RateText) {
  // Rates under 1000 KiB show whole KiB rounded (1023 → 1K). Up to 10 MiB they show MiB with one
  // decimal (1024000 = 1000 KiB ≈ 0.98 → 1.0M), then whole MiB. From 1000 MiB they show GiB, so
  // uint64 max is 2^64 / 2^30 = 17179869184.0G.
  const struct {
    uint64_t b;
    const char* text;
  } cases[] = {
      {0, "0K"},
      {1023, "1K"},
      {512000, "500K"},
      {1022976, "999K"},    // 999 KiB
      {1024000, "1.0M"},    // 1000 KiB
      {10485759, "10.0M"},  // just below 10 MiB: one decimal, rounded
      {10485760, "10M"},
      {52428800, "50M"},
      {1048576000, "1.0G"},  // m = 1000 is already G
      {1073741824, "1.0G"},
      {std::numeric_limits<uint64_t>::max(), "17179869184.0G"},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_text(c.b), c.text) << c.b;
}

TEST(MenubarText, LabelsAndFirstTitles) {
  EXPECT_EQ(metric_label("cpu"), "CPU");
  EXPECT_EQ(metric_label("mem"), "内存");
  EXPECT_EQ(metric_label("gpu"), "显卡");
  EXPECT_EQ(metric_label("net"), "网络");
  EXPECT_EQ(metric_label("disk"), "磁盘");
  // Any unknown id gets the disk label.
  EXPECT_EQ(metric_label("other"), "磁盘");
  // Before the first value, a title shows a placeholder mark for each value: one for cpu and mem,
  // two for net and disk.
  EXPECT_EQ(first_title("cpu"), "CPU \xE2\x80\x93");
  EXPECT_EQ(first_title("mem"), "内存 \xE2\x80\x93");
  EXPECT_EQ(first_title("net"), "↓\xE2\x80\x93 ↑\xE2\x80\x93");
  EXPECT_EQ(first_title("disk"), "读\xE2\x80\x93 写\xE2\x80\x93");
}

// Alpha byte of (col, row) in the 30-pixel-wide RGBA buffer.
uint8_t spark_alpha(const std::vector<uint8_t>& px, int col, int row) { return px[(row * 30 + col) * 4 + 3]; }

TEST(Sparkline, FrameOnly) {
  const std::vector<uint8_t> px = render_sparkline({});
  ASSERT_EQ(px.size(), 30u * 36u * 4u);
  for (int row = 0; row < 36; ++row) {
    for (int col = 0; col < 30; ++col) {
      // The frame is columns 0 and 29 from row 7 to row 29, plus all of row 29, at alpha 140 in
      // black. Everything else stays transparent.
      const bool frame = ((col == 0 || col == 29) && row >= 7 && row <= 29) || row == 29;
      ASSERT_EQ(spark_alpha(px, col, row), frame ? 140 : 0) << col << "," << row;
      ASSERT_EQ(px[(row * 30 + col) * 4] | px[(row * 30 + col) * 4 + 1] | px[(row * 30 + col) * 4 + 2], 0);
    }
  }
}

// One bar of each value, newest in columns 27 and 28: the rows it fills and
// the alpha of the partial pixel on top.
TEST(Sparkline, BarHeights) {
  const struct {
    float v;
    int top;         // highest fully covered row (29: none)
    int partialRow;  // -1: none
    uint8_t partialAlpha;
  } cases[] = {
      {1.0f, 7, -1, 0},
      {0.5f, 18, -1, 0},
      {0.03f, 29, 28, 168},
      {0.0f, 29, -1, 0},
      {0.002f, 29, -1, 0} /* 0.044 px: below the 0.05 threshold */,
      {2.0f, 7, -1, 0},
      {-1.0f, 29, -1, 0},
      {std::numeric_limits<float>::quiet_NaN(), 29, -1, 0},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> px = render_sparkline({c.v});
    for (int col : {27, 28}) {
      for (int row = 0; row <= 28; ++row) {
        uint8_t want = row >= c.top ? 255 : 0;
        if (row == c.partialRow) want = c.partialAlpha;
        ASSERT_EQ(spark_alpha(px, col, row), want) << "v " << c.v << " at " << col << "," << row;
      }
    }
    // Column 26 stays empty, so one value occupies exactly two columns.
    EXPECT_EQ(spark_alpha(px, 26, 28), 0) << c.v;  // one value: a single bar
  }
}

TEST(Sparkline, BarsAreRightAlignedOldestFirst) {
  // Fourteen values fill columns 1 to 28, two columns each, with index 0 leftmost.
  std::vector<float> v(14, 0.0f);
  v[0] = 1.0f;   // oldest: columns 1 and 2
  v[13] = 0.5f;  // newest: columns 27 and 28
  const std::vector<uint8_t> px = render_sparkline(v);
  EXPECT_EQ(spark_alpha(px, 1, 7), 255);
  EXPECT_EQ(spark_alpha(px, 2, 7), 255);
  EXPECT_EQ(spark_alpha(px, 3, 28), 0);
  EXPECT_EQ(spark_alpha(px, 27, 18), 255);
  // Half height fills down from row 18, so row 17 above it stays clear.
  EXPECT_EQ(spark_alpha(px, 27, 17), 0);
  EXPECT_EQ(spark_alpha(px, 0, 7), 140);  // the frame stays beside the oldest bar
}

// Memory is fixed at 25 % used, so only cpu and the net rates vary between samples.
Snapshot sample(float cpu, uint64_t rx = 0, uint64_t tx = 0) {
  Snapshot s;
  s.cpu.total = cpu;
  s.mem.total = 1000;
  s.mem.used = 250;
  s.net.rx = rx;
  s.net.tx = tx;
  return s;
}

// A builder that always yields a one-item menu.
MenuBuilder menu_ok() {
  return [] { return Result<std::vector<MenuItem>>(std::vector<MenuItem>{{"open", "打开主窗口"}}); };
}

TEST(MenubarSync, CreatesLastToFirstAndSkipsFailures) {
  MenubarCell cell;
  FakeShell shell;
  sync_menubar(cell, shell, {"cpu", "mem", "net"}, menu_ok());
  // Trays are created from the last id to the first, while ids and menubar_tray_ids keep the order
  // as given.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"tray_create m-net", "tray_create m-mem", "tray_create m-cpu"}));
  EXPECT_EQ(cell.st.ids, (std::vector<std::string>{"cpu", "mem", "net"}));
  EXPECT_EQ(shell.trays["m-net"].title, first_title("net"));
  EXPECT_EQ(shell.trays["m-cpu"].tooltip, "CPU");
  // Each new tray starts with the empty template sparkline and the metric's label as tooltip.
  EXPECT_TRUE(shell.trays["m-cpu"].image.templ);
  EXPECT_EQ(shell.trays["m-cpu"].image.rgba, render_sparkline({}));
  EXPECT_EQ(shell.trays["m-cpu"].menu.size(), 1u);
  EXPECT_EQ(menubar_tray_ids(cell), (std::vector<std::string>{"m-cpu", "m-mem", "m-net"}));

  // The same setting again changes nothing.
  shell.clear();
  // An unchanged id list makes no shell call at all.
  sync_menubar(cell, shell, {"cpu", "mem", "net"}, menu_ok());
  EXPECT_TRUE(shell.calls.empty());

  // A failed creation is left out; a menu that cannot be built leaves the
  // item without one.
  shell.failCreate = {"m-gpu"};
  // The old trays are removed. The gpu tray fails to create and is dropped from ids. The menu
  // error leaves the disk tray without a menu.
  sync_menubar(cell, shell, {"gpu", "disk"}, [] { return Result<std::vector<MenuItem>>(err("no menu")); });
  EXPECT_EQ(cell.st.ids, (std::vector<std::string>{"disk"}));
  EXPECT_FALSE(shell.tray_exists("m-cpu"));
  EXPECT_TRUE(shell.trays["m-disk"].menu.empty());

  // Empty removes all.
  sync_menubar(cell, shell, {}, menu_ok());
  EXPECT_TRUE(cell.st.ids.empty());
  EXPECT_TRUE(shell.trays.empty());
}

TEST(MenubarUpdate, NothingBeforeTheFirstSyncOrWithoutItems) {
  MenubarCell cell;
  FakeShell shell;
  // An update before any sync, or after syncing no ids, stores no history and calls nothing.
  update_menubar(cell, shell, sample(10));
  sync_menubar(cell, shell, {}, menu_ok());
  update_menubar(cell, shell, sample(10));
  EXPECT_TRUE(cell.st.history.empty());
  EXPECT_TRUE(shell.calls.empty());
}

TEST(MenubarUpdate, DrawsOnChangeOnly) {
  MenubarCell cell;
  FakeShell shell;
  sync_menubar(cell, shell, {"cpu"}, menu_ok());
  shell.clear();
  // The first update sets both the image and the title.
  update_menubar(cell, shell, sample(7.4f));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"tray_set_image m-cpu", "tray_set_title m-cpu CPU " + FS + "7%"}));

  // Fill the history: the image changes while the history grows.
  for (int i = 0; i < 13; ++i) update_menubar(cell, shell, sample(50));
  EXPECT_EQ(cell.st.history["cpu"].size(), 14u);
  // The 15th value pushes out the oldest (7.4): the heights change.
  shell.clear();
  // History is capped at 14, so dropping 7.4 changes the bars. The title stays 50%, so only the
  // image is set.
  update_menubar(cell, shell, sample(50));
  EXPECT_EQ(cell.st.history["cpu"].size(), 14u);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"tray_set_image m-cpu"}));
  // Equal rounded heights and equal titles: no shell call at all.
  shell.clear();
  // 50.1 and 50.2 give the same rounded heights and the same "50%" title, so nothing is sent.
  update_menubar(cell, shell, sample(50.1f));
  update_menubar(cell, shell, sample(50.2f));
  EXPECT_TRUE(shell.calls.empty());
  // 51.5 rounds to 52% and so sets a new title.
  update_menubar(cell, shell, sample(51.5f));
  EXPECT_EQ(shell.count_prefix("tray_set_title"), 1u);
}

TEST(MenubarUpdate, NetScaleHasAFloorAndFollowsBursts) {
  MenubarCell cell;
  FakeShell shell;
  sync_menubar(cell, shell, {"net"}, menu_ok());
  // rx + tx = 102400 B = 100 KiB against a floor scale of 200 KiB gives half height, stored as 22
  // where 44 is a full bar.
  update_menubar(cell, shell, sample(0, 51200, 51200));  // 100 KiB/s of 200: half height
  EXPECT_EQ(cell.st.drawn["net"], std::string(1, char(22)));
  EXPECT_EQ(shell.trays["m-net"].title, "↓50K ↑50K");
  // 2000000 B exceeds the floor and becomes the scale. The burst draws 44, and the earlier value
  // draws 102400 / 2000000 · 44 ≈ 2.25 → 2.
  update_menubar(cell, shell, sample(0, 2000000, 0));  // a burst becomes the scale
  EXPECT_EQ(cell.st.drawn["net"], (std::string{char(2), char(44)}));
  for (int i = 0; i < 13; ++i) update_menubar(cell, shell, sample(0, 51200, 51200));
  // After 13 more values, the 14-slot history starts with the burst, which still sets the scale.
  EXPECT_EQ(static_cast<uint8_t>(cell.st.drawn["net"][0]), 44);  // the burst is the oldest value
  EXPECT_EQ(static_cast<uint8_t>(cell.st.drawn["net"][13]), 2);  // and still the scale
  // Once the burst leaves the history, the scale drops back to the floor and the same rate draws
  // 22 again.
  update_menubar(cell, shell, sample(0, 51200, 51200));          // the burst has left
  EXPECT_EQ(static_cast<uint8_t>(cell.st.drawn["net"][13]), 22);
}

TEST(MenubarUpdate, ReorderRecreatesAndKeepsHistory) {
  MenubarCell cell;
  FakeShell shell;
  sync_menubar(cell, shell, {"cpu", "mem"}, menu_ok());
  update_menubar(cell, shell, sample(10));
  shell.clear();
  sync_menubar(cell, shell, {"mem", "cpu"}, menu_ok());
  // A new order removes every tray and creates them again, from the last id to the first.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"tray_remove m-cpu", "tray_remove m-mem", "tray_create m-cpu",
                                                   "tray_create m-mem"}));
  EXPECT_EQ(cell.st.ids, (std::vector<std::string>{"mem", "cpu"}));
  shell.clear();
  update_menubar(cell, shell, sample(10));
  // History survives the reorder, and the next update draws image and title on both trays.
  EXPECT_EQ(cell.st.history["cpu"].size(), 2u);
  EXPECT_EQ(shell.count_prefix("tray_set_image"), 2u);
  EXPECT_EQ(shell.count_prefix("tray_set_title"), 2u);
}

TEST(MenubarUpdate, LostItemIsSkippedButRecorded) {
  MenubarCell cell;
  FakeShell shell;
  sync_menubar(cell, shell, {"cpu", "mem"}, menu_ok());
  // The tray vanished from the shell while its id stays in cell.st.ids.
  shell.trays.erase("m-cpu");
  shell.clear();
  update_menubar(cell, shell, sample(10));
  // The lost tray's value is still recorded, but no image call is made for it.
  EXPECT_EQ(cell.st.history["cpu"].size(), 1u);
  EXPECT_EQ(shell.count_prefix("tray_set_image m-cpu"), 0u);
  EXPECT_EQ(shell.count_prefix("tray_set_image m-mem"), 1u);
}

TEST(MenubarUpdate, ValuesPerMetric) {
  MenubarCell cell;
  FakeShell shell;
  sync_menubar(cell, shell, {"mem", "gpu", "disk"}, menu_ok());
  Snapshot s = sample(0);
  // A zero memory total shows 0% instead of dividing.
  s.mem.total = 0;  // no total: 0 %
  s.gpu.usage = 150;
  s.disk.read = 1024000;
  s.disk.write = 0;
  update_menubar(cell, shell, s);
  EXPECT_EQ(shell.trays["m-mem"].title, "内存 " + FS + "0%");
  EXPECT_EQ(shell.trays["m-gpu"].title, "显卡 150%");
  // A gpu value of 150 shows unclamped in the title, but its bar is clamped to full (44).
  EXPECT_EQ(static_cast<uint8_t>(cell.st.drawn["gpu"][0]), 44);  // full bar
  // Disk read 1024000 B shows as 1.0M and a zero write as 0K.
  EXPECT_EQ(shell.trays["m-disk"].title, "读1.0M 写0K");
}

}  // namespace
}  // namespace vm
