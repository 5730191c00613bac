#include "engine/sampler/feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records/json_reader.h"

namespace vm {
namespace {

Proc proc(uint32_t pid, const std::string& app, uint64_t memMb, float cpu, float gpu = 0) {
  Proc p;
  p.pid = pid;
  p.name = app + std::to_string(pid);
  p.app = app;
  p.mem = memMb << 20;
  p.cpu = cpu;
  p.gpu = gpu;
  return p;
}

std::vector<uint32_t> pids(const Snapshot& s) {
  std::vector<uint32_t> out;
  for (const Proc& p : s.procs) out.push_back(p.pid);
  return out;
}

TEST(PanelFeed, SendsTheAppsThePanelCanShowWithTheirTotals) {
  Snapshot full;
  full.ts = 77;
  full.mem.total = 8u << 30;
  full.cpu.total = 42;
  Suggestion sug;
  sug.id = "s";
  full.suggest = {sug};
  // Eight apps with memory 800..100 MB, the first in two processes; two
  // system processes; a small app that is the busiest on CPU; one using the
  // GPU; and a large tail nobody sees.
  uint32_t pid = 100;
  for (int i = 0; i < 8; ++i) full.procs.push_back(proc(pid++, "app" + std::to_string(i), 800 - 100 * i, 0.1f));
  full.procs.push_back(proc(pid++, "app0", 50, 0.1f));       // 108: app0's second process
  full.procs.push_back(proc(pid++, "系统", 900, 0.1f));      // 109: a system process, its own group
  full.procs.push_back(proc(pid++, "系统", 1, 0.1f));        // 110
  full.procs.push_back(proc(pid++, "busy", 1, 90.0f));       // 111
  full.procs.push_back(proc(pid++, "gfx", 1, 0.0f, 30.0f));  // 112
  for (int i = 0; i < 200; ++i) full.procs.push_back(proc(pid++, "tail" + std::to_string(i), 1, 0.0f));

  const Snapshot s = panel_snapshot(full);
  // By memory: 系统/109, app0 (850), app1..app4; by CPU: busy, then app0
  // (0.2) and the 0.1 ones in list order (app1..app4 again); the GPU's top;
  // not app5..app7, the tail or the small system process. app0 is sent as
  // its first process and its totals.
  EXPECT_EQ(pids(s), (std::vector<uint32_t>{100, 101, 102, 103, 104, 109, 111, 112}));
  std::vector<std::string> apps;
  for (const AppTotal& a : s.apps) apps.push_back(a.app);
  EXPECT_EQ(apps, (std::vector<std::string>{"app0", "app1", "app2", "app3", "app4", "busy", "gfx"}));
  EXPECT_EQ(s.apps[0].n, 2u);
  EXPECT_EQ(s.apps[0].mem, 850ull << 20);
  EXPECT_EQ(s.apps[0].cpu, 0.1 + 0.1);  // as a page adds up the written 0.1s
  EXPECT_EQ(s.ts, 77u);
  EXPECT_EQ(s.mem.total, full.mem.total);
  EXPECT_EQ(s.cpu.total, 42.0f);
  ASSERT_EQ(s.suggest.size(), 1u);
  EXPECT_EQ(s.suggest[0].id, "s");

  // A short list is sent whole but for an app's later processes.
  Snapshot small;
  small.procs = {proc(1, "a", 1, 0), proc(2, "系统", 2, 0), proc(3, "a", 3, 0)};
  EXPECT_EQ(pids(panel_snapshot(small)), (std::vector<uint32_t>{1, 2}));
}

// What the overview and the panel read of a snapshot, worked out as the
// page does from the text it is sent: app groups (a system process alone,
// a process numbered 0 in none) with their count, sums in list order, first
// process and icon executable, a cut's totals in place of its sums; the
// busiest process and the top GPU user (the first of equals); the user's
// paused or stuck processes.
struct PageGroup {
  std::string key;
  double n = 0, cpu = 0, mem = 0, gpu = 0;
  int64_t first = 0;
  std::string exe;
  bool operator==(const PageGroup&) const = default;
};

struct PageFigures {
  std::vector<PageGroup> groups;
  std::vector<bool> sys;
  int64_t busiest = -1, gpuTop = -1;
  std::vector<int64_t> stuck;

