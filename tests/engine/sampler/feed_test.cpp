#include "engine/sampler/feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

TEST(PanelFeed, KeepsEveryProcessOfTheAppsThePanelCanShow) {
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
  // not app5..app7, the tail or the small system process.
  EXPECT_EQ(pids(s), (std::vector<uint32_t>{100, 101, 102, 103, 104, 108, 109, 111, 112}));
  EXPECT_EQ(s.ts, 77u);
  EXPECT_EQ(s.mem.total, full.mem.total);
  EXPECT_EQ(s.cpu.total, 42.0f);
  ASSERT_EQ(s.suggest.size(), 1u);
  EXPECT_EQ(s.suggest[0].id, "s");

  // A short list is sent whole.
  Snapshot small;
  small.procs = {proc(1, "a", 1, 0), proc(2, "系统", 2, 0), proc(3, "a", 3, 0)};
  EXPECT_EQ(pids(panel_snapshot(small)), (std::vector<uint32_t>{1, 2, 3}));
}

// The pages' top list: app groups (a system process alone), the n largest by
// the metric, equal ones in list order.
std::vector<std::string> top_groups(const std::vector<Proc>& procs, float Proc::*metric, size_t n) {
  std::vector<std::string> order;
  std::map<std::string, double> sum;
  for (const Proc& p : procs) {
    std::string key = is_system_app(p.app) ? "sys:" + std::to_string(p.pid) : p.app;
    if (!sum.count(key)) order.push_back(key);
    sum[key] += p.*metric;
  }
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return sum[a] > sum[b]; });
  order.resize(std::min(n, order.size()));
  return order;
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
  want.erase("view");
  for (ProcsView v : {ProcsView::All, ProcsView::Overview, ProcsView::Panel, ProcsView::None}) {
    Json got = parse_json(to_json(view_snapshot(full, v)));
    EXPECT_EQ(got["view"], std::string(procs_view_name(v)));
    EXPECT_EQ(got["procs"].size(), v == ProcsView::None ? 0u : 2u);
    got.erase("procs");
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
  for (float Proc::*m : {&Proc::cpu, &Proc::gpu}) EXPECT_EQ(top_groups(cut.procs, m, 8), top_groups(full.procs, m, 8));
  // Memory is an integer: compare through a float copy of it.
  auto byMem = [](std::vector<Proc> ps) {
    for (Proc& p : ps) p.cpu = static_cast<float>(p.mem);
    return ps;
  };
  EXPECT_EQ(top_groups(byMem(cut.procs), &Proc::cpu, 12), top_groups(byMem(full.procs), &Proc::cpu, 12));
  const std::vector<uint32_t> got = pids(cut);
  for (uint32_t stuck : {full.procs[250].pid, full.procs[251].pid, full.procs[252].pid})
    EXPECT_NE(std::find(got.begin(), got.end(), stuck), got.end()) << stuck;
  EXPECT_EQ(std::find(got.begin(), got.end(), full.procs[253].pid), got.end());
  // In the full list's order, nothing twice.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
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
