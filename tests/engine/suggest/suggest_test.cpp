#include "engine/suggest/suggest.h"

#include <gtest/gtest.h>

#include "core/util/saturating.h"
#include "engine/suggest/numtext.h"

namespace vm {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kNow = 10'000'000'000;  // ms
constexpr uint64_t kNowSecs = kNow / 1000;
constexpr uint32_t kUid = 501;
constexpr uint32_t kOwnPid = 4000;

TEST(Texts, SizesDurationsAndNumbers) {
  EXPECT_EQ(fmt_size(1073741823), "1023MB");
  EXPECT_EQ(fmt_size(1610612736), "1.5GB");
  EXPECT_EQ(fmt_size(0), "0MB");
  EXPECT_EQ(fmt_duration(3599), "59 分钟");
  EXPECT_EQ(fmt_duration(3660), "1 小时 1 分");
  EXPECT_EQ(fmt_duration(90000), "1 天 1 小时");
  EXPECT_EQ(fmt_duration(59), "0 分钟");
  EXPECT_EQ(fmt_fixed(2.5, 0), "2");
  EXPECT_EQ(fmt_fixed(3.5, 0), "4");
  EXPECT_EQ(fmt_fixed(0.25, 1), "0.2");
  EXPECT_EQ(fmt_fixed(6.0, 1), "6.0");
  EXPECT_EQ(fmt_num(6.0), "6");
  EXPECT_EQ(fmt_num(1.5), "1.5");
  EXPECT_EQ(fmt_num(0.1), "0.1");
  EXPECT_EQ(fmt_num(0.0001), "0.0001");
  EXPECT_EQ(fmt_num(1e21), "1000000000000000000000");
  EXPECT_EQ(sat_mul(UINT64_MAX / 2, 60000), UINT64_MAX);
}

// One entry per minute from `fromMin` minutes ago up to 1 minute ago.
ProcTrend trend(uint64_t start, int fromMin, float cpu, uint64_t mem = 0) {
  ProcTrend t;
  t.start = start;
  for (int m = fromMin; m >= 1; --m) t.entries.push_back({kNow - static_cast<uint64_t>(m) * 60000, cpu, mem});
  return t;
}

TEST(TrendHelpers, NeedEnoughHistory) {
  // Average: the oldest entry must be at least nine minutes old.
  EXPECT_FALSE(average_recent_cpu(trend(1, 8, 50), kNow));
  EXPECT_FLOAT_EQ(*average_recent_cpu(trend(1, 9, 50), kNow), 50);
  EXPECT_FALSE(average_recent_cpu(ProcTrend{}, kNow));
  // Peak: at least 29 minutes; entries older than 30 minutes don't count.
  EXPECT_FALSE(peak_recent_cpu(trend(1, 28, 1), kNow));
  ProcTrend t = trend(1, 40, 1);
  t.entries.front().cpu = 90;  // 40 minutes ago: outside the window
  EXPECT_FLOAT_EQ(*peak_recent_cpu(t, kNow), 1);
  // Growth: the trend must reach back half the window; the low is taken
  // inside the window only.
  EXPECT_FALSE(measure_mem_growth(trend(1, 29, 0, kGiB), kNow, 60, 2 * kGiB));
  ProcTrend g = trend(1, 90, 0, 3 * kGiB);
  g.entries.front().mem = 0;  // 90 minutes ago: outside a 60-minute window
  g.entries.back().mem = kGiB;
  EXPECT_EQ(*measure_mem_growth(g, kNow, 60, 2 * kGiB), kGiB);
  EXPECT_EQ(*measure_mem_growth(g, kNow, 60, kGiB / 2), 0u);
  // An absurd window saturates instead of wrapping.
  EXPECT_FALSE(measure_mem_growth(g, kNow, UINT64_MAX, kGiB));
}

struct World : ::testing::Test {
  std::vector<Proc> procs;
  HistoryStore store;
  Settings settings = default_settings();
  std::set<std::string> dismissed;
  std::unordered_set<uint32_t> services;