  std::vector<PageGroup> top(double PageGroup::*metric, size_t n, bool appsOnly = false) const {
    std::vector<PageGroup> order;
    for (size_t i = 0; i < groups.size(); ++i)
      if (!appsOnly || !sys[i]) order.push_back(groups[i]);
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return a.*metric > b.*metric; });
    order.resize(std::min(n, order.size()));
    return order;
  }
};

bool gives_icon(const std::string& exe) {
  return exe.find(".app/") != std::string::npos || exe.ends_with(".app") || exe.starts_with('/');
}

double num(const Json& v) { return v.is_null() ? 0 : v.get<double>(); }

PageFigures page_figures(const std::string& text) {
  const Json s = parse_json(text);
  PageFigures f;
  std::map<std::string, size_t> at;
  const Json* busiest = nullptr;
  const Json* gpuTop = nullptr;
  for (const Json& p : s["procs"]) {
    if (!busiest || num(p["cpu"]) > num((*busiest)["cpu"])) busiest = &p;
    if (!gpuTop || num(p["gpu"]) > num((*gpuTop)["gpu"])) gpuTop = &p;
    const int64_t pid = p["pid"].get<int64_t>();
    if (p["uid"] == s["me"]["uid"] &&
        (p["paused"].get<bool>() || p.value("unresp", false) || num(p.value("hang", Json(0))) >= 3))
      f.stuck.push_back(pid);
    if (pid == 0) continue;
    const bool sys = is_system_app(p["app"].get<std::string>());
    const std::string key = sys ? "sys:" + std::to_string(pid) : p["app"].get<std::string>();
    auto [it, added] = at.try_emplace(key, f.groups.size());
    if (added) {
      f.groups.push_back(PageGroup{key, 0, 0, 0, 0, pid, ""});
      f.sys.push_back(sys);
    }
    PageGroup& g = f.groups[it->second];
    g.n += 1;
    g.cpu += num(p["cpu"]);
    g.mem += num(p["mem"]);
    g.gpu += num(p["gpu"]);
    if (g.exe.empty() && gives_icon(p["exe"].get<std::string>())) g.exe = p["exe"].get<std::string>();
  }
  for (const Json& t : s["apps"]) {
    auto it = at.find(t["app"].get<std::string>());
    if (it == at.end() || f.sys[it->second]) continue;
    PageGroup& g = f.groups[it->second];
    g.n = num(t["n"]);
    g.cpu = num(t["cpu"]);
    g.mem = num(t["mem"]);
    g.gpu = num(t["gpu"]);
  }
  if (busiest) f.busiest = (*busiest)["pid"].get<int64_t>();
  if (gpuTop) f.gpuTop = (*gpuTop)["pid"].get<int64_t>();
  return f;
}

// What a page draws from a cut is what it would draw from every process:
// the panel's four apps by memory and by CPU, the overview's eight by each
// metric and the twelve its memory card looks through, the app using most
// memory, the busiest process and the top GPU user, the stuck and paused.
void expect_same_figures(const Snapshot& full, ProcsView view, const std::string& what) {
  const PageFigures want = page_figures(to_ascii_json(full));
  const PageFigures got = page_figures(FeedViews(full).json(view));
  const bool overview = view == ProcsView::Overview;
  const size_t n = overview ? 8 : 4;
  for (double PageGroup::*m : {&PageGroup::mem, &PageGroup::cpu, &PageGroup::gpu}) {
    if (m == &PageGroup::gpu && !overview) continue;
    EXPECT_EQ(got.top(m, n), want.top(m, n)) << what;
  }
  if (overview) {
    EXPECT_EQ(got.top(&PageGroup::mem, 12), want.top(&PageGroup::mem, 12)) << what;
    EXPECT_EQ(got.stuck, want.stuck) << what;
  }
  EXPECT_EQ(got.top(&PageGroup::mem, 1, true), want.top(&PageGroup::mem, 1, true)) << what;
  EXPECT_EQ(got.busiest, want.busiest) << what;
  EXPECT_EQ(got.gpuTop, want.gpuTop) << what;
}

