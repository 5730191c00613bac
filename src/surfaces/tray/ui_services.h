#pragma once
// What the core and the engine use of the native surfaces: the main window,
// the popover panel, the tray menus, the menu-bar items and the ball.
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/records/result.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "platform/shell.h"

namespace vm {

void show_main_window(App& app);
void on_window_event(App& app, const std::string& label, WindowEvent ev);
void hide_panel_window(App& app);
void open_panel_accel(App& app, bool fromBall, bool quick);
Result<std::vector<MenuItem>> build_tray_menu(App& app);
void refresh_tray_menus(App& app);
void handle_menu_event(App& app, const std::string& id);
void sync_menubar_items(App& app, const std::vector<std::string>& ids);
void apply_ball_settings(App& app, const Settings& s);
BallState current_ball_state(App& app);
bool snap_ball(App& app);

// The tray icon "main" as drawn before the first sample: 44x44, template.
TrayImage default_tray_icon();

}  // namespace vm
