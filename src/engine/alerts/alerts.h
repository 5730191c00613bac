#pragma once
// The twelve alert rules, their trackers and texts, the alert list update and
// alerts.json.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "engine/longterm/history_store.h"
#include "engine/suggest/numtext.h"

namespace vm {

// Evaluates the enabled rules of `settings` against `snap` at `now` (the
// sample's ts); returns the raised alerts in raising order.
// `hangData`: whether the platform measures apps that stop responding; where
// it does not, the appHang rule stays configurable but never fires.
#ifdef __APPLE__
constexpr bool kHangData = true;
#else
constexpr bool kHangData = false;
#endif
std::vector<AlertEvent> run_alert_rules(const Snapshot& snap, const Settings& settings, uint64_t now,
                                        const HistoryStore& longTerm, Trackers& trackers, bool hangData = kHangData);

// The rule kinds the evaluator has a check for, in name order.
std::vector<std::string> alert_check_kinds();

// Puts the tick's events (rule events, then auto events) at the front of
// `alerts` (last raised first), keeps 500 and saves the list to `path` when
// any were raised. Returns how many events have ruleId "auto", for the weekly
// count.
size_t push_new_alerts(std::deque<AlertEvent>& alerts, const std::vector<AlertEvent>& events, const std::string& path);
// The tick's whole update under the state lock: push_new_alerts on
// `st.alerts`, then the auto events counted into today's weekly statistics.
void push_tick_alerts(StateData& st, const std::vector<AlertEvent>& events, const std::string& path);

// Writes the list to `path`, alerts.json, through write_file_soon: under
// the state lock the text is made now and written once the lock is
// released. An empty path keeps the list in memory only; errors are ignored.
void save_alerts(const std::string& path, const std::deque<AlertEvent>& alerts);

}  // namespace vm