Snapshot with_header(Snapshot s) {
  s.ts = 77;
  s.thermal = 2;
  s.power = PowerSummary{3.5f, 80, true, true};
  s.disk = {1, 2};
  s.net = {3, 4};
  s.cpu.total = 42;
  s.cpu.cores = {10, 20};
  s.cpu.brand = "cpu";
  s.mem.total = 8u << 30;
  s.mem.used = 1u << 30;
  s.gpu.usage = 5;
  s.gpu.model = "gpu";
  s.me.cpu = 1.5f;
  s.me.uid = 1000;
  Suggestion sug;
  sug.id = "s";
  s.suggest = {sug};
  return s;
}

TEST(ViewFeed, EveryViewCarriesTheWholeHeader) {
  Snapshot full = with_header({});
  full.procs = {proc(1, "a", 1, 0), proc(2, "b", 2, 0)};
  Json want = parse_json(to_json(full));
  want.erase("procs");
  want.erase("apps");
  want.erase("view");
  for (ProcsView v : {ProcsView::All, ProcsView::Overview, ProcsView::Panel, ProcsView::None}) {
    Json got = parse_json(to_json(view_snapshot(full, v)));
    EXPECT_EQ(got["view"], std::string(procs_view_name(v)));
    EXPECT_EQ(got["procs"].size(), v == ProcsView::None ? 0u : 2u);
    got.erase("procs");
    got.erase("apps");
    got.erase("view");
    EXPECT_EQ(got, want) << procs_view_name(v);
  }
  EXPECT_TRUE(snapshot_header(full).procs.empty());
}

TEST(ViewFeed, TheOverviewsListsComeOutAsFromEveryProcess) {
  // 300 apps of one to three processes with memory, CPU and GPU in no
  // common order, many equal; a few system processes; the user's paused
  // and stuck processes among the tail.
  Snapshot full;
  full.me.uid = 1000;
  uint32_t pid = 100;
  for (int i = 0; i < 300; ++i) {
    std::string app = i % 37 == 0 ? "系统" : "app" + std::to_string(i);
    for (int k = 0; k <= i % 3; ++k) {
      Proc p = proc(pid++, app, static_cast<uint64_t>((i * 7919) % 401), static_cast<float>((i * 31) % 17) / 4,
                    static_cast<float>((i * 13) % 11 == 0 ? i % 5 : 0));
      p.uid = 1000;
      full.procs.push_back(p);
    }
  }
  full.procs[250].paused = true;
  full.procs[251].hang = 4;
  full.procs[252].unresp = true;
  full.procs[253].paused = true;  // another user's: no card names it
  full.procs[253].uid = 0;
  const Snapshot cut = view_snapshot(full, ProcsView::Overview);
  EXPECT_EQ(cut.view, ProcsView::Overview);
  EXPECT_LT(cut.procs.size(), full.procs.size() / 4);
  expect_same_figures(full, ProcsView::Overview, "300 apps");
  expect_same_figures(full, ProcsView::Panel, "300 apps");
  const std::vector<uint32_t> got = pids(cut);
  for (uint32_t stuck : {full.procs[250].pid, full.procs[251].pid, full.procs[252].pid})
    EXPECT_NE(std::find(got.begin(), got.end(), stuck), got.end()) << stuck;
  EXPECT_EQ(std::find(got.begin(), got.end(), full.procs[253].pid), got.end());
  // In the full list's order, nothing twice.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
}

Proc with_exe(Proc p, std::string exe) {
  p.exe = std::move(exe);
  p.uid = 1000;
  return p;
}

