/*
 * Every surface call here returns at once without doing anything: menus are empty, the ball state
 * is default-built and snap_ball gives false. The tray icon is a 44 by 44 template image whose
 * RGBA bytes are all zero.
 */
#include "tray/ui_services.h"

namespace vm {

void show_main_window(App&) {}
void on_window_event(App&, const std::string&, WindowEvent) {}
void hide_panel_window(App&) {}
void open_panel_accel(App&, bool, bool) {}
Result<std::vector<MenuItem>> build_tray_menu(App&) { return std::vector<MenuItem>{}; }
void refresh_tray_menus(App&) {}
void handle_menu_event(App&, const std::string&) {}
void sync_menubar_items(App&, const std::vector<std::string>&) {}
void apply_ball_settings(App&, const Settings&) {}
BallState current_ball_state() { return {}; }
bool snap_ball(App&) { return false; }
TrayImage default_tray_icon() {
  TrayImage img;
  img.width = 44;
  img.height = 44;
  img.rgba.assign(44 * 44 * 4, 0);
  img.templ = true;
  return img;
}

}  // namespace vm
