#pragma once
// Storing new settings and bringing the program in line with them.
#include "core/records/result.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"

namespace vm {

// Normalises, writes settings.json, stores the value in the state, then the
// Dock setting, the ball, the menu-bar items, the tray menus and an early
// sample. A failed write answers its error and changes nothing.
Result<Settings> apply_settings(App& app, const Settings& value);

// Taskbar entry and application menu when on; an accessory program otherwise.
void apply_dock_visibility(App& app, bool showDock);

}  // namespace vm