// A desktop: 60 apps of one to eight processes, CPU figures with no exact
// binary form, the first process of some apps without an executable.
std::vector<Proc> desktop(uint32_t& pid) {
  std::vector<Proc> out;
  for (int i = 0; i < 300; ++i) {
    const int app = (i * 7) % 60;
    const std::string name = app % 10 == 0 ? "系统" : "app" + std::to_string(app);
    Proc p = proc(pid++, name, static_cast<uint64_t>(1 + (i * 37) % 90), static_cast<float>(i % 13) * 0.1f,
                  i % 17 == 0 ? 0.3f : 0.0f);
    out.push_back(with_exe(p, i < 60 && i % 2 == 0 ? "" : "/usr/lib/" + name + "/bin"));
  }
  return out;
}

TEST(ViewFeed, WhatThePagesDrawComesOutAsFromEveryProcess) {
  struct Case {
    const char* what;
    Snapshot full;
    size_t maxSent;  // processes in the overview's cut
  };
  std::vector<Case> cases;
  {
    // The 1,000 extra processes of the cost benchmark: one app, the largest.
    Case c{"an app of 1,000 processes", {}, 80};
    uint32_t pid = 100;
    c.full.procs = desktop(pid);
    for (int i = 0; i < 1000; ++i) c.full.procs.push_back(with_exe(proc(pid++, "sleep", 1, 0.0f), "/usr/bin/sleep"));
    cases.push_back(std::move(c));
  }
  {
    // Ten 0.1s add up to less than 1 for a page; read as the floats they
    // are, to more. The single process at 1.0 comes first.
    Case c{"sums of figures with no exact binary form", {}, 20};
    for (uint32_t i = 0; i < 10; ++i) c.full.procs.push_back(with_exe(proc(10 + i, "tenths", 5, 0.1f, 0.1f), "/t"));
    c.full.procs.push_back(with_exe(proc(30, "one", 5, 1.0f, 1.0f), "/o"));
    for (uint32_t i = 0; i < 3; ++i) c.full.procs.push_back(with_exe(proc(40 + i, "sevenths", 1, 0.7f, 0.7f), "/s"));
    c.full.procs.push_back(with_exe(proc(50, "twoone", 1, 2.1f, 2.1f), "/w"));
    for (uint32_t i = 0; i < 8; ++i)
      c.full.procs.push_back(with_exe(proc(60 + i, "x" + std::to_string(i), 1, 0.3f), "/x"));
    cases.push_back(std::move(c));
  }
  {
    // Thirty apps and ten system processes alike in every figure.
    Case c{"equal apps", {}, 40};
    uint32_t pid = 10;
    for (int i = 0; i < 40; ++i) {
      const std::string app = i % 4 == 3 ? "系统" : "same" + std::to_string(i);
      for (int k = 0; k < (i % 4 == 3 ? 1 : 2); ++k)
        c.full.procs.push_back(with_exe(
            proc(pid++, app, i % 4 == 3 ? 20 : 10, i % 4 == 3 ? 1.0f : 0.5f, i % 4 == 3 ? 0.2f : 0.1f), "/same"));
    }
    cases.push_back(std::move(c));
  }
  {
    // The icon comes from the first process with an absolute path or inside
    // an ".app" folder, whichever comes first; the first process still names
    // the app's place and is opened when it is alone.
    Case c{"icons from later processes", {}, 30};
    c.full.procs = {
        with_exe(proc(10, "late", 300, 1), ""),           with_exe(proc(11, "late", 1, 1), "bin/late"),
        with_exe(proc(12, "late", 1, 1), "/opt/late"),    with_exe(proc(13, "late", 1, 1), "/opt/late2"),
        with_exe(proc(20, "bundle", 200, 2), ""),         with_exe(proc(21, "bundle", 1, 2), "B.app/Contents/b"),
        with_exe(proc(22, "bundle", 1, 2), "/usr/bin/b"), with_exe(proc(30, "plain", 100, 3), "")};
    for (uint32_t i = 0; i < 20; ++i) c.full.procs.push_back(with_exe(proc(40 + i, "late", 1, 0), "/opt/late"));
    cases.push_back(std::move(c));
  }
  {
    // The busiest process numbered 0 (in no group); the user's paused and
    // stuck processes among a tail of small apps, another user's not.
    Case c{"process 0, paused and stuck", {}, 80};
    uint32_t pid = 100;
    c.full.procs = desktop(pid);
    c.full.procs.insert(c.full.procs.begin(), with_exe(proc(0, "kernel", 1, 99.0f, 50.0f), ""));
    for (int i = 0; i < 40; ++i) c.full.procs.push_back(with_exe(proc(pid++, "tail" + std::to_string(i), 0, 0), "/t"));
    c.full.procs[c.full.procs.size() - 1].paused = true;
    c.full.procs[c.full.procs.size() - 2].hang = 4;
    c.full.procs[c.full.procs.size() - 3].unresp = true;
    c.full.procs[c.full.procs.size() - 4].hang = 1;  // not yet named by a card, still sent
    c.full.procs[c.full.procs.size() - 5].paused = true;
    c.full.procs[c.full.procs.size() - 5].uid = 0;
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    c.full.me.uid = 1000;
    expect_same_figures(c.full, ProcsView::Overview, c.what);
    expect_same_figures(c.full, ProcsView::Panel, c.what);
    const Snapshot cut = view_snapshot(c.full, ProcsView::Overview);
    EXPECT_LE(cut.procs.size(), c.maxSent) << c.what;
    const std::vector<uint32_t> got = pids(cut);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << c.what;
  }
  // The large app is sent as one process and its totals.
  const Snapshot cut = view_snapshot(cases[0].full, ProcsView::Panel);
  auto sleep = std::find_if(cut.apps.begin(), cut.apps.end(), [](const AppTotal& a) { return a.app == "sleep"; });
  ASSERT_NE(sleep, cut.apps.end());
  EXPECT_EQ(sleep->n, 1000u);
  EXPECT_EQ(sleep->mem, 1000ull << 20);
  EXPECT_EQ(std::count_if(cut.procs.begin(), cut.procs.end(), [](const Proc& p) { return p.app == "sleep"; }), 1);
  EXPECT_LT(FeedViews(cases[0].full).json(ProcsView::Overview).size(), to_ascii_json(cases[0].full).size() / 10);
}

