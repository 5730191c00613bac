/*
 * Serves the tray and ball menus and routes their item ids to actions. Menus are rebuilt from
 * shared state on every call: the pause entry comes from pausedUntil and the ball entry from
 * settings.ball. Handlers that change either value therefore end with refresh_tray_menus. The ball
 * calls forward to the BallWorld kept in the App's states, and apply_ball_settings gives
 * apply_ball a way to start the ball watcher thread.
 */
#include "surfaces/tray/ui_services.h"

#include <cstdlib>

#include "core/state/tracker.h"
#include "platform/system.h"
#include "surfaces/ball/ball.h"
#include "surfaces/menubar/menubar.h"
#include "surfaces/ring_icon/ring_icon.h"
#include "surfaces/tray/menus.h"
#include "surfaces/tray/panel.h"

namespace vm {

namespace {

bool alerts_paused(App& app) {
  uint64_t until;
  {
    StateGuard g = app.state.lock();
    until = g->pausedUntil;
  }
  // The clock is read after the lock is released. A pausedUntil of 0 never counts as paused.
  return now_ms() < until;
}

void set_ball_setting(App& app, bool on) {
  Settings copy;
  {
    StateGuard g = app.state.lock();
    g->settings.ball = on;
    // The copy is taken under the lock, so the file write, the event and the ball update below run
    // without holding it.
    copy = clone_settings(g->settings);
  }
  save_settings_file(app.settingsPath, copy);  // a failed write keeps the change in memory
  app.shell.emit_all("settings", write_settings_json(copy));
  apply_ball_settings(app, copy);
  // Comes last, so the menu build reads the new settings.ball and offers the opposite show or hide
  // item.
  refresh_tray_menus(app);
}

}  // namespace

std::vector<MenuItem> tray_menu_items(bool paused, bool ballOn) {
  std::vector<MenuItem> m;
  m.push_back({"accel", "一键加速…"});
  m.push_back({"open", "打开主窗口"});
  m.push_back(paused ? MenuItem{"resume", "恢复预警"} : MenuItem{"pause", "暂停预警 1 小时"});
  m.push_back(ballOn ? MenuItem{"ball-hide", "隐藏悬浮球"} : MenuItem{"ball-show", "显示悬浮球"});
  m.push_back(MenuItem::separator());
  m.push_back({"quit", "退出"});
  return m;
}

// Index 6 holds pause or resume, and ball-hide is always the last item whatever the setting.
std::vector<MenuItem> ball_menu_items(bool paused) {
  std::vector<MenuItem> m;
  m.push_back({"ball-accel", "清理加速"});
  m.push_back({"ball-pick", "挑着清理…"});
  m.push_back(MenuItem::separator());
  m.push_back({"ball-detail", "看详情"});
  m.push_back({"open", "打开主窗口"});
  m.push_back(MenuItem::separator());
  m.push_back(paused ? MenuItem{"resume", "恢复预警"} : MenuItem{"pause", "暂停预警 1 小时"});
  m.push_back({"ball-hide", "隐藏悬浮球"});
  return m;
}

Result<std::vector<MenuItem>> build_tray_menu(App& app) {
  const bool paused = alerts_paused(app);
  bool ballOn;
  {
    StateGuard g = app.state.lock();
    ballOn = g->settings.ball;
  }
  return tray_menu_items(paused, ballOn);
}

Result<std::vector<MenuItem>> build_ball_menu(App& app) { return ball_menu_items(alerts_paused(app)); }

void refresh_tray_menus(App& app) {
  Shell& shell = app.shell;
  std::vector<std::string> ids{"main"};
  // Every menu-bar item gets the same menu as "main". Ids whose icon does not exist are skipped,
  // and a failed build leaves that icon's menu as it was.
  for (std::string& id : menubar_tray_ids(app.states->get<MenubarCell>())) ids.push_back(std::move(id));
  for (const std::string& id : ids) {
    if (!shell.tray_exists(id)) continue;
    Result<std::vector<MenuItem>> menu = build_tray_menu(app);
    if (menu.ok()) shell.tray_set_menu(id, menu.value());
  }
}

// Ids that match no branch are ignored.
void handle_menu_event(App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    app.shell.exit(0);
  } else if (id == "accel") {
    open_panel_accel(app, false, false);
  } else if (id == "ball-pick") {
    open_panel_accel(app, true, false);
  } else if (id == "ball-accel") {
    open_panel_accel(app, true, true);
  } else if (id == "ball-detail") {
    show_panel_at(app, BallAnchor{});
  } else if (id == "pause" || id == "resume") {
    {
      StateGuard g = app.state.lock();
      // A pause lasts 3,600,000 ms, one hour from now. Resume stores 0, which alerts_paused treats
      // as not paused.
      g->pausedUntil = id == "pause" ? now_ms() + 3600000 : 0;
    }
    refresh_tray_menus(app);
  } else if (id == "ball-show" || id == "ball-hide") {
    set_ball_setting(app, id == "ball-show");
  }
}

void sync_menubar_items(App& app, const std::vector<std::string>& ids) {
  // The builder makes the tray menu, so the menu-bar items show what "main" shows.
  sync_menubar(app.states->get<MenubarCell>(), app.shell, ids, [&app] { return build_tray_menu(app); });
}

void apply_ball_settings(App& app, const Settings& s) {
  BallWorld& w = app.states->get<BallWorld>();
  Shell* shell = &app.shell;
  apply_ball(w, app.shell, s, ball_json_path(app.settingsPath), [states = app.states, &w, shell] {
    // The thread reaches the BallWorld by reference and the shell by pointer, so both must outlive
    // it. A thread that cannot be started ends the process.
    if (!start_named_thread("", states, [&w, shell] { ball_watch(w, *shell); })) std::abort();
  });
}

BallState current_ball_state(App& app) { return current_ball_state(app.states->get<BallWorld>()); }

bool snap_ball(App& app) {
  return snap_ball(app.states->get<BallWorld>(), app.shell, ball_json_path(app.settingsPath));
}

// Level 0 is the glyph that update_tray_gauge draws for a normal load in plain mode.
TrayImage default_tray_icon() { return render_glyph(0); }

}  // namespace vm
