#include "surfaces/tray/native_tick.h"

#include "surfaces/ball/ball.h"
#include "surfaces/menubar/menubar.h"

namespace vm {

void update_tray_icon(App& app, const Snapshot& sample, const Settings& settings, bool recentAlert) {
  update_tray_gauge(app.states->get<TrayLookCell>(), app.shell, sample, settings, recentAlert);
}

void update_menubar_items(App& app, const Snapshot& sample) {
  update_menubar(app.states->get<MenubarCell>(), app.shell, sample);
}

void update_ball_state(App& app, const Snapshot& sample, bool recentAlert, const std::vector<Rule>& rules) {
  update_ball(app.states->get<BallWorld>(), app.shell, sample, recentAlert, rules);
}

NativeCells native_cells(const App& app) {
  return {app.states->get<TrayLookCell>(), app.states->get<MenubarCell>(), app.states->get<BallWorld>()};
}

void update_native_surfaces(App& app, const NativeCells& cells, const Snapshot& sample, const Settings& settings,
                            bool recentAlert) {
  update_tray_gauge(cells.tray, app.shell, sample, settings, recentAlert);
  update_menubar(cells.menubar, app.shell, sample);
  update_ball(cells.ball, app.shell, sample, recentAlert, settings.rules);
}

}  // namespace vm
