#pragma once
// The replay commands: the stored minutes in a time range and the minutes
// that carry stall marks. Each copies under the state lock and writes the
// reply after releasing it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/longterm/history_store.h"
#include "core/state/app_state.h"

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

// `replay_range` {from, to}.
inline std::string replay_range(AppState& state, uint64_t from, uint64_t to) {
  std::vector<Minute> copy;
  {
    auto g = state.lock();
    copy = minutes_between(g->longTerm, from, to);
  }
  return write_replay_range(copy);
}

// `replay_marks` {}.
inline std::string replay_marks(AppState& state) {
  std::vector<MarkedMinute> copy;
  {
    auto g = state.lock();
    copy = marked_minutes(g->longTerm);
  }
  return write_replay_marks(copy);
}

}  // namespace vm
