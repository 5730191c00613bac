#pragma once
// A scriptable vm::Shell for the native-surface tests: windows, monitors,
// the pointer and tray items are plain fields; every call that changes
// something is recorded as a line of text in `calls`.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace vm::test {

struct FakeWindow {
  bool visible = false;
  std::optional<Rect> rect;  // none: the outer position/size cannot be read
  double scale = 2.0;
};

struct FakeTray {
  TrayImage image;
  std::string title;
  std::string tooltip;
  std::vector<MenuItem> menu;
};

class FakeShell : public Shell {
 public:
  std::recursive_mutex mu;
  std::map<std::string, FakeWindow> windows;
  std::vector<MonitorInfo> mons;
  std::optional<std::pair<int32_t, int32_t>> cursor;
  bool buttonDown = false;
  std::map<std::string, FakeTray> trays;
  std::set<std::string> failCreate;  // tray ids whose creation fails
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> events;  // "label:event", payload
  int exitCode = -1;

  void clear() {
    std::lock_guard l(mu);
    calls.clear();
    events.clear();
  }
  size_t count_prefix(const std::string& p) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (const auto& c : calls) n += c.rfind(p, 0) == 0;
    return n;
  }
  std::vector<std::string> events_named(const std::string& key) {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (const auto& [k, v] : events)
      if (k == key) out.push_back(v);
    return out;
  }
  void rec(std::string s) {
    std::lock_guard l(mu);
    calls.push_back(std::move(s));
  }

  void emit_all(std::string_view event, std::string payload) override {
    std::lock_guard l(mu);
    events.emplace_back("*:" + std::string(event), std::move(payload));
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    std::lock_guard l(mu);
    events.emplace_back(std::string(label) + ":" + std::string(event), std::move(payload));
  }
  void run_on_main(std::function<void()> fn) override { fn(); }

  FakeWindow* win(std::string_view label) {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : &it->second;
  }
  bool window_exists(std::string_view label) override {
    std::lock_guard l(mu);
    return win(label) != nullptr;
  }
  void show(std::string_view label) override {
    std::lock_guard l(mu);
    rec("show " + std::string(label));
    if (auto* w = win(label)) w->visible = true;
  }
  void hide(std::string_view label) override {
    std::lock_guard l(mu);
    rec("hide " + std::string(label));
    if (auto* w = win(label)) w->visible = false;
  }
  void focus(std::string_view label) override { rec("focus " + std::string(label)); }
  void unminimize(std::string_view label) override { rec("unminimize " + std::string(label)); }
  void center(std::string_view label) override { rec("center " + std::string(label)); }
  bool is_visible(std::string_view label) override {
    std::lock_guard l(mu);
    auto* w = win(label);
    return w && w->visible;
  }
  std::optional<Rect> outer_rect(std::string_view label) override {
    std::lock_guard l(mu);
    auto* w = win(label);
    if (!w) return std::nullopt;
    return w->rect;
  }
  double scale_factor(std::string_view label) override {
    std::lock_guard l(mu);
    auto* w = win(label);
    return w ? w->scale : 2.0;
  }
  Status set_position(std::string_view label, int32_t x, int32_t y) override {
    std::lock_guard l(mu);
    rec("move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
    auto* w = win(label);
    if (!w) return err("no window");
    if (w->rect) {
      w->rect->x = x;
      w->rect->y = y;
    }
    return {};
  }
  Status set_size(std::string_view label, int32_t wd, int32_t ht) override {
    std::lock_guard l(mu);
    rec("size " + std::string(label) + " " + std::to_string(wd) + "x" + std::to_string(ht));
    auto* w = win(label);
    if (!w) return err("no window");
    if (w->rect) {
      w->rect->w = wd;
      w->rect->h = ht;
    }
    return {};
  }
  void set_keep_on_all_workspaces(std::string_view, bool) override {}
  void bring_app_forward() override { rec("forward"); }
  void set_activation_policy(bool) override {}

  std::vector<MonitorInfo> monitors() override {
    std::lock_guard l(mu);
    return mons;
  }
  std::optional<MonitorInfo> monitor_at(int32_t x, int32_t y) override {
    std::lock_guard l(mu);
    for (const MonitorInfo& m : mons)
      if (x >= m.frame.x && x < m.frame.x + m.frame.w && y >= m.frame.y && y < m.frame.y + m.frame.h) return m;
    return std::nullopt;
  }
  std::optional<std::pair<int32_t, int32_t>> cursor_position() override {
    std::lock_guard l(mu);
    return cursor;
  }
  bool left_button_down() override {
    std::lock_guard l(mu);
    return buttonDown;
  }
  Status popup_menu(std::string_view label, const std::vector<MenuItem>&) override {
    rec("popup " + std::string(label));
    return {};
  }

  Status tray_create(const TraySpec& tray) override {
    std::lock_guard l(mu);
    rec("tray_create " + tray.id);
    if (failCreate.count(tray.id)) return err("cannot create");
    trays[tray.id] = FakeTray{tray.image, tray.title, tray.tooltip, tray.menu};
    return {};
  }
  Status tray_set_image(std::string_view id, const TrayImage& image) override {
    std::lock_guard l(mu);
    rec("tray_set_image " + std::string(id));
    auto it = trays.find(std::string(id));
    if (it == trays.end()) return err("no tray");
    it->second.image = image;
    return {};
  }
  Status tray_set_title(std::string_view id, std::string_view title) override {
    std::lock_guard l(mu);
    rec("tray_set_title " + std::string(id) + " " + std::string(title));
    auto it = trays.find(std::string(id));
    if (it == trays.end()) return err("no tray");
    it->second.title = title;
    return {};
  }
  Status tray_set_tooltip(std::string_view id, std::string_view tip) override {
    std::lock_guard l(mu);
    rec("tray_set_tooltip " + std::string(id));
    auto it = trays.find(std::string(id));
    if (it == trays.end()) return err("no tray");
    it->second.tooltip = tip;
    return {};
  }
  Status tray_set_menu(std::string_view id, const std::vector<MenuItem>& menu) override {
    std::lock_guard l(mu);
    rec("tray_set_menu " + std::string(id));
    auto it = trays.find(std::string(id));
    if (it == trays.end()) return err("no tray");
    it->second.menu = menu;
    return {};
  }
  Status tray_remove(std::string_view id) override {
    std::lock_guard l(mu);
    rec("tray_remove " + std::string(id));
    if (!trays.erase(std::string(id))) return err("no tray");
    return {};
  }
  bool tray_exists(std::string_view id) override {
    std::lock_guard l(mu);
    return trays.count(std::string(id)) > 0;
  }

  void set_menu_handler(std::function<void(const std::string&)>) override {}
  void set_window_event_handler(std::function<void(const std::string&, WindowEvent)>) override {}
  NotifyResponse notify(const std::string&, const std::string&, bool) override { return NotifyResponse::Failed; }
  Result<bool> autostart_enabled() override { return false; }
  Status set_autostart(bool) override { return {}; }
  std::string data_dir() override { return ""; }
  std::vector<std::string> launch_args() override { return {}; }
  void exit(int code) override {
    std::lock_guard l(mu);
    exitCode = code;
  }
};

inline MonitorInfo monitor(int32_t x, int32_t y, int32_t w, int32_t h, double scale, int32_t topBar = 0) {
  MonitorInfo m;
  m.frame = {x, y, w, h};
  m.work = {x, y + topBar, w, h - topBar};
  m.scale = scale;
  return m;
}

}  // namespace vm::test
