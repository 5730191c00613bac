/*
 * Tests the alert evaluator, the alert list helpers and the agreement of rule kinds across the
 * settings, the checks, the defaults and the UI rules page. Each evaluator test enables one rule
 * through only(), builds a Snapshot and calls run_alert_rules with its own HistoryStore and
 * Trackers. The Trackers carry duration and cooldown state from one call to the next, so a case's
 * ticks must run on one Ticker in rising time order. The list tests push events into a
 * newest-first deque and read the saved alerts.json back through read_alerts_file.
 */
#include "engine/alerts/alerts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/records/json_reader.h"
#include "core/util/desktop_words.h"
#include "support/temp_dir.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

// Snapshot memory fields are bytes, and texts print them divided by this, so 12 * kGiB shows as
// 12.0GB.
constexpr uint64_t kGiB = 1ull << 30;
// Base time in milliseconds. Every tick is an offset from it, and events are stamped with the time
// passed in.
constexpr uint64_t kT0 = 1'700'000'000'000;

// The start time is 1000 + pid, so pid 10 starts at 1010, which is the last part of the tracker
// key "procMem:10:1010" checked below.
Proc proc(uint32_t pid, std::string name, std::string app, float cpu, uint64_t mem) {
  Proc p;
  p.pid = pid;
  p.name = std::move(name);
  p.app = std::move(app);
  p.cpu = cpu;
  p.mem = mem;
  p.start = 1000 + pid;
  return p;
}

// Settings with only the one rule given enabled.
Settings only(const std::string& kind, double threshold, uint64_t durationSecs, uint64_t cooldownMins) {
  // Starting from the defaults keeps each rule's other fields. Disabling every other kind makes
  // each counted event come from the one kind under test.
  Settings s = default_settings();
  for (Rule& r : s.rules) {
    r.enabled = r.kind == kind;
    if (r.enabled) {
      r.threshold = threshold;
      r.durationSecs = durationSecs;
      r.cooldownMins = cooldownMins;
    }
  }
  return s;
}

struct Ticker {
  Snapshot snap;
  Settings settings;
  HistoryStore store;
  Trackers trackers;
  // Each call reuses the same store and trackers, so cooldowns and running durations carry across
  // calls. Only the number of events raised is returned.
  size_t at(uint64_t ms) { return run_alert_rules(snap, settings, kT0 + ms, store, trackers).size(); }
};

