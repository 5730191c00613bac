// Process detail and app breakdown on samples of this machine's size, with
// their real sources: the fresh /proc read and the lsof run of the detail, the
// command lines of the breakdown. Goal: each under 50 ms.
// links: records settings platform state detail breakdown
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inspect/breakdown/breakdown.h"
#include "inspect/detail/proc_view.h"
#include "platform/files.h"

namespace vm {
namespace {

// Up to `n` pids of this machine (so command lines are real reads), topped
// up with pids nobody has.
std::vector<uint32_t> machine_pids(size_t n) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  std::vector<uint32_t> pids;
  for (const std::string& d : list_dir("/proc"))
    if (!d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      auto pid = static_cast<uint32_t>(std::stoul(d));
      if (pid != 1 && pid != self) pids.push_back(pid);
    }
  std::sort(pids.begin(), pids.end());
  if (pids.size() > n) pids.resize(n);
  for (uint32_t p = 4000000; pids.size() < n; ++p) pids.push_back(p);
  return pids;
}

Proc proc(uint32_t pid, uint32_t ppid, const std::string& app) {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = "proc" + std::to_string(pid);
  p.app = app;
  p.exe = "/opt/" + app + "/" + p.name;
  p.mem = 1000 + pid;
  p.cpu = 0.5f;
  return p;
}

void BM_ProcDetail50Of1000(benchmark::State& state) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  auto snap = std::make_shared<Snapshot>();
  std::vector<uint32_t> pids = machine_pids(998);
  snap->procs.push_back(proc(1, 0, "系统"));
  snap->procs.push_back(proc(self, 1, "Bench"));
  // 50 descendants below this process (a tree of fan-out 5), the rest flat.
  for (size_t i = 0; i < pids.size(); ++i) {
    uint32_t parent = i < 50 ? (i < 5 ? self : pids[i / 5 - 1]) : 1;
    snap->procs.push_back(proc(pids[i], parent, i < 50 ? "Bench" : "Other"));
  }
  DetailInput in;
  in.snap = snap;
  in.history.assign(90, {1.0f, 1000});
  in.trend.assign(120, TrendEntry{1, 1.0f, 1});
  const DetailSources src = system_detail_sources();
  size_t children = 0;
  for (auto _ : state) {
    ProcView v = build_proc_view(in, self, src);
    children = v.children.size();
    benchmark::DoNotOptimize(write_proc_view(v));
  }
  state.counters["procs"] = static_cast<double>(snap->procs.size());
  state.counters["children"] = static_cast<double>(children);
}
BENCHMARK(BM_ProcDetail50Of1000)->Unit(benchmark::kMillisecond);

void BM_AppBreakdown100Of1000(benchmark::State& state) {
  std::vector<uint32_t> pids = machine_pids(999);
  std::vector<Proc> procs;
  procs.push_back(proc(1, 0, "系统"));
  for (size_t i = 0; i < pids.size(); ++i) {
    // 100 app processes under 10 roots.
    bool app = i < 100;
    uint32_t parent = app && i % 10 != 0 ? pids[i - i % 10] : 1;
    procs.push_back(proc(pids[i], parent, app ? "Bench" : "Other"));
  }
  const BreakdownSources src = system_breakdown_sources();
  size_t items = 0;
  for (auto _ : state) {
    auto b = build_breakdown(procs, "Bench", src);
    items = 0;
    for (const auto& s : b->sections)
      for (const auto& g : s.groups) items += g.items.size();
    benchmark::DoNotOptimize(write_breakdown(*b));
  }
  state.counters["procs"] = static_cast<double>(procs.size());
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_AppBreakdown100Of1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vm
