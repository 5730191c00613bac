#pragma once
// Auto rules: act on (or notify about) a named app or process tree that has
// used too much CPU or memory for a while, or run too long.
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "engine/control/proc_control.h"

namespace vm {

// Runs every enabled rule against the sample; process actions go through
// apply_proc_action. `trackers.lastFired` holds the last action per key.
std::vector<AlertEvent> run_auto_rules(const Snapshot& snap, const Settings& settings, uint64_t now, uint32_t ownPid,
                                       uint32_t ownUid, SlowedSet& slowed, Trackers& trackers, ProcBackend& backend);
// Same with the real backend.
std::vector<AlertEvent> run_auto_rules(const Snapshot& snap, const Settings& settings, uint64_t now, uint32_t ownPid,
                                       uint32_t ownUid, SlowedSet& slowed, Trackers& trackers);

std::string action_label(const std::string& action);
std::string condition_text(const AutoRule& r);

}  // namespace vm
