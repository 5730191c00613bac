#pragma once
// What the desktop shell gives the rest of the program. The GTK/WebKit
// implementation lives in src/shell; tests use a fake. Nothing above this
// interface sees GTK.
//
// Threads: every method may be called from any thread unless it says
// "main thread". Implementations marshal to the main thread themselves and
// never make the caller wait for the main thread (so a caller holding a lock
// cannot deadlock), except the queries, which block briefly for the answer
// and must therefore not be called while holding the state lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/result.h"

namespace vm {

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;  // physical pixels
};

struct MonitorInfo {
  Rect frame;  // physical pixels
  Rect work;   // physical pixels: the work area (without panels/docks)
  double scale = 1.0;
};

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  static MenuItem separator() { return {}; }
};

struct TrayImage {
  std::vector<uint8_t> rgba;  // width * height * 4, straight alpha
  uint32_t width = 0;
  uint32_t height = 0;
  bool templ = false;  // template image: the shape is in the alpha channel only
};

struct TraySpec {
  std::string id;  // "main" or "m-<metric>"
  TrayImage image;
  std::string title;
  std::string tooltip;
  std::vector<MenuItem> menu;
};

enum class NotifyResponse { Clicked, Dismissed, NotWaited, Failed };

// PointerEntered/PointerLeft: the pointer came over the window or left it.
enum class WindowEvent { FocusLost, FocusGained, CloseRequested, Moved, Resized, PointerEntered, PointerLeft };

class Shell {
 public:
  virtual ~Shell() = default;

  // Events to pages: payload is JSON text.
  virtual void emit_all(std::string_view event, std::string payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload) = 0;

  // Runs fn on the main thread later; never waits.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // Windows by label ("main", "panel", "ball").
  virtual bool window_exists(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) = 0;
  virtual std::optional<Rect> outer_rect(std::string_view label) = 0;  // physical pixels
  virtual double scale_factor(std::string_view label) = 0;             // 2.0 when unknown
  virtual Status set_position(std::string_view label, int32_t x, int32_t y) = 0;
  virtual Status set_size(std::string_view label, int32_t w, int32_t h) = 0;  // physical pixels
  virtual void set_keep_on_all_workspaces(std::string_view label, bool on) = 0;
  virtual void bring_app_forward() = 0;
  // Regular (taskbar entry) or accessory application.
  virtual void set_activation_policy(bool regular) = 0;

  // Screens and pointer.
  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual std::optional<MonitorInfo> monitor_at(int32_t x, int32_t y) = 0;  // none outside every monitor
  virtual std::optional<std::pair<int32_t, int32_t>> cursor_position() = 0;
  virtual bool left_button_down() = 0;
  // The primary monitor; by default the first of monitors(). (Added for the
  // ball's default place; monitor_at is given physical pixels.)
  virtual std::optional<MonitorInfo> primary_monitor() {
    std::vector<MonitorInfo> all = monitors();
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  // Centres the window on its screen (the popover's fallback place when no
  // tray icon rectangle is known). Added; does nothing by default.
  virtual void center(std::string_view label) { (void)label; }
  // Makes the window's page look again at what is under the pointer, so that
  // a tooltip shown there follows the page's new text or goes away with the
  // element it belonged to. Does nothing while the pointer is not over the
  // window.
  virtual void refresh_pointer(std::string_view label) { (void)label; }

  // Menus popped up at the pointer over a window; choosing an item calls the
  // menu handler with its id.
  virtual Status popup_menu(std::string_view label, const std::vector<MenuItem>& items) = 0;

  // Tray items (Ayatana AppIndicator on Linux).
  virtual Status tray_create(const TraySpec& tray) = 0;
  virtual Status tray_set_image(std::string_view id, const TrayImage& image) = 0;
  virtual Status tray_set_title(std::string_view id, std::string_view title) = 0;
  virtual Status tray_set_menu(std::string_view id, const std::vector<MenuItem>& menu) = 0;
  virtual Status tray_remove(std::string_view id) = 0;
  // Tooltip of a tray item (the gauge's "CPU …% · 内存 …% · 显卡 …%"). Added;
  // by default not supported.
  virtual Status tray_set_tooltip(std::string_view id, std::string_view tooltip) {
    (void)id;
    (void)tooltip;
    return err("tooltip not supported");
  }
  virtual bool tray_exists(std::string_view id) = 0;

  // Handlers the core installs (menu item chosen, window events).
  virtual void set_menu_handler(std::function<void(const std::string& id)> fn) = 0;
  virtual void set_window_event_handler(std::function<void(const std::string& label, WindowEvent ev)> fn) = 0;

  // System notification; blocks the calling (notification) thread when wait.
  virtual NotifyResponse notify(const std::string& title, const std::string& body, bool wait) = 0;

  // Login item (XDG autostart with "--hidden").
  virtual Result<bool> autostart_enabled() = 0;
  virtual Status set_autostart(bool enabled) = 0;

  // The desktop's icon theme by name; empty when unknown. Any thread.
  virtual std::string icon_theme_name() { return {}; }

  // The per-application data folder; empty when it cannot be resolved.
  virtual std::string data_dir() = 0;
  virtual std::vector<std::string> launch_args() = 0;

  // Ends the process with the exit code.
  virtual void exit(int code) = 0;
};

}  // namespace vm
