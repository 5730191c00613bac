#pragma once
// The long-term store held in AppState: 24 hours of per-minute history, the
// per-process minute trends and the weekly statistics. The engine's
// longterm module fills it; it is changed only under the state lock.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "core/records/records.h"
#include "core/state/weekly_data.h"

namespace vm {

struct TrendEntry {
  uint64_t ts = 0;
  float cpu = 0;
  uint64_t mem = 0;
};

struct ProcTrend {
  uint64_t start = 0;
  std::deque<TrendEntry> entries;  // oldest first, at most 120
};

struct MinuteProc {
  uint64_t start = 0;
  float cpuSum = 0;
  uint32_t ticks = 0;
  uint64_t mem = 0;
};

struct MinuteName {
  std::string name;
  std::string app;
};

struct MinuteAcc {
  uint64_t minute = 0;
  uint32_t ticks = 0;
  double cpuSum = 0, memSum = 0, gpuSum = 0;
  uint64_t compressed = 0, swap = 0;
  uint32_t pressureMax = 0;
  std::map<uint32_t, MinuteProc> procs;
  std::map<uint32_t, MinuteName> names;
};

struct HistoryStore {
  std::deque<Point> points;    // oldest first, at most 1440
  std::deque<Minute> minutes;  // oldest first, at most 1440
  FileData weekly;
  std::optional<std::string> pointsPath;
  std::optional<std::string> minutesPath;
  std::map<uint32_t, ProcTrend> trends;
  uint32_t filesCounter = 0;
  MinuteAcc current;
};

constexpr size_t kRingMax = 1440;
constexpr size_t kTrendMax = 120;

}  // namespace vm
