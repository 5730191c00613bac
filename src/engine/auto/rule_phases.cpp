/*
 * Wires the rule engines into the sampler: each lambda forwards the fields of the locked StateData
 * and the tick's TickInfo to build_suggestions, prune_dismissed, run_alert_rules, run_auto_rules
 * or push_tick_alerts, and returns their result unchanged.
 */
#include "engine/auto/rule_phases.h"

#include "engine/alerts/alerts.h"
#include "engine/auto/auto_rules.h"
#include "engine/suggest/suggest.h"

namespace vm {

void add_rule_phases(SamplerPhases& phases, const std::string& alertsPath) {
  phases.build_suggestions = [](StateData& s, const Snapshot& snap, const TickInfo& info) {
    // A tick without service pids gets this static empty set, so SuggestInput always has a set to
    // refer to that outlives the call.
    static const std::unordered_set<uint32_t> kNone;
    SuggestInput in{snap.procs,  s.settings,  s.longTerm, s.dismissed, info.servicePids ? *info.servicePids : kNone,
                    info.ownPid, info.ownUid, info.ts};
    return build_suggestions(in);
  };
  phases.prune_dismissed = [](StateData& s, const Snapshot& snap) { prune_dismissed(s.dismissed, snap.procs); };
  phases.run_alert_rules = [](StateData& s, const Snapshot& snap, const Settings& settings, const TickInfo& info) {
    return run_alert_rules(snap, settings, info.ts, s.longTerm, s.alertTrackers);
  };
  phases.run_auto_rules = [](StateData& s, const Snapshot& snap, const Settings& settings, const TickInfo& info) {
    return run_auto_rules(snap, settings, info.ts, info.ownPid, info.ownUid, s.slowed, s.autoTrackers);
  };
  // The path is captured by value, so the hook stays valid after the caller's string is gone.
  phases.push_new_alerts = [alertsPath](StateData& s, const std::vector<AlertEvent>& events) {
    push_tick_alerts(s, events, alertsPath);
  };
}

}  // namespace vm