// What a page holds after a message, given what it held: a whole list
// replaces it; changes apply, in pid order, to the list of the sample they
// name, and to no other (null: the page asks for the whole list again).
Json page_after(const Json& held, const std::string& text) {
  Json msg = parse_json(text);
  if (!msg.contains("base")) return msg;
  if (held.is_null() || held["ts"] != msg["base"]) return nullptr;
  const Json& was = held["procs"];
  const Json& changed = msg["procs"];
  const Json& gone = msg["gone"];
  Json procs = Json::array();
  size_t c = 0, g = 0;
  auto pid = [](const Json& p) { return p["pid"].get<uint32_t>(); };
  for (const Json& p : was) {
    while (c < changed.size() && pid(changed[c]) < pid(p)) procs.push_back(changed[c++]);
    if (c < changed.size() && pid(changed[c]) == pid(p)) {
      procs.push_back(changed[c++]);
      continue;
    }
    if (g < gone.size() && gone[g] == pid(p)) {
      ++g;
      continue;
    }
    procs.push_back(p);
  }
  while (c < changed.size()) procs.push_back(changed[c++]);
  EXPECT_EQ(g, gone.size()) << "a gone pid the page did not hold";
  msg.erase("base");
  msg.erase("gone");
  msg["procs"] = std::move(procs);
  return msg;
}