  Proc& add(uint32_t pid, uint32_t ppid, std::string name, uint64_t ageSecs, float cpu = 0, uint64_t mem = 0) {
    Proc p;
    p.pid = pid;
    p.ppid = ppid;
    p.name = std::move(name);
    p.uid = kUid;
    p.app = "App";
    p.exe = "/usr/bin/" + p.name;
    p.start = kNowSecs - ageSecs;
    p.cpu = cpu;
    p.mem = mem;
    procs.push_back(p);
    return procs.back();
  }
  void give_trend(const Proc& p, int fromMin, float cpu, uint64_t mem = 0) {
    store.trends[p.pid] = trend(p.start, fromMin, cpu, mem);
  }
  std::vector<Suggestion> run() {
    settings.ignore.clear();
    SuggestInput in{procs, settings, store, dismissed, services, kOwnPid, kUid, kNow};
    return build_suggestions(in);
  }
  std::vector<Suggestion> run_with_ignore() {
    SuggestInput in{procs, settings, store, dismissed, services, kOwnPid, kUid, kNow};
    return build_suggestions(in);
  }
};

TEST_F(World, RunawayBeatsGrowingAndADismissedIdStillBlocks) {
  procs.reserve(8);
  Proc& p = add(100, 50, "spin", 7200, 95, 3 * kGiB);
  ProcTrend t = trend(p.start, 60, 90, 3 * kGiB);
  t.entries.front().mem = kGiB;  // grew 2 GiB in the hour
  store.trends[100] = t;
  auto s = run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, "runaway");
  EXPECT_EQ(s[0].id, "runaway:100:" + std::to_string(p.start));
  EXPECT_EQ(s[0].title, "spin 一直占着 CPU");
  EXPECT_EQ(
      s[0].reason,
      "最近 10 分钟平均 90%（占满一个核是 100%），现在 95%。要是没在编译、跑测试、导出视频，多半是卡在死循环里了。");
  EXPECT_TRUE(s[0].safe);
  EXPECT_EQ(s[0].ignoreKey, "spin");

  dismissed.insert(s[0].id);
  EXPECT_TRUE(run().empty());  // not offered again as growing
}

TEST_F(World, DebugBrowserCoversItsTaggedHelpersOnce) {
  procs.reserve(8);
  Proc& br = add(200, 50, "chrome", 1800, 1, 500 * kMiB);
  br.tags = {"调试端口 9222", "无界面", "数据目录 /tmp/prof"};
  Proc& r1 = add(201, 200, "chrome", 1800, 1, 300 * kMiB);
  r1.tags = {"调试端口 9222"};
  Proc& r2 = add(202, 200, "chrome", 7200, 0, 2 * kGiB);  // would be idleBig on its own
  r2.tags = {"调试端口 9222"};
  give_trend(r2, 60, 0, r2.mem);
  auto s = run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, "debugBrowser");
  EXPECT_EQ(s[0].pid, 200u);
  EXPECT_EQ(s[0].count, 3u);
  EXPECT_EQ(s[0].mem, 500 * kMiB + 300 * kMiB + 2 * kGiB);
  EXPECT_EQ(s[0].title, "chrome（调试端口 9222）开了 30 分钟");
  EXPECT_EQ(
      s[0].reason,
      "没有窗口的带调试端口的浏览器，数据目录 /tmp/prof，多半是自动化测试或别的会话开的、忘了关。连子进程 3 个，共占 "
      "2.8GB。");
  EXPECT_EQ(s[0].ignoreKey, "调试端口 9222");
  EXPECT_TRUE(s[0].tree);

  procs[0].start += 60;  // 29 minutes old: no browser, so its idle helper is free
  s = run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, "idleBig");
  EXPECT_EQ(s[0].pid, 202u);
}

// Chromium on Linux: browser → zygote → zygote → renderers. The renderers
// carry the port tag, their zygotes do not; one browser is one suggestion.
TEST_F(World, DebugBrowserLooksThroughItsZygotes) {
  procs.reserve(8);
  Proc& br = add(300, 50, "chromium", 3600, 1, 200 * kMiB);
  br.tags = {"调试端口 0", "无界面"};
  add(301, 300, "chromium", 3600, 0, 10 * kMiB).tags = {"孵化进程", "无界面"};
  add(302, 301, "chromium", 3600, 0, 5 * kMiB).tags = {"孵化进程", "无界面"};
  for (uint32_t pid : {303u, 304u, 305u})
    add(pid, 302, "chromium", 3600, 0, 20 * kMiB).tags = {"渲染进程", "调试端口 0"};
  add(306, 300, "chromium", 3600, 0, 15 * kMiB).tags = {"显卡进程", "调试端口 0"};
  auto s = run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, "debugBrowser");
  EXPECT_EQ(s[0].pid, 300u);
  EXPECT_EQ(s[0].count, 7u);
  EXPECT_EQ(s[0].mem, (200 + 10 + 5 + 60 + 15) * kMiB);

  // A renderer whose zygote chain ends outside the list is its own topmost process.
  procs[0].pid = 399;
  s = run();
  ASSERT_EQ(s.size(), 5u);
  for (const Suggestion& one : s) EXPECT_EQ(one.count, 1u) << one.pid;
}

