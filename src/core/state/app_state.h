#pragma once
// AppState: the one shared state of the program. The state lock guards
// StateData; the wake lock guards the sender of the sampler's wake channel.
// No thread ever holds both. An exception escaping a locked section
// ("poisoned lock") ends the program.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/records/records.h"
#include "core/settings/settings.h"
#include "core/state/history_types.h"
#include "core/state/proc_history.h"
#include "core/state/services.h"
#include "core/state/subsystem_states.h"
#include "core/state/wake.h"
#include "core/util/files.h"

namespace vm {

class Shell;

struct Trackers {
  std::map<std::string, uint64_t> firstSeen;
  std::map<std::string, uint64_t> lastFired;
};

struct StateData {
  Settings settings = default_settings();
  std::shared_ptr<const Snapshot> latest;
  std::deque<Point> history;                    // at most 300
  std::map<uint32_t, ProcHistory> procHistory;  // at most 90 per pid
  std::deque<AlertEvent> alerts;                // newest first, at most 500
  Trackers alertTrackers;
  HistoryStore longTerm;
  std::set<std::string> dismissed;
  std::set<std::pair<uint32_t, uint64_t>> slowed;  // (pid, start time)
  Trackers autoTrackers;
  uint64_t pausedUntil = 0;
};

constexpr size_t kHistoryMax = 300;
constexpr size_t kProcHistoryMax = 90;
constexpr size_t kAlertsMax = 500;

void push_history(StateData& s, const Point& p);
void push_proc_history(StateData& s, uint32_t pid, float cpu, uint64_t mem);
void push_alert_front(StateData& s, AlertEvent a);

class AppState;

// Holds the state lock; aborts the program if an exception leaves the
// locked section. Data files saved while it is held (weekly.json,
// alerts.json) have their text made under the lock and are written once it
// is released, so no thread waits on the disk for the state.
class StateGuard {
 public:
  explicit StateGuard(AppState& st);
  ~StateGuard();
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  StateData* operator->() { return data_; }
  StateData& operator*() { return *data_; }

 private:
  HeldWrites writes_;
  std::unique_lock<std::mutex> lock_;
  StateData* data_;
  int uncaught_;
};

class AppState {
 public:
  explicit AppState(WakeSender wake) : wake_(std::move(wake)) {}
  StateGuard lock() { return StateGuard(*this); }
  // Asks the sampler for an immediate sample; a gone sampler is ignored.
  void wake_sampler();

 private:
  friend class StateGuard;
  std::mutex stateMu_;
  StateData data_;
  std::mutex wakeMu_;
  WakeSender wake_;
};

// The application handle: what commands, menus and threads reach the rest
// of the program through.
struct App {
  Shell& shell;
  AppState& state;
  std::string dataDir;       // the per-application data folder ("." when unknown)
  std::string settingsPath;  // dataDir/settings.json; other data files are siblings
  Services services = default_services();
  // Copies of the App share these.
  std::shared_ptr<SubsystemStates> states = std::make_shared<SubsystemStates>();
};

}  // namespace vm
