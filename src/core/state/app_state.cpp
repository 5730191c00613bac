/*
 * Bounded pushes into the shared state, and the guard that holds its lock.
 */
#include "core/state/app_state.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace vm {

void push_history(StateData& s, const Point& p) {
  s.history.push_back(p);
  while (s.history.size() > kHistoryMax) s.history.pop_front();
}

void push_proc_history(StateData& s, uint32_t pid, float cpu, uint64_t mem) {
  s.procHistory[pid].push({cpu, mem}, kProcHistoryMax);
}

void push_alert_front(StateData& s, AlertEvent a) {
  s.alerts.push_front(std::move(a));
  while (s.alerts.size() > kAlertsMax) s.alerts.pop_back();
}

// Counts the exceptions already in flight, so only one that starts inside the locked section trips
// the abort.
StateGuard::StateGuard(AppState& st) : lock_(st.stateMu_), data_(&st.data_), uncaught_(std::uncaught_exceptions()) {}

StateGuard::~StateGuard() {
  if (std::uncaught_exceptions() > uncaught_) {
    std::fputs("velmora: state lock poisoned\n", stderr);
    std::abort();
  }
  // Unlocking before flushing keeps the held file writes off the state lock.
  lock_.unlock();
  writes_.flush();
}

void AppState::wake_sampler() {
  std::lock_guard l(wakeMu_);
  wake_.send();
}

}  // namespace vm
