#pragma once
// 24 hours of per-minute history, the per-process minute trends and the
// weekly statistics: the `longTerm` field of AppState. Changed only under
// the state lock.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "platform/system.h"
#include "records/records.h"
#include "weekly/weekly.h"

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

// Folds one tick into the open minute; when the tick starts a new minute,
// closes the previous one first (rings, marks, top list, weekly day, trends,
// history files). Answers the closed minute's Point. Sampler, state lock held.
std::optional<Point> roll_minute(HistoryStore& store, const Snapshot& snap, const Point& point);

// The trend of pid when it belongs to the process started at `start`.
const ProcTrend* find_proc_trend(const HistoryStore& store, uint32_t pid, uint64_t start);

// The "minute" event payload: the closed minute's Point as JSON.
std::string minute_event_payload(const Point& p);

// Builds the store from history-24h.json at `pointsPath` and its siblings
// history-top.json and weekly.json, dropping records older than 24 hours
// before nowMs. Without a path: the empty store, which never writes.
HistoryStore load_history(const std::optional<std::string>& pointsPath, uint64_t nowMs);
inline HistoryStore load_history(const std::optional<std::string>& pointsPath) {
  return load_history(pointsPath, now_ms());
}

// The sibling of `path` with file name `name`.
std::string sibling_path(const std::string& path, const std::string& name);

}  // namespace vm
