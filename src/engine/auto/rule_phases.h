#pragma once
// The sampler hooks of the suggestions, alert rules, auto rules and the alert
// list, ready to install with set_sampler_phases. All of them run on the
// sampler thread with the state lock held.
#include "engine/sampler/phases.h"

namespace vm {

// Fills build_suggestions, prune_dismissed, run_alert_rules, run_auto_rules
// and push_new_alerts of `phases`; leaves the other hooks alone.
void add_rule_phases(SamplerPhases& phases);

}  // namespace vm
