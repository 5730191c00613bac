#pragma once
// Replay: the stored minutes in a time range and the minutes that carry
// stall marks, and their reply texts.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/longterm/history_store.h"

namespace vm {

struct MarkedMinute {
  uint64_t ts = 0;
  std::vector<std::string> marks;
};

// Every stored Minute with from <= ts <= to, oldest first (none when from > to).
std::vector<Minute> minutes_between(const HistoryStore& store, uint64_t from, uint64_t to);
// Every stored Minute with marks, oldest first.
std::vector<MarkedMinute> marked_minutes(const HistoryStore& store);

std::string write_replay_range(const std::vector<Minute>& minutes);
std::string write_replay_marks(const std::vector<MarkedMinute>& marks);

}  // namespace vm
