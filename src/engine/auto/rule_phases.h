#pragma once
// The sampler hooks of the suggestions, alert rules, auto rules and the alert
// list, ready to hand to run_sampler. All of them run on the
// sampler thread with the state lock held.
#include <string>

#include "engine/sampler/phases.h"

namespace vm {

// Fills build_suggestions, prune_dismissed, run_alert_rules, run_auto_rules
// and push_new_alerts of `phases` (which saves the list to `alertsPath`;
// empty: kept in memory only); leaves the other hooks alone.
void add_rule_phases(SamplerPhases& phases, const std::string& alertsPath);

}  // namespace vm