TEST_F(World, LanguageServerPeakBoundaryAndCount) {
  procs.reserve(8);
  for (uint32_t pid : {300u, 301u, 302u})
    add(pid, 50, "tsserver", 7200, 0, (pid == 300 ? 310 : 100) * kMiB).tags = {"TS 语言服务"};
  struct Case {
    float peak;
    bool suggested;
  };
  for (Case c : {Case{1.9f, true}, Case{2.0f, false}}) {
    give_trend(procs[0], 31, c.peak);
    auto s = run();
    ASSERT_EQ(s.size(), c.suggested ? 1u : 0u) << c.peak;
    if (!c.suggested) continue;
    EXPECT_EQ(s[0].title, "TS 语言服务闲着占 310MB");
    EXPECT_EQ(
        s[0].reason,
        "App 在后台开的，最近 30 分钟几乎没干活，一共开着 3 个。这阵子不写这种代码的话可以关，要用时编辑器会重新开。");
  }
}

TEST_F(World, OrphanCpuBoundaryAndAdoptingParents) {
  procs.reserve(8);
  add(10, 1, "systemd", 99999);  // the user's service manager
  Proc& o = add(400, 1, "worker", 7200, 6, 150 * kMiB);
  o.app = o.name;  // no application of its own
  struct Case {
    float avg;
    bool suggested;
  };
  for (Case c : {Case{4.9f, false}, Case{5.0f, true}}) {
    give_trend(o, 10, c.avg);
    auto s = run();
    ASSERT_EQ(s.size(), c.suggested ? 1u : 0u) << c.avg;
    if (!c.suggested) continue;
    EXPECT_EQ(s[0].kind, "orphan");
    EXPECT_EQ(s[0].reason,
              "父进程已经退了（多半是关掉的终端、会话留下的），也不是开机自启项，跑了 2 小时 0 分，一直在用 "
              "CPU，连子进程占 150MB。");
    EXPECT_EQ(s[0].hint, "要是你特意放在后台的服务（数据库之类），点「忽略 → 以后都不提示」。");
  }
  // Adopted by `systemd --user`, big enough without a trend; unless it is a service.
  add(401, 10, "db", 7200, 0, 250 * kMiB).app = "db";
  // A desktop application adopted the same way was started on purpose.
  add(402, 10, "firefox-esr", 7200, 0, 900 * kMiB).app = "Firefox";
  store.trends.clear();
  auto s = run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].pid, 401u);
  EXPECT_EQ(s[0].reason.find("连子进程占 250MB"), s[0].reason.size() - std::string("连子进程占 250MB。").size());
  services.insert(401);
  EXPECT_TRUE(run().empty());
}

TEST_F(World, TwentyTwoQualifyingGiveTwentyInKindOrder) {
  procs.reserve(30);
  for (uint32_t i = 0; i < 3; ++i)
    add(500 + i, 50, "br", 3600, 0, (i + 1) * 100 * kMiB).tags = {"调试端口 " + std::to_string(i)};
  for (uint32_t i = 0; i < 19; ++i) {
    Proc& p = add(600 + i, 50, "spin", 3600, 40 + static_cast<float>(i));
    give_trend(p, 10, 85);
  }
  auto s = run();
  ASSERT_EQ(s.size(), 20u);
  EXPECT_EQ(s[0].pid, 502u);  // largest browser first
  EXPECT_EQ(s[2].pid, 500u);
  EXPECT_EQ(s[3].pid, 618u);  // then runaways, busiest first
  EXPECT_EQ(s[19].pid, 602u);
  for (size_t i = 3; i < 20; ++i) EXPECT_EQ(s[i].kind, "runaway");
}