TEST(AllFeed, SendsTheChangesThatRebuildTheWholeList) {
  // A tick's list, or (no list) the window hidden or on another view
  // between two ticks; what the message must be; what the page then holds
  // is the whole list, sample by sample.
  struct Step {
    const char* what;
    std::optional<std::vector<Proc>> procs;
    uint64_t ts;
    bool whole;
    std::vector<uint32_t> changed = {}, gone = {};
  };
  const Proc a = proc(1, "系统", 10, 0), b = proc(2, "app", 20, 1.5f), c = proc(5, "app", 30, 0);
  Proc b2 = b;
  b2.cpu = 1.25f;
  const Proc d = proc(3, "new", 5, 0);
  Proc reused = proc(3, "other", 5, 0);  // pid 3 handed to another program
  reused.start = 99;
  Proc hung = reused;
  hung.hang = 3.5f;
  Proc tagged = a;
  tagged.tags = {"调试端口 9222"};
  Proc nan = a;
  nan.cpu = std::numeric_limits<float>::quiet_NaN();  // written as null, like the last one's
  Proc nan2 = nan;
  nan2.cpu = -std::numeric_limits<float>::quiet_NaN();
  const std::vector<Step> steps = {
      {"first", std::vector{a, b, c}, 1000, true},
      {"nothing changed", std::vector{a, b, c}, 3000, false},
      {"changed, new, gone", std::vector{a, b2, d}, 5000, false, {2, 3}, {5}},
      {"a pid reused by another program", std::vector{a, b2, reused}, 7000, false, {3}},
      {"a field written only when set appears", std::vector{a, b2, hung}, 9000, false, {3}},
      {"and goes again; a tag added", std::vector{tagged, b2, reused}, 11000, false, {1, 3}},
      {"the tag goes, the CPU figure unknown", std::vector{nan, b2, reused}, 13000, false, {1}},
      {"another NaN: the same text", std::vector{nan2, b2, reused}, 15000, false},
      {"hidden or another view", std::nullopt, 0, false},
      {"whole after that", std::vector{a, b, c}, 19000, true},
      {"the same sample's time", std::vector{a, b}, 19000, true},
      {"out of pid order", std::vector{b, a}, 21000, true},
      {"whole after a list out of order", std::vector{a, b}, 23000, true},
      {"everything gone", std::vector<Proc>{}, 25000, false, {}, {1, 2}},
      {"all new", std::vector{d, c}, 27000, false, {3, 5}},
      {"every record changed", std::vector{proc(3, "x", 1, 1), proc(5, "x", 1, 1)}, 29000, false, {3, 5}},
  };
  AllFeed feed;
  Json held;
  uint64_t lastTs = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (!st.procs) {
      feed.reset();
      continue;
    }
    Snapshot full = with_header({});
    full.ts = st.ts;
    full.procs = *st.procs;
    const std::string text = feed.json(std::make_shared<const Snapshot>(full));
    const Json msg = parse_json(text);
    EXPECT_EQ(!msg.contains("base"), st.whole);
    if (st.whole) {
      EXPECT_EQ(text, to_ascii_json(full));
    } else {
      EXPECT_EQ(msg["base"], lastTs);
      std::vector<uint32_t> changed;
      for (const Json& p : msg["procs"]) changed.push_back(p["pid"].get<uint32_t>());
      EXPECT_EQ(changed, st.changed);
      EXPECT_EQ(msg["gone"].get<std::vector<uint32_t>>(), st.gone);
      // Pure ASCII, as the whole list is sent.
      EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    }
    held = page_after(held, text);
    EXPECT_EQ(held, parse_json(to_ascii_json(full)));
    lastTs = st.ts;
  }
  // Changes name the sample they apply to: a page holding another one asks
  // again rather than show a mix.
  Snapshot next = with_header({});
  next.ts = 31000;
  next.procs = {proc(3, "x", 2, 1)};
  Json other = held;
  other["ts"] = 27000;
  EXPECT_TRUE(page_after(other, feed.json(std::make_shared<const Snapshot>(next))).is_null());
}

