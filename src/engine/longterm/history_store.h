#pragma once
// 24 hours of per-minute history, the per-process minute trends and the
// weekly statistics: the `longTerm` field of StateData. Changed only under
// the state lock.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "core/records/records.h"
#include "core/state/history_types.h"
#include "core/state/proc_lookup.h"
#include "core/state/weekly_data.h"
#include "platform/system.h"

namespace vm {

// Folds one tick into the open minute; when the tick starts a new minute,
// closes the previous one first (rings, marks, top list, weekly day, trends,
// history files). Answers the closed minute's Point. Sampler, state lock held.
std::optional<Point> roll_minute(HistoryStore& store, const Snapshot& snap, const Point& point);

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
