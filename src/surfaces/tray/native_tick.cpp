/*
 * Runs the per-sample updates of the tray gauge, the menu-bar items and the ball, in that order,
 * each against its own cell in the App's states. native_cells looks the three cells up once, so a
 * caller can pass them in instead of fetching them on every tick. The single-step functions only
 * forward to each surface's update with app.shell.
 */
#include "surfaces/tray/native_tick.h"

#include "surfaces/ball/ball.h"
#include "surfaces/menubar/menubar.h"

namespace vm {

void update_tray_icon(App& app, TrayLookCell& cell, const Snapshot& sample, const Settings& settings,
                      bool recentAlert) {
  update_tray_gauge(cell, app.shell, sample, settings, recentAlert);
}

void update_menubar_items(App& app, MenubarCell& cell, const Snapshot& sample) {
  update_menubar(cell, app.shell, sample);
}

void update_ball_state(App& app, BallWorld& ball, const Snapshot& sample, bool recentAlert,
                       const std::vector<Rule>& rules) {
  update_ball(ball, app.shell, sample, recentAlert, rules);
}

NativeCells native_cells(const App& app) {
  return {app.states->get<TrayLookCell>(), app.states->get<MenubarCell>(), app.states->get<BallWorld>()};
}

void update_native_surfaces(App& app, const NativeCells& cells, const Snapshot& sample, const Settings& settings,
                            bool recentAlert) {
  update_tray_icon(app, cells.tray, sample, settings, recentAlert);
  update_menubar_items(app, cells.menubar, sample);
  // Of the settings, only the alert rules go to the ball.
  update_ball_state(app, cells.ball, sample, recentAlert, settings.rules);
}

}  // namespace vm
