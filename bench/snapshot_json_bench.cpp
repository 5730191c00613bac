// Writing one sample of a busy machine (1,000 processes) as the "snapshot"
// event's JSON. Goal: under 1 ms; a cut sample (the panel's, the overview's,
// none) and its JSON well under the full one's, also when one app has 1,000
// processes (the text under 100 KB); every process sent as the changes
// since the last tick under the whole list's cost plus a quarter.
// links: records sampler
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "core/records/records.h"
#include "engine/sampler/feed.h"

namespace {

vm::Snapshot busy_snapshot(size_t procs) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> pct(0.0f, 100.0f);
  std::uniform_int_distribution<uint64_t> bytes(1u << 20, 4ull << 30);
  const char* apps[] = {"Firefox", "Visual Studio Code", "系统", "GNOME Shell", "Docker", "Slack", "终端", ""};
  const char* names[] = {"firefox-bin", "code", "systemd", "gnome-shell", "dockerd", "slack", "bash", "kworker/3:1"};

  vm::Snapshot s;
  s.ts = 1765600000123;
  s.thermal = 0;
  s.power = vm::PowerSummary{7.25f, 83, false, true};
  s.disk = {1234567, 76543};
  s.net = {98765, 4321};
  s.cpu.total = 23.456f;
  s.cpu.cores = {12.5f, 33.3f, 7.1f, 50.0f, 0.0f, 99.9f, 18.75f, 3.2f};
  s.cpu.load = {1.23, 0.98, 0.75};
  s.cpu.brand = "AMD Ryzen 7 PRO 7840U w/ Radeon 780M Graphics";
  s.mem = {33421234176, 12345678912, 9876543210, 1234567890, 0, 8765432109, 4321098765, 2147483648, 12345678, 1, 37};
  s.gpu = {12.5f, 10.25f, 536870912, "AMD Radeon 780M"};
  for (size_t i = 0; i < procs; ++i) {
    vm::Proc p;
    p.pid = static_cast<uint32_t>(1000 + i * 7);
    p.ppid = static_cast<uint32_t>(1 + i % 50);
    p.name = names[i % 8];
    p.cpu = pct(rng) / 3;
    p.mem = bytes(rng);
    p.footprint = i % 3 != 0;
    p.gpu = i % 10 == 0 ? pct(rng) / 10 : 0.0f;
    p.diskR = i % 4 == 0 ? bytes(rng) / 1000 : 0;
    p.diskW = i % 5 == 0 ? bytes(rng) / 1000 : 0;
    p.uid = i % 6 == 0 ? 0 : 1000;
    p.user = p.uid == 0 ? "root" : "velmora";
    p.app = apps[i % 8];
    p.exe = std::string("/usr/lib/") + p.name + "/" + p.name;
    p.start = 1765590000 + i * 13;
    if (i % 4 == 0) p.tags = {"渲染进程"};
    if (i % 9 == 0) p.tags.push_back("调试端口 9222");
    p.paused = i % 97 == 0;
    p.bg = i % 101 == 0;
    if (i % 50 == 0) {
      p.hang = 2.5f;
      p.unresp = true;
    }
    s.procs.push_back(std::move(p));
  }
  s.me = {0.8f, 73400320, 1000, 3.25f};
  for (size_t i = 0; i < 10; ++i) {
    vm::Suggestion g;
    g.id = "idleHeavy:" + std::to_string(1000 + i * 7) + ":1765590000";
    g.kind = "idleHeavy";
    g.label = "闲置大户";
    g.pid = static_cast<uint32_t>(1000 + i * 7);
    g.name = names[i % 8];
    g.app = apps[i % 8];
    g.uid = 1000;
    g.title = g.app + " 占了 1.2 GB";
    g.reason = "已经 3 小时没用了";
    g.mem = 1288490188;
    g.cpu = 0.5f;
    g.count = 3;
    g.tree = true;
    g.ignoreKey = g.app;
    g.safe = i % 2 == 0;
    s.suggest.push_back(std::move(g));
  }
  return s;
}

