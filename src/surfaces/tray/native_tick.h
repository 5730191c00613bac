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

struct BallWorld;
struct MenubarCell;

// The surfaces' cells in the App's states, looked up once at set-up rather
// than on every tick.
struct NativeCells {
  TrayLookCell& tray;
  MenubarCell& menubar;
  BallWorld& ball;
};
NativeCells native_cells(const App& app);

void update_native_surfaces(App& app, const NativeCells& cells, const Snapshot& sample, const Settings& settings,
                            bool recentAlert);
inline void update_native_surfaces(App& app, const Snapshot& sample, const Settings& settings, bool recentAlert) {
  update_native_surfaces(app, native_cells(app), sample, settings, recentAlert);
}

// The three steps, in the order update_native_surfaces runs them.
void update_tray_icon(App& app, TrayLookCell& cell, const Snapshot& sample, const Settings& settings, bool recentAlert);
void update_menubar_items(App& app, MenubarCell& cell, const Snapshot& sample);
void update_ball_state(App& app, BallWorld& ball, const Snapshot& sample, bool recentAlert,
                       const std::vector<Rule>& rules);

}  // namespace vm
