/*
 * Each history command copies its slice of the long-term store inside a scoped lock block. It
 * writes the JSON reply only after the guard has gone, so serialising runs without the state lock
 * held.
 */
#include "app/commands/history_commands.h"

#include <vector>

#include "engine/longterm/replay.h"
#include "engine/weekly/report.h"
#include "platform/system.h"

namespace vm {

std::string replay_range(AppState& state, uint64_t from, uint64_t to) {
  std::vector<Minute> copy;
  {
    auto g = state.lock();
    // from and to are passed on unchecked, so minutes_between decides what an inverted or empty
    // range yields.
    copy = minutes_between(g->longTerm, from, to);
  }
  return write_replay_range(copy);
}

std::string replay_marks(AppState& state) {
  std::vector<MarkedMinute> copy;
  {
    auto g = state.lock();
    copy = marked_minutes(g->longTerm);
  }
  return write_replay_marks(copy);
}

std::string weekly_report(AppState& state, uint32_t back) {
  WeeklyReport r;
  {
    auto g = state.lock();
    r = build_weekly_report(g->longTerm.weekly.days, now_ms(), back);
  }
  return write_weekly_report(r);
}

}  // namespace vm
