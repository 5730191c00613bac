// The get_state reply on the cost benchmark's machine (a desktop's 300
// processes and 1,000 more of one app) after a day's run: 300 recent points,
// 1,440 minute points, 100 alerts. The main window's reply carries every
// process; the panel's, asked with its view, only what the panel draws.
// Goal: the panel's reply the same size at 1,000 and 3,000 extra processes
// (its snapshot a few KB), and at 1,000 under half the whole one's text and
// time; what is left is the day's points and alerts every window loads.
// links: commands
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/commands/core_commands.h"
#include "app/commands/test_env.h"
#include "core/records/records.h"
#include "core/state/app_state.h"

namespace {

vm::Proc make_proc(uint32_t pid, std::string name, std::string app, uint64_t mem, float cpu) {
  vm::Proc p;
  p.pid = pid;
  p.ppid = 1;
  p.exe = "/usr/lib/" + name + "/" + name;
  p.name = std::move(name);
  p.app = std::move(app);
  p.mem = mem;
  p.cpu = cpu;
  p.footprint = true;
  p.uid = 1000;
  p.user = "velmora";
  p.start = 1765590000 + pid;
  return p;
}

void fill_state(vm::AppState& state, size_t extra) {
  auto s = std::make_shared<vm::Snapshot>();
  s->ts = 1765600000123;
  s->cpu.total = 23.5f;
  s->cpu.cores = {12.5f, 33.3f, 7.1f, 50.0f, 0.0f, 99.9f, 18.75f, 3.2f};
  s->cpu.brand = "AMD Ryzen 7 PRO 7840U w/ Radeon 780M Graphics";
  s->mem = {33421234176, 12345678912, 9876543210, 1234567890, 0, 8765432109, 4321098765, 2147483648, 12345678, 1, 37};
  for (uint32_t i = 0; i < 300; ++i) {
    bool sys = i % 3 == 0;
    s->procs.push_back(make_proc(1000 + i, sys ? "kworker" : "helper", sys ? "系统" : "app " + std::to_string(i % 120),
                                 (i + 1) * (4u << 20), static_cast<float>(i % 17)));
  }
  for (uint32_t i = 0; i < extra; ++i) s->procs.push_back(make_proc(900000 + i, "sleep", "sleep", 64u << 20, 0));
  for (size_t i = 0; i < 10; ++i) {
    vm::Suggestion g;
    g.id = "idleHeavy:" + std::to_string(1000 + i) + ":1765590000";
    g.kind = "idleHeavy";
    g.label = "闲置大户";
    g.pid = static_cast<uint32_t>(1000 + i);
    g.title = "app 占了 1.2 GB";
    g.reason = "已经 3 小时没用了";
    g.mem = 1288490188;
    s->suggest.push_back(std::move(g));
  }
  auto st = state.lock();
  st->latest = std::move(s);
  for (uint64_t i = 0; i < 300; ++i)
    vm::push_history(*st, vm::Point{1765599400000 + i * 2000, 23.5f, 41.2f, 3, 1u << 30, 0});
  for (uint64_t i = 0; i < 1440; ++i)
    st->longTerm.points.push_back(vm::Point{1765513600000 + i * 60000, 23.5f, 41.2f, 3, 1u << 30, 0});
  for (uint64_t i = 0; i < 100; ++i) {
    vm::AlertEvent a;
    a.ts = 1765600000000 - i * 60000;
    a.ruleId = "procCpu";
    a.title = "sleep 占了太多 CPU";
    a.body = "已经 5 分钟超过 100%";
    a.pid = 900000;
    a.app = "sleep";
    a.value = 123.4;
    vm::push_alert_front(*st, a);
  }
}

void BM_GetState(benchmark::State& state, vm::ProcsView view) {
  vm::test::Env env;
  fill_state(env.state, static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = vm::cmd_get_state(env.app, view);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_GetState, whole, vm::ProcsView::All)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetState, panel, vm::ProcsView::Panel)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