void BM_SnapshotToJson(benchmark::State& state) {
  vm::Snapshot s = busy_snapshot(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = vm::to_json(s);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SnapshotToJson)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same text as the "snapshot" event sends it: every character beyond
// ASCII escaped, so that the page parses it one byte per character.
void BM_SnapshotToAsciiJson(benchmark::State& state) {
  vm::Snapshot s = busy_snapshot(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = vm::to_ascii_json(s);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SnapshotToAsciiJson)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A desktop's processes belong to many apps: here 120, and the system's.
vm::Snapshot desktop_snapshot(size_t procs) {
  vm::Snapshot s = busy_snapshot(procs);
  for (size_t i = 0; i < s.procs.size(); ++i)
    if (!vm::is_system_app(s.procs[i].app)) s.procs[i].app = "app " + std::to_string(i % 120);
  return s;
}

// The cost benchmark's machine: a desktop's processes and 1,000 more of
// one app, the largest by memory.
vm::Snapshot one_large_app_snapshot(size_t procs) {
  vm::Snapshot s = desktop_snapshot(300);
  for (size_t i = 0; i < procs; ++i) {
    vm::Proc p;
    p.pid = static_cast<uint32_t>(900000 + i);
    p.ppid = 1;
    p.name = "sleep";
    p.mem = 64u << 20;
    p.footprint = true;
    p.uid = 1000;
    p.user = "velmora";
    p.app = "sleep";
    p.exe = "/usr/bin/sleep";
    p.start = 1765590000 + i;
    s.procs.push_back(std::move(p));
  }
  return s;
}

// What a window is sent per tick (or in the set_feed reply) for what its
// page draws: the sample cut to it, as text. "all" is written from the
// sample itself, as fast as BM_SnapshotToAsciiJson.
void run_view_json(benchmark::State& state, const vm::Snapshot& s, vm::ProcsView view) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = vm::FeedViews(s).json(view);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.counters["procs_kept"] = static_cast<double>(vm::view_snapshot(s, view).procs.size());
}
void BM_ViewSnapshotToAsciiJson(benchmark::State& state, vm::ProcsView view) {
  run_view_json(state, desktop_snapshot(static_cast<size_t>(state.range(0))), view);
}
BENCHMARK_CAPTURE(BM_ViewSnapshotToAsciiJson, panel, vm::ProcsView::Panel)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ViewSnapshotToAsciiJson, overview, vm::ProcsView::Overview)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);
// The same with the 1,000 extra processes as one app: a kept app is sent as
// its totals, not every process, so the text stays about a desktop's.
void BM_LargeAppViewToAsciiJson(benchmark::State& state, vm::ProcsView view) {
  run_view_json(state, one_large_app_snapshot(static_cast<size_t>(state.range(0))), view);
}
BENCHMARK_CAPTURE(BM_LargeAppViewToAsciiJson, panel, vm::ProcsView::Panel)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LargeAppViewToAsciiJson, overview, vm::ProcsView::Overview)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ViewSnapshotToAsciiJson, none, vm::ProcsView::None)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ViewSnapshotToAsciiJson, all, vm::ProcsView::All)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The main window's every-process view per tick, as the changes since the
// last one: each process compared with the one last sent, only those that
// differ written.
// Here 5 % of the processes change per tick (one that ran, a new one, one
// gone), as on an idle desktop; the text is the header and those records.
// Goal: under the whole list's BM_SnapshotToAsciiJson plus a quarter.
void BM_AllChangesPerTick(benchmark::State& state) {
  auto a = std::make_shared<vm::Snapshot>(desktop_snapshot(static_cast<size_t>(state.range(0))));
  auto b = std::make_shared<vm::Snapshot>(*a);
  for (size_t i = 0; i < b->procs.size(); i += 20) b->procs[i].cpu += 1.5f;
  b->procs.erase(b->procs.begin() + 7);
  b->procs.push_back(b->procs.back());
  b->procs.back().pid += 1;
  vm::AllFeed feed;
  uint64_t ts = a->ts;
  size_t bytes = 0;
  for (auto _ : state) {
    // The feed keeps the other one, the last sent.
    std::shared_ptr<vm::Snapshot>& s = (ts & 1) ? b : a;
    s->ts = ++ts;
    std::string json = feed.json(s);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AllChangesPerTick)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A tick with the overview and the panel both showing: one sample's app
// groups serve both cuts. Goal: under the two cuts taken apart.
void BM_OverviewAndPanelOneTick(benchmark::State& state) {
  vm::Snapshot s = desktop_snapshot(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    vm::FeedViews views(s);
    std::string main = views.json(vm::ProcsView::Overview);
    std::string panel = views.json(vm::ProcsView::Panel);
    benchmark::DoNotOptimize(main);
    benchmark::DoNotOptimize(panel);
  }
}
BENCHMARK(BM_OverviewAndPanelOneTick)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The app groups alone, summed for one cut: what sharing them saves.
void BM_ViewCutOnly(benchmark::State& state) {
  vm::Snapshot s = desktop_snapshot(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    vm::Snapshot cut = vm::FeedViews(s).cut(vm::ProcsView::Panel);
    benchmark::DoNotOptimize(cut);
  }
}
BENCHMARK(BM_ViewCutOnly)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