// A record that differs from the one sent in any one field is sent again;
// one written alike is not.
TEST(AllFeed, ARecordDifferingInAnyFieldIsSent) {
  struct Case {
    const char* what;
    std::function<void(Proc&)> change;
    bool sent;
  };
  const Case cases[] = {
      {"ppid", [](Proc& p) { p.ppid = 7; }, true},
      {"name", [](Proc& p) { p.name = "renamed"; }, true},
      {"cpu", [](Proc& p) { p.cpu = std::nextafter(p.cpu, 100.0f); }, true},
      {"mem", [](Proc& p) { p.mem += 4096; }, true},
      {"footprint", [](Proc& p) { p.footprint = !p.footprint; }, true},
      {"gpu", [](Proc& p) { p.gpu = 0.5f; }, true},
      {"diskR", [](Proc& p) { p.diskR = 1; }, true},
      {"diskW", [](Proc& p) { p.diskW = 1; }, true},
      {"uid", [](Proc& p) { p.uid = 0; }, true},
      {"user", [](Proc& p) { p.user = "root"; }, true},
      {"app", [](Proc& p) { p.app = "other"; }, true},
      {"exe", [](Proc& p) { p.exe = "/usr/bin/other"; }, true},
      {"start", [](Proc& p) { p.start += 1; }, true},
      {"tags", [](Proc& p) { p.tags = {"t"}; }, true},
      {"power", [](Proc& p) { p.power = 1; }, true},
      {"energy", [](Proc& p) { p.energy = 1; }, true},
      {"paused", [](Proc& p) { p.paused = true; }, true},
      {"bg", [](Proc& p) { p.bg = true; }, true},
      {"hang", [](Proc& p) { p.hang = 2; }, true},
      {"unresp", [](Proc& p) { p.unresp = true; }, true},
      {"nothing", [](Proc&) {}, false},
      {"an infinite figure, written as the last one was",
       [](Proc& p) { p.gpu = -std::numeric_limits<float>::infinity(); }, false},
  };
  for (const Case& c : cases) {
    Proc p = proc(4, "app", 20, 1.5f);
    p.gpu = std::numeric_limits<float>::infinity();
    Snapshot first = with_header({});
    first.ts = 1000;
    first.procs = {proc(2, "a", 1, 0), p};
    Snapshot second = first;
    second.ts = 3000;
    c.change(second.procs[1]);
    AllFeed feed;
    feed.json(std::make_shared<const Snapshot>(first));
    const std::string text = feed.json(std::make_shared<const Snapshot>(second));
    const Json msg = parse_json(text);
    ASSERT_TRUE(msg.contains("base")) << c.what;
    EXPECT_EQ(msg["procs"].size(), c.sent ? 1u : 0u) << c.what;
    EXPECT_EQ(page_after(parse_json(to_ascii_json(first)), text), parse_json(to_ascii_json(second))) << c.what;
  }
}

TEST(ViewFeed, OneSamplesViewsShareItsGroupsAndMatchCutsOnTheirOwn) {
  // Cuts taken one after another from the same views, in either order, are
  // those of fresh views; the text is the cut's, and "all" is the sample's.
  Snapshot full = with_header({});
  full.me.uid = 1000;
  uint32_t pid = 10;
  for (int i = 0; i < 60; ++i) {
    Proc p = proc(pid++, i % 11 == 0 ? "系统" : "app" + std::to_string(i % 23), static_cast<uint64_t>((i * 37) % 97),
                  static_cast<float>((i * 13) % 7), static_cast<float>(i % 9 == 0 ? i % 4 : 0));
    p.uid = 1000;
    p.paused = i == 57;
    full.procs.push_back(p);
  }
  const std::vector<ProcsView> order = {ProcsView::Overview, ProcsView::Panel, ProcsView::None,
                                        ProcsView::All,      ProcsView::Panel, ProcsView::Overview};
  FeedViews shared(full);
  for (ProcsView v : order) {
    const std::string fresh = to_ascii_json(FeedViews(full).cut(v));
    EXPECT_EQ(to_ascii_json(shared.cut(v)), fresh) << procs_view_name(v);
    EXPECT_EQ(shared.json(v), fresh) << procs_view_name(v);
  }
  EXPECT_EQ(shared.json(ProcsView::All), to_ascii_json(full));
  EXPECT_LT(shared.cut(ProcsView::Panel).procs.size(), shared.cut(ProcsView::Overview).procs.size());
}

}  // namespace
}  // namespace vm
