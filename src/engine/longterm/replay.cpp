/*
 * Picks stored minutes out of the history store for replay, by an inclusive time range or by
 * carrying stall marks, and writes each pick as a JSON reply text. Both pickers walk store.minutes
 * in its stored order and copy what they keep.
 */
#include "engine/longterm/replay.h"

namespace vm {

std::vector<Minute> minutes_between(const HistoryStore& store, uint64_t from, uint64_t to) {
  std::vector<Minute> out;
  if (from > to) return out;
  for (const Minute& m : store.minutes) {
    if (m.ts >= from && m.ts <= to) out.push_back(m);
  }
  return out;
}

std::vector<MarkedMinute> marked_minutes(const HistoryStore& store) {
  std::vector<MarkedMinute> out;
  for (const Minute& m : store.minutes) {
    if (!m.marks.empty()) out.push_back(MarkedMinute{m.ts, m.marks});
  }
  return out;
}

std::string write_replay_range(const std::vector<Minute>& minutes) { return to_json(minutes); }

// Each marked minute becomes an object holding its ts and a marks array of strings.
std::string write_replay_marks(const std::vector<MarkedMinute>& marks) {
  JsonOut o;
  o.begin_array();
  for (const MarkedMinute& m : marks) {
    o.begin_object().field("ts", m.ts).key("marks").begin_array();
    for (const std::string& t : m.marks) o.value(t);
    o.end_array().end_object();
  }
  o.end_array();
  return o.take();
}

}  // namespace vm