TEST_F(World, GrowingUsesTheProcGrowRule) {
  procs.reserve(4);
  Proc& p = add(700, 50, "leaky", 7200, 1, 2 * kGiB);
  ProcTrend t = trend(p.start, 60, 10, kGiB);
  t.entries.front().mem = 0;  // 60 minutes ago: only inside a 60-minute window
  store.trends[700] = t;
  for (Rule& r : settings.rules) {
    if (r.kind == "procGrow") {
      r.enabled = false;
      r.windowMins = 30;
    }
  }
  auto s = run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].title, "leaky 30 分钟涨了 1.0GB");
  EXPECT_EQ(s[0].reason, "现在占 2.0GB，还在涨，多半是内存泄漏。重开它能把内存要回来。");
  for (Rule& r : settings.rules)
    if (r.kind == "procGrow") r.enabled = true;  // threshold 1.5 GB now applies
  EXPECT_TRUE(run().empty());
}

TEST_F(World, OnlyTheUsersOwnVisibleProcessesAreCandidates) {
  procs.reserve(8);
  auto qualify = [&](Proc& p) { give_trend(p, 60, 0, p.mem); };
  qualify(add(kOwnPid, 50, "velmora", 7200, 0, 2 * kGiB));
  qualify(add(801, 50, "other", 7200, 0, 2 * kGiB));
  procs.back().uid = 1002;
  qualify(add(802, 50, "sys", 7200, 0, 2 * kGiB));
  procs.back().app = "系统";
  qualify(add(803, 50, "tagged", 7200, 0, 2 * kGiB));
  procs.back().tags = {"扩展进程"};
  qualify(add(804, 50, "big", 7200, 0, 2 * kGiB));
  settings.ignore = {"扩展进程"};
  auto s = run_with_ignore();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].pid, 804u);
  EXPECT_EQ(s[0].title, "big 闲着占 2.0GB");
  EXPECT_EQ(s[0].reason, "最近 30 分钟每分钟 CPU 都不到 2%，已经跑了 2 小时 0 分。");
}

// The program's launcher, re-parented to pid 1 after its terminal closed,
// was suggested as an orphan and pre-ticked with its tree, the program in
// it. Neither the program's ancestors nor its own children are suggested.
TEST_F(World, TheProgramsOwnLineIsNeverSuggested) {
  procs.reserve(8);
  auto qualify = [&](Proc& p, const char* app) {
    p.app = app;
    give_trend(p, 60, 0, p.mem);
  };
  qualify(add(60, 1, "launcher", 7200, 0, 300 * kMiB), "launcher");
  qualify(add(61, 60, "sh", 7200, 0, 300 * kMiB), "sh");
  add(kOwnPid, 61, "velmora", 7200, 0, 200 * kMiB);
  qualify(add(70, kOwnPid, "WebKitWebProcess", 7200, 0, 2 * kGiB), "Velmora");
  qualify(add(71, 70, "helper", 7200, 0, 2 * kGiB), "Velmora");
  qualify(add(90, 1, "stray", 7200, 0, 300 * kMiB), "stray");
  auto s = run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].pid, 90u);
  EXPECT_EQ(s[0].kind, "orphan");
}

TEST(SuggestionHint, ByExecutableAndTags) {
  Proc p;
  p.app = "Code";
  p.exe = "/Applications/Code.app/Contents/MacOS/Electron";
  EXPECT_EQ(suggestion_hint(p), "这是 Code 本身，结束了相当于直接退出，没保存的东西会丢。");
  p.exe = "/Applications/Code.app/Contents/MacOS/Code Helper";
  p.tags = {"扩展进程"};
  EXPECT_EQ(suggestion_hint(p), "这是 Code 的扩展进程，结束后扩展会停，编辑器一般会提示重启扩展。");
  p.tags = {"扩展进程", "渲染进程"};
  EXPECT_EQ(suggestion_hint(p), "这是 Code 的渲染进程，结束后对应的窗口、面板或标签页会崩掉，要重新加载一下。");
  p.tags = {};
  EXPECT_EQ(suggestion_hint(p), "");
}

TEST(PruneDismissed, KeepsIdsOfLivePidsOnly) {
  std::vector<Proc> procs(2);
  procs[0].pid = 12;
  procs[1].pid = 13;
  std::set<std::string> d = {"runaway:12:5", "orphan:+13:5", "idleBig:14:5", "x:abc:1", "nocolon", "a::1", "a:13"};
  prune_dismissed(d, procs);
  EXPECT_EQ(d, (std::set<std::string>{"runaway:12:5", "orphan:+13:5", "a:13"}));
}

}  // namespace
}  // namespace vm
