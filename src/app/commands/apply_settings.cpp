/*
 * Makes a settings value current: it is normalised and saved first, then stored in the shared
 * state and pushed out to the Dock, ball, menu bar and tray, and the sampler is woken.
 */
#include "app/commands/apply_settings.h"

#include "platform/shell.h"
#include "surfaces/tray/ui_services.h"

namespace vm {

Result<Settings> apply_settings(App& app, const Settings& value) {
  Settings s = normalize_settings(value);
  Status w = save_settings_file(app.settingsPath, s);
  // The file is written before anything else changes, so a failed save leaves both the state and
  // the surfaces as they were.
  if (!w) return err(w.error());
  {
    auto st = app.state.lock();
    st->settings = clone_settings(s);
  }
  apply_dock_visibility(app, s.showDock);
  apply_ball_settings(app, s);
  sync_menubar_items(app, s.menubar);
  refresh_tray_menus(app);
  app.state.wake_sampler();
  return s;
}

void apply_dock_visibility(App& app, bool showDock) { app.shell.set_activation_policy(showDock); }

}  // namespace vm
