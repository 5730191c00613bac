#pragma once
// The later phases of a sampler tick, owned by other modules, reached
// through hooks so the sampler does not depend on them. An empty hook is
// skipped. The program builds the real ones at start-up and hands them to
// run_sampler with the thread "sampler".
//
// Order within one tick (the state lock is held for the hooks marked
// "locked"; the others run after it is released and may take it briefly
// themselves):
//   locked   roll_minute        the minute roll-up and history files
//   locked   build_suggestions  fills the sample's suggestion list
//   locked   prune_dismissed
//            (short history, per-process history, settings copy)
//   locked   run_alert_rules    → new alerts
//   locked   run_auto_rules     → more new alerts (process actions included)
//   locked   push_new_alerts    rule events then auto events; alerts.json
//            (latest stored, lock released)
//   unlocked weekly_decision    only when a minute closed and weeklyNotify is on
//   unlocked update_surfaces    tray gauge, menu-bar items, ball, in that order
//            ("alerts" emitted)
//   unlocked post_notification  once per new alert, when notify is on and
//                               alerts are not paused
//            ("snapshot" emitted while the main window or the panel shows)
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/records/records.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"

namespace vm {

// Facts of the tick that several phases need.
struct TickInfo {
  uint64_t ts = 0;  // the sample time, ms since the epoch
  uint32_t ownPid = 0;
  uint32_t ownUid = 0;
  const std::unordered_set<uint32_t>* servicePids = nullptr;  // started by the service manager; never null in a tick
};

struct SamplerPhases {
  // Folds the sample into the open minute; the closed minute's Point when
  // this tick closed one (the sampler then emits "minute" with it).
  std::function<std::optional<Point>(StateData&, const Snapshot&, const Point&)> roll_minute;
  // The sample's suggestions (read the settings from StateData).
  std::function<std::vector<Suggestion>(StateData&, const Snapshot&, const TickInfo&)> build_suggestions;
  std::function<void(StateData&, const Snapshot&)> prune_dismissed;
  // `settings` is the tick's copy.
  std::function<std::vector<AlertEvent>(StateData&, const Snapshot&, const Settings&, const TickInfo&)> run_alert_rules;
  std::function<std::vector<AlertEvent>(StateData&, const Snapshot&, const Settings&, const TickInfo&)> run_auto_rules;
  // Stores the tick's alerts (in raising order). Empty: each is put at the
  // front of `alerts` (newest first, 500 kept) without saving.
  std::function<void(StateData&, const std::vector<AlertEvent>&)> push_new_alerts;
  // Takes the state lock itself for its short span; sends its notice after.
  std::function<void(App&, uint64_t ts)> weekly_decision;
  std::function<void(App&, const Snapshot&, const Settings&, bool recentAlert)> update_surfaces;
  std::function<void(App&, const AlertEvent&)> post_notification;
};

}  // namespace vm