TEST(AlertTiming, DurationCooldownAndInterruptions) {
  struct Case {
    const char* what;
    uint64_t duration, cooldown;
    std::vector<std::pair<uint64_t, size_t>> ticks;  // (ms after start, alerts); UINT64_MAX = condition absent
  };
  // Marks a tick where CPU drops to 10, below the threshold 85, at 1 ms after the previous tick
  // instead of at a listed time.
  const uint64_t gap = UINT64_MAX;
  // Duration and cooldown are the rule's seconds and minutes. For example, with duration 30 and
  // the condition held from 0, 29,999 ms raises nothing, 30,000 raises one, and 32,000 falls
  // inside the 30-minute cooldown.
  const Case cases[] = {
      {"fires when the duration is reached exactly", 30, 30, {{0, 0}, {29'999, 0}, {30'000, 1}, {32'000, 0}}},
      {"duration 0 fires at once", 0, 30, {{0, 1}, {2'000, 0}}},
      {"cooldown 0 acts as one minute", 0, 0, {{0, 1}, {59'999, 0}, {60'000, 1}, {61'000, 0}, {120'000, 1}}},
      {"keeps firing after each cooldown", 10, 1, {{0, 0}, {10'000, 1}, {69'999, 0}, {70'000, 1}}},
      {"one absent tick restarts the duration",
       30,
       30,
       {{0, 0}, {20'000, 0}, {gap, 0}, {40'000, 0}, {69'999, 0}, {70'000, 1}}},
      {"a long cooldown ends with the day", 0, 5000, {{0, 1}, {86'399'999, 0}, {86'400'000, 0}, {86'402'000, 1}}},
      {"a huge duration saturates", 1ull << 61, 30, {{0, 0}, {1'000'000'000, 0}}},
      {"a huge cooldown saturates", 0, 1ull << 61, {{0, 1}, {2'000, 0}, {3'600'000, 0}}},
  };
  for (const Case& c : cases) {
    Ticker t;
    t.settings = only("sysCpu", 85, c.duration, c.cooldown);
    uint64_t last = 0;
    for (auto [ms, want] : c.ticks) {
      // In the restart case, the condition drops at 20,001 and holds again from 40,000. The 30 s
      // count starts over there, so 69,999 is silent and 70,000 fires.
      if (ms == gap) {
        t.snap.cpu.total = 10;
        EXPECT_EQ(t.at(last + 1), 0u) << c.what;
        continue;
      }
      t.snap.cpu.total = 90;
      // A reading of 90 is above the threshold 85, so each listed tick has the condition present.
      EXPECT_EQ(t.at(ms), want) << c.what << " at " << ms;
      last = ms;
    }
  }
}

TEST(AlertKeys, PerProcessAndRestartsAndIgnore) {
  Ticker t;
  // Threshold 3 GiB, duration 0 and cooldown 60 minutes. Each process at 4 GiB fires on its own
  // key.
  t.settings = only("procMem", 3, 0, 60);
  t.snap.procs = {proc(10, "a", "App", 0, 4 * kGiB), proc(11, "b", "App", 0, 4 * kGiB)};
  auto ev = run_alert_rules(t.snap, t.settings, kT0, t.store, t.trackers);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].pid, 10u);
  EXPECT_EQ(ev[1].pid, 11u);
  EXPECT_TRUE(t.trackers.lastFired.count("procMem:10:1010"));
  // The same pid restarted has a new start time and fires at once.
  t.snap.procs[0].start = 5000;
  // 2000 ms later pid 11 is still inside its 60-minute cooldown. Only the restarted pid 10, with
  // its new key, fires again.
  ev = run_alert_rules(t.snap, t.settings, kT0 + 2000, t.store, t.trackers);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].pid, 10u);

  // Ignored by a tag: no per-process alert, still in its app group and still the top process.
  Ticker u;
  u.settings = only("procMem", 3, 0, 60);
  // appMem with threshold 8 and memUsed with threshold 50 also fire on the first tick, because
  // their duration is 0.
  for (Rule& r : u.settings.rules) {
    if (r.kind == "appMem" || r.kind == "memUsed") {
      r.enabled = true;
      r.durationSecs = 0;
      r.threshold = r.kind == "appMem" ? 8 : 50;
    }
  }
  // The ignore list names a tag. Process 20 carries it, so only pid 21 gets a procMem event.
  u.settings.ignore = {"secret-tag"};
  u.snap.mem.total = 16 * kGiB;
  // 12 GiB used of 16 GiB total triggers memUsed at threshold 50. The body still names the ignored
  // process 20 as the largest.
  u.snap.mem.used = 12 * kGiB;
  u.snap.procs = {proc(20, "big", "Big", 0, 5 * kGiB), proc(21, "helper", "Big", 0, 4 * kGiB)};
  u.snap.procs[0].tags = {"secret-tag"};
  ev = run_alert_rules(u.snap, u.settings, kT0, u.store, u.trackers);
  // The event order is pinned: memUsed first, then the per-process event, then the app group.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].ruleId, "memUsed");
  EXPECT_EQ(ev[0].body, "已用 12.0GB / 16GB。最多的：big（20）");
  EXPECT_EQ(ev[1].pid, 21u);  // procMem: the ignored one is left out
  EXPECT_EQ(ev[2].ruleId, "appMem");
  // The app total counts the ignored process: 5 + 4 = 9 GiB, over the threshold 8.
  EXPECT_EQ(ev[2].title, "Big 合计占内存 9.0GB");
  EXPECT_EQ(ev[2].body, "2 个进程加起来超过 8GB");
  EXPECT_EQ(ev[2].app, "Big");
  // An app-group event names an app and carries no pid.
  EXPECT_FALSE(ev[2].pid);
}

TEST(AlertTexts, EveryKindWithItsNumbers) {
  struct Case {
    const char* kind;
    double threshold;
    void (*setup)(Snapshot&);
    const char* title;
    const char* body;
  };
  // A null body means only the title is checked. A null title means no event is expected. The last
  // case has mem.total 0, so memUsed cannot fire.
  const Case cases[] = {
      {"sysCpu", 85, [](Snapshot& s) { s.cpu.total = 92.5f; }, "CPU 占用 92%", "持续超过 85%。最多的："},
      {"sysCpu", 85,
       [](Snapshot& s) {
         // The titles pin how percentages round: 92.5 shows as 92%, 93.5 as 94% and 99.5 as 100%.
         // With both processes at 50% CPU the body expects y (6) as the top one, and with no
         // processes the name after "最多的：" is empty.
         s.cpu.total = 93.5f;
         s.procs = {proc(5, "x", "X", 50, 0), proc(6, "y", "Y", 50, 0)};
       },
       "CPU 占用 94%", "持续超过 85%。最多的：y（6）"},
      {"memPressure", 1,
       [](Snapshot& s) {
         // Pressure 1 against threshold 1 still fires and is labelled 正常. With threshold 2,
         // pressures 2 and 3 both read 警告, and 4 reads 严重.
         s.mem.pressure = 1;
         s.mem.freePct = 40;
       },
       "内存压力：正常", "系统空闲 40%，压缩区 0.0GB，交换区 0.0GB"},
      {"memPressure", 2, [](Snapshot& s) { s.mem.pressure = 2; }, "内存压力：警告", nullptr},
      {"memPressure", 2, [](Snapshot& s) { s.mem.pressure = 3; }, "内存压力：警告", nullptr},
      {"memPressure", 2,
       [](Snapshot& s) {
         s.mem.pressure = 4;
         s.mem.freePct = 3;
         // 1.5 GiB compressed prints as 1.5GB, and a quarter GiB of swap prints as 0.2GB.
         s.mem.compressed = 3 * kGiB / 2;
         s.mem.swapUsed = kGiB / 4;
       },
       "内存压力：严重", "系统空闲 3%，压缩区 1.5GB，交换区 0.2GB"},
      {"compressed", 1.5, [](Snapshot& s) { s.mem.compressed = 2 * kGiB; }, "内存压缩区 2.0GB",
       "超过 1.5GB，内存不太够用了"},
      {"compressed", 4, [](Snapshot& s) { s.mem.compressed = 4 * kGiB; }, "内存压缩区 4.0GB",
       "超过 4GB，内存不太够用了"},
      {"swap", 4, [](Snapshot& s) { s.mem.swapUsed = 5 * kGiB; }, "交换区 5.0GB", "超过 4GB，开始用硬盘顶内存了"},
      {"gpu", 90,
       [](Snapshot& s) {
         s.gpu.usage = 99.5f;
         s.procs = {proc(7, "game", "Game", 0, 0)};
         s.procs[0].gpu = 80;
       },
       "显卡占用 100%", "持续超过 90%。最多的：game（7）"},
      {"thermal", 2, [](Snapshot& s) { s.thermal = 2; }, "电脑很热，开始降速了",
       "最占 CPU 的：。可以把不急的放到效率核或者暂停"},
      {"thermal", 2, [](Snapshot& s) { s.thermal = 3; }, "电脑太热了，已经明显降速", nullptr},
      {"procCpu", 80, [](Snapshot& s) { s.procs = {proc(8, "cc1", "Make", 180.4f, 0)}; }, "cc1 占 CPU 180%",
       "PID 8，属于 Make，持续超过 80%"},
      {"procMem", 3, [](Snapshot& s) { s.procs = {proc(9, "java", "IDE", 0, 7 * kGiB / 2)}; }, "java 占内存 3.5GB",
       "PID 9，属于 IDE，超过 3GB"},
      {"memUsed", 90, [](Snapshot& s) { s.mem.used = 100; }, nullptr, nullptr},  // total 0: nothing
  };
  for (const Case& c : cases) {
    Snapshot snap;
    c.setup(snap);
    // Duration 0 lets one tick raise the event. A fresh store and trackers keep the cases apart.
    Settings st = only(c.kind, c.threshold, 0, 30);
    HistoryStore store;
    Trackers tr;
    auto ev = run_alert_rules(snap, st, kT0, store, tr);
    if (!c.title) {
      EXPECT_TRUE(ev.empty()) << c.kind;
      continue;
    }
    ASSERT_EQ(ev.size(), 1u) << c.kind << " " << c.title;
    EXPECT_EQ(ev[0].title, c.title);
    if (c.body) {
      // Expected bodies go through desktop_words before comparing, matching the texts the
      // evaluator produces for this desktop.
      EXPECT_EQ(ev[0].body, desktop_words(c.body)) << c.title;  // as written, in this desktop's words
    }
    EXPECT_EQ(ev[0].ts, kT0);
    EXPECT_EQ(ev[0].ruleId, c.kind);
  }
}

TEST(AlertTexts, ProcGrowFromTheMinuteTrend) {
  Ticker t;
  t.settings = only("procGrow", 1.5, 0, 60);
  t.snap.procs = {proc(30, "leak", "Leaky", 0, 3 * kGiB)};
  ProcTrend tr;
  tr.start = 1030;
  // Sixty per-minute entries before kT0. The oldest holds 1 GiB and the rest 2 GiB. With 3 GiB
  // now, the reported growth of 2.0 over 60 minutes is measured from the oldest entry.
  for (int m = 60; m >= 1; --m) tr.entries.push_back({kT0 - m * 60000ull, 0, m == 60 ? kGiB : 2 * kGiB});
  // The trend is keyed by pid, and its start 1030 matches proc(30)'s start of 1000 + 30.
  t.store.trends[30] = tr;
  auto ev = run_alert_rules(t.snap, t.settings, kT0, t.store, t.trackers);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].title, "leak 60 分钟涨了 2.0GB");
  EXPECT_EQ(ev[0].body, "现在 3.0GB，PID 30，属于 Leaky。一直涨多半是内存泄漏，重开它能要回来");
  EXPECT_DOUBLE_EQ(ev[0].value, 2.0);
  // At kT0 + one hour the 60-minute cooldown has passed. The empty result comes from the start
  // that no longer matches the process.
  t.store.trends[30].start = 1;  // another process's trend: nothing
  EXPECT_TRUE(run_alert_rules(t.snap, t.settings, kT0 + 3'600'000, t.store, t.trackers).empty());
}

TEST(AlertTexts, HangNeedsPlatformData) {
  Snapshot snap;
  snap.procs = {proc(40, "ui", "系统", 0, 0), proc(41, "ed", "Editor", 0, 0)};
  snap.procs[0].hang = 20;
  snap.procs[0].unresp = true;
  snap.procs[1].hang = 15;
  Settings st = only("appHang", 0, 0, 30);
  HistoryStore store;
  Trackers tr;
  // Without a not-responding probe the rule never fires, even at threshold 0.
  EXPECT_TRUE(run_alert_rules(snap, st, kT0, store, tr, false).empty());
  st = only("appHang", 15, 0, 30);
  // With threshold 15, hangs of 20 s and 15 s both fire. Only ui, flagged unresp, gets the "没有响应"
  // title and the force-quit body.
  auto ev = run_alert_rules(snap, st, kT0, store, tr, true);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].title, "ui 卡了 20 秒，没有响应");
  EXPECT_EQ(ev[0].body, desktop_words("PID 40，点了没反应、转彩球。等不了可以强制退出，没保存的会丢"));
  EXPECT_EQ(ev[1].title, "Editor 卡了 15 秒");
}

// The title carries the timestamp so events stay distinct. The rule defaults to sysCpu, and "auto"
// is passed to mark automatic ones.
AlertEvent event(uint64_t ts, std::string rule = "sysCpu") {
  AlertEvent e;
  e.ts = ts;
  e.ruleId = std::move(rule);
  e.title = "t" + std::to_string(ts);
  return e;
}

std::deque<AlertEvent> read_alerts_file(const std::string& path) {
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Parsed with the stored-file context. A parse failure fails the test and yields an empty deque.
  auto v = read_json_text<std::vector<AlertEvent>>(text, stored_ctx());
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
  return v.ok() ? std::deque<AlertEvent>(v->begin(), v->end()) : std::deque<AlertEvent>{};
}

TEST(AlertList, NewestFirstCappedAndSaved) {
  namespace fs = std::filesystem;
  test::FreshDir root("alerts");
  fs::path dir = fs::path(root.path()) / "sub";
  std::string path = (dir / "alerts.json").string();

  std::deque<AlertEvent> list;
  // Without a path the list stays in memory.
  push_new_alerts(list, {event(1)}, "");
  EXPECT_FALSE(fs::exists(dir));

  // The list now holds 499 events, with 499 at the front and 1 at the back.
  for (uint64_t i = 2; i <= 499; ++i) list.push_front(event(i));
  // One tick raising three: reverse raising order in the list.
  size_t autos = push_new_alerts(list, {event(500), event(501, "auto"), event(502, "auto")}, path);
  EXPECT_EQ(autos, 2u);
  // 499 + 3 = 502 entries trimmed to the cap of 500, dropping the two oldest.
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list[0].ts, 502u);
  EXPECT_EQ(list[1].ts, 501u);
  EXPECT_EQ(list[2].ts, 500u);
  EXPECT_EQ(list.back().ts, 3u);  // 1 and 2 pushed out

  auto saved = read_alerts_file(path);
  ASSERT_EQ(saved.size(), 500u);
  EXPECT_EQ(saved.front().ts, 502u);
  EXPECT_EQ(saved.back().ts, 3u);
  // The temporary file used while writing does not remain afterwards.
  EXPECT_FALSE(fs::exists(dir / "alerts.json.tmp"));

  // A tick without events leaves the file alone; clearing writes "[]".
  fs::remove(path);
  // An empty batch writes nothing, so the removed file stays absent.
  push_new_alerts(list, {}, path);
  EXPECT_FALSE(fs::exists(path));
  list.clear();
  // save_alerts writes even an empty list, as the two characters [].
  save_alerts(path, list);
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[]");
}

// An alert whose figure is no number (a zero divisor upstream) still gives
// an alerts.json that reads back whole.
TEST(AlertList, NonFiniteFiguresAreSavedSoTheyReadBack) {
  namespace fs = std::filesystem;
  // A per-process folder under the system temp directory keeps parallel runs apart, and it is
  // removed before and after.
  fs::path dir = fs::temp_directory_path() / ("vm-alerts-nan-" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::string path = (dir / "alerts.json").string();
  std::deque<AlertEvent> list;
  AlertEvent a = event(1), b = event(2), c = event(3);
  a.value = std::nan("");
  b.value = INFINITY;
  c.value = 12.5;
  // Stored newest first, so c, b, a. NaN and infinity read back as 0.0 while 12.5 is kept.
  push_new_alerts(list, {a, b, c}, path);
  auto saved = read_alerts_file(path);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].value, 12.5);
  EXPECT_EQ(saved[1].value, 0.0);
  EXPECT_EQ(saved[2].value, 0.0);
  fs::remove_all(dir);
}

// alerts.json is written once the state lock is released, not while other
// threads wait for the state.
TEST(AlertList, SavedAfterTheStateLockIsReleased) {
  test::TempTree t;
  const std::string path = t.path("alerts.json");
  AppState state(make_wake_channel().sender);
  {
    auto st = state.lock();
    // The file is absent while the lock guard st is held and is present once the block ends.
    push_tick_alerts(*st, {event(1)}, path);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  auto saved = read_alerts_file(path);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.front().ts, 1u);
}

// The kinds of the settings' list, the evaluator's checks, the default rules
// and the rules page's entries are one set: a kind added in one place and
// forgotten in another would be a rule that never fires or cannot be shown.
TEST(AlertKinds, EveryKindHasACheckADefaultRuleAndAPageEntry) {
  const std::set<std::string> kinds(rule_kinds().begin(), rule_kinds().end());
  // A duplicated kind would shrink the set below the list's size.
  ASSERT_EQ(kinds.size(), rule_kinds().size()) << "a kind listed twice";

  const std::vector<std::string> checks = alert_check_kinds();
  EXPECT_EQ(std::set<std::string>(checks.begin(), checks.end()), kinds);

  std::vector<std::string> defaults;
  for (const Rule& r : default_rules()) {
    // Each default rule's id equals its kind. The vector comparison below also pins their order to
    // rule_kinds().
    EXPECT_EQ(r.id, r.kind);
    defaults.push_back(r.kind);
  }
  EXPECT_EQ(defaults, rule_kinds());

  // Reads the UI source through the build's source-dir macro, so the test depends on the source
  // tree being present.
  std::ifstream f(std::string(VELMORA_SOURCE_DIR) + "/ui/src/pages/alerts/rules.ts");
  ASSERT_TRUE(f) << "ui/src/pages/alerts/rules.ts";
  std::stringstream text;
  text << f.rdbuf();
  const std::string ts = text.str();
  const size_t begin = ts.find("export const ruleKinds");
  ASSERT_NE(begin, std::string::npos);
  // The table runs from the ruleKinds export to the first newline followed by "};".
  const size_t end = ts.find("\n};", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string table = ts.substr(begin, end - begin);
  std::set<std::string> page;
  // Captures each word followed by ": {" at the start of an indented line. These are the table's
  // keys, and any nested key in that form would count as well.
  const std::regex entry(R"(\n\s+(\w+): \{)");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry); it != std::sregex_iterator(); ++it)
    page.insert((*it)[1]);
  EXPECT_EQ(page, kinds);
}

}  // namespace
}  // namespace vm
