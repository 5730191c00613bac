#pragma once
// The GTK 3 + WebKitGTK implementation of Shell. Everything GTK happens on
// the main thread; calls from other threads are posted there and return at
// once. Queries (visibility, window rectangles, scale factors, monitors) are
// answered from copies kept up to date from GTK signals, and the pointer is
// read through a connection to the X server of our own, so no query ever
// waits for the main loop.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "shell/app_config.h"
#include "shell/bridge.h"
#include "shell/shell_app.h"

namespace vm {

struct ShellOptions {
  AppConfig config;
  std::vector<std::string> args;  // launch arguments, program name excluded
  bool automation = false;        // WebDriver may drive the pages (tests only)
  std::string dataDir;            // per-application data folder
  std::string runtimeDir;         // per-user runtime folder of the application
  std::string program;            // absolute path of this program
  std::string webEglVendor;       // the web process's EGL vendor file, or empty (software_gl.h)
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions opts);
  ~GtkShell() override;

  // Main thread: creates the web context and the configured windows, hidden.
  Status create_windows();
  // Main thread: the program's handlers (from ShellHost::run).
  void set_hooks(const ShellHooks& hooks);
  const Bridge& bridge() const { return *bridge_; }

  void emit_all(std::string_view event, std::string payload) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload) override;
  void run_on_main(std::function<void()> fn) override;

  bool window_exists(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void unminimize(std::string_view label) override;
  bool is_visible(std::string_view label) override;
  std::optional<Rect> outer_rect(std::string_view label) override;
  double scale_factor(std::string_view label) override;
  Status set_position(std::string_view label, int32_t x, int32_t y) override;
  Status set_size(std::string_view label, int32_t w, int32_t h) override;
  void set_keep_on_all_workspaces(std::string_view label, bool on) override;
  void bring_app_forward() override;
  void set_activation_policy(bool regular) override;

  std::vector<MonitorInfo> monitors() override;
  std::optional<MonitorInfo> monitor_at(int32_t x, int32_t y) override;
  std::optional<std::pair<int32_t, int32_t>> cursor_position() override;
  bool left_button_down() override;
  std::optional<MonitorInfo> primary_monitor() override;
  void center(std::string_view label) override;
  void refresh_pointer(std::string_view label) override;

  Status popup_menu(std::string_view label, const std::vector<MenuItem>& items) override;

  Status tray_create(const TraySpec& tray) override;
  Status tray_set_image(std::string_view id, const TrayImage& image) override;
  Status tray_set_title(std::string_view id, std::string_view title) override;
  Status tray_set_menu(std::string_view id, const std::vector<MenuItem>& menu) override;
  Status tray_set_tooltip(std::string_view id, std::string_view tooltip) override;
  Status tray_remove(std::string_view id) override;
  bool tray_exists(std::string_view id) override;

  void set_menu_handler(std::function<void(const std::string& id)> fn) override;
  void set_window_event_handler(std::function<void(const std::string& label, WindowEvent ev)> fn) override;

  NotifyResponse notify(const std::string& title, const std::string& body, bool wait) override;

  Result<bool> autostart_enabled() override;
  std::string icon_theme_name() override;
  Status set_autostart(bool enabled) override;

  std::string data_dir() override { return opts_.dataDir; }
  std::vector<std::string> launch_args() override { return opts_.args; }
  void exit(int code) override;

  // Internal, main thread (GTK callbacks).
  struct Win;
  struct Tray;
  void on_focus(Win& w, bool in);
  void on_pointer(Win& w, bool in);
  void on_configure(Win& w);
  bool on_close_request(Win& w);
  void reveal(Win& w);             // the window on the screen, now
  void reveal_if_waiting(Win& w);  // ... if a show is waiting for its page
  void windows_changed();          // a window was shown or hidden
  void start_warming(Win& w);
  void finish_warming(Win& w);
  void end_warming_in(Win& w, bool ready);
  void release_memory();
  void on_message(Win& w, const std::string& json, void* reply, void* context);
  void on_automation_started(void* session);
  void menu_chosen(const std::string& id);
  void refresh_monitors();

 private:
  struct Cache {
    bool visible = false;
    bool focused = false;
    Rect rect;
    double scale = 1.0;
  };

  Win* win(std::string_view label);
  void seed_cache(const WindowConfig& c, int scale);
  void watch_monitors();
  void watch_icon_theme();
  bool shell_command(const std::string& name, InvokeMessage& msg);
  void write_tray_image(Tray& t, const TrayImage& image);
  void apply_tray_menu(Tray& t, const std::vector<MenuItem>& menu);
  void drop_tray_menu(Tray& t);
  void set_cached_rect(const std::string& label, const Rect& r);

  ShellOptions opts_;
  std::unique_ptr<Bridge> bridge_;
  std::map<std::string, std::unique_ptr<Win>, std::less<>> wins_;  // fixed after create_windows
  void* context_ = nullptr;                                        // WebKitWebContext
  unsigned releaseTimer_ = 0;  // main thread: frees memory once nothing is on the screen

  std::mutex cacheMu_;
  std::map<std::string, Cache, std::less<>> cache_;
  std::vector<MonitorInfo> monitors_;
  int primary_ = -1;  // index into monitors_; -1: none configured

  std::mutex handlerMu_;
  std::function<void(const std::string&)> menuHandler_;
  std::function<void(const std::string&, WindowEvent)> windowHandler_;
  std::function<bool(InvokeMessage&)> onInvoke_;

  std::mutex themeMu_;
  std::string iconTheme_;  // GtkSettings' gtk-icon-theme-name, kept by the main thread

  std::mutex trayMu_;
  std::set<std::string, std::less<>> trayIds_;                       // as requested, any thread
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;  // main thread
};

}  // namespace vm
