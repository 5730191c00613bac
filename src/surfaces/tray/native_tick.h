#pragma once
// What the sampler runs after each sample, once the state lock is released:
//
//   bool recent = recent_alert_flag(raised, snap.ts, <alerts read under the lock>);
//   update_native_surfaces(app, snap, settingsCopy, recent);
//
// It redraws the tray gauge "main" (only on change), updates the menu-bar
// items and the ball status (sending "ball" to the ball window while it is
// visible), in this order, before the sampler emits "alerts" and "snapshot".
// It takes no lock of AppState and never waits for the main thread while
// holding one of its own.
#include "core/records/records.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "surfaces/tray/tray_gauge.h"

namespace vm {

void update_native_surfaces(App& app, const Snapshot& sample, const Settings& settings, bool recentAlert);

// The three steps one by one (update_native_surfaces runs them in order).
void update_tray_icon(App& app, const Snapshot& sample, const Settings& settings, bool recentAlert);
void update_menubar_items(App& app, const Snapshot& sample);
void update_ball_state(App& app, const Snapshot& sample, bool recentAlert, const std::vector<Rule>& rules);

}  // namespace vm
