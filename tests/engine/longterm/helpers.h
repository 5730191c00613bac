#pragma once
// Small builders for ticks and a time-zone guard shared by the history tests.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/longterm/history_store.h"
#include "support/local_time.h"
#include "support/temp_dir.h"

namespace vm::testing_history {

using vm::testing::local_ms;
using vm::testing::TzGuard;

inline Proc proc(uint32_t pid, std::string name, std::string app, float cpu, uint64_t mem, uint64_t start = 1000) {
  Proc p;
  p.pid = pid;
  p.name = std::move(name);
  p.app = std::move(app);
  p.cpu = cpu;
  p.mem = mem;
  p.start = start;
  return p;
}

struct TickIn {
  uint64_t ts = 0;
  float cpu = 10;
  float mem = 50;
  uint64_t swap = 0;
  uint32_t pressure = 1;
  std::vector<Proc> procs;
};

inline std::optional<Point> tick(HistoryStore& s, const TickIn& in) {
  Snapshot snap;
  snap.ts = in.ts;
  snap.mem.pressure = in.pressure;
  snap.procs = in.procs;
  Point p;
  p.ts = in.ts;
  p.cpu = in.cpu;
  p.mem = in.mem;
  p.gpu = 1;
  p.compressed = 7;
  p.swap = in.swap;
  return roll_minute(s, snap, p);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A path of its own in the test program's private folder, not there yet.
inline std::string fresh_dir(const std::string& name) { return vm::test::fresh_path(name); }

}  // namespace vm::testing_history
