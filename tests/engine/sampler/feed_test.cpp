#include "engine/sampler/feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace vm
