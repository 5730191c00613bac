/*
 * Implements the vm::Shell interface in memory so tests can script its answers and read back what
 * the code under test did. Test threads and the code under test can call in at the same time
 * because the methods take the recursive mutex mu. The private helpers win and tray expect their
 * caller to already hold it. One condition variable serves three waits: the main-thread queue
 * growing, notifications arriving, and answers to held notifications. A test typically sets
 * fields, drives the code, then inspects calls, emitted, popups or notified(), clearing between
 * steps.
 */
#pragma once
// A scriptable vm::Shell shared by every test: windows, monitors, the pointer
// and tray items are plain fields; every call that changes something is
// recorded as a line of text in `calls` ("show main", "tray_create m-cpu",
// ...), every emitted event with its target and payload, every notification
// and popup menu with what it showed.
//
// Work posted to the main thread runs inline by default; a test that checks
// what is posted sets `mainThread = MainThread::Queued` and runs it with
// drain_main(). Waiting notifications are dismissed at once unless
// `holdWaiting` is set, then they block until answer() releases them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace vm::test {

// State of one scripted window: a fresh entry is hidden, has no readable rect, and uses scale 2.0,
// which is also what scale_factor answers for an unknown label.
struct FakeWindow {
  bool visible = false;
  std::optional<Rect> rect;  // none: the outer position/size cannot be read
  double scale = 2.0;
};

// One event as passed to emit_all or emit_to, kept in emission order.
struct Emitted {
  std::string target;  // "*" for all windows
  std::string event;
  std::string payload;
};

// One notification as passed to notify; wait records whether the caller asked to block for a
// response.
struct Notified {
  std::string title;
  std::string body;
  bool wait = false;
};

// Inline runs posted work at once on the posting thread; Queued keeps it in mainQueue_ until
// drain_main.
enum class MainThread { Inline, Queued };

class FakeShell : public Shell {
 public:
  // Recursive because locked methods call rec, which locks again.
  std::recursive_mutex mu;

  // Scripted state.
  std::map<std::string, FakeWindow> windows;
  std::vector<MonitorInfo> mons;
  // Empty makes cursor_position report that the pointer cannot be read.
  std::optional<std::pair<int32_t, int32_t>> cursor;
  bool buttonDown = false;
  std::map<std::string, TraySpec> trays;  // by id, as last set
  std::set<std::string> failCreate;       // tray ids whose creation fails
  std::vector<std::string> args;
  std::string dataDir;
  bool autostart = false;
  std::string autostartError;  // when set, set_autostart fails with it
  MainThread mainThread = MainThread::Inline;
  bool holdWaiting = false;

  // Recorded.
  std::vector<std::string> calls;
  // Appended by emit_all and emit_to; clear() empties it along with calls.
  std::vector<Emitted> emitted;
  // Every item list passed to popup_menu, in call order; clear() leaves it.
  std::vector<std::vector<MenuItem>> popups;
  // One entry per set_activation_policy call, true for regular.
  std::vector<bool> activationPolicies;
  // Last handler given to set_menu_handler; the fake itself never calls it.
  std::function<void(const std::string&)> menuHandler;
  // Stays -1 until exit() runs, then holds the last code passed.
  int exitCode = -1;

  // Adds hidden windows with these labels.
  void add_windows(std::initializer_list<const char*> labels) {
    std::lock_guard l(mu);
    for (const char* w : labels) windows[w] = {};
  }
  // Forgets only calls and emitted; popups, activation policies, notifications, answers and all
  // scripted state stay.
  void clear() {
    std::lock_guard l(mu);
    calls.clear();
    emitted.clear();
  }
  // rfind(p, 0) == 0 tests whether an entry starts with p: with calls "show main", "show tray",
  // "hide main", the prefix "show " counts 2.
  size_t count_prefix(const std::string& p) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (const auto& c : calls) n += c.rfind(p, 0) == 0;
    return n;
  }
  // Exact match against whole entries, so "show" does not match "show main".
  bool called(const std::string& what) {
    std::lock_guard l(mu);
    for (const auto& c : calls)
      if (c == what) return true;
    return false;
  }
  // Payloads of the events sent as "label:event" ("*:event" for all windows).
  std::vector<std::string> events_named(const std::string& key) {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (const auto& e : emitted)
      if (e.target + ":" + e.event == key) out.push_back(e.payload);
    return out;
  }
  // Copied under the lock so the caller can iterate while other threads keep emitting.
  std::vector<Emitted> emitted_copy() {
    std::lock_guard l(mu);
    return emitted;
  }
  void rec(std::string s) {
    std::lock_guard l(mu);
    calls.push_back(std::move(s));
  }

  void emit_all(std::string_view event, std::string payload) override {
    std::lock_guard l(mu);
    emitted.push_back({"*", std::string(event), std::move(payload)});
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    std::lock_guard l(mu);
    emitted.push_back({std::string(label), std::string(event), std::move(payload)});
  }

  // The lock is released before running fn inline, so fn may block or call back into the fake
  // freely; in Queued mode notify_all wakes wait_main_queue.
  void run_on_main(std::function<void()> fn) override {
    {
      std::lock_guard l(mu);
      if (mainThread == MainThread::Queued) {
        mainQueue_.push_back(std::move(fn));
        cv_.notify_all();
        return;
      }
    }
    fn();
  }
  // Runs what was queued for the main thread; answers how many tasks ran.
  size_t drain_main() {
    // Swapping under the lock and running outside it lets tasks post more work; such work lands in
    // the now-empty member queue and waits for the next drain, so it is not counted here.
    std::deque<std::function<void()>> q;
    {
      std::lock_guard l(mu);
      q.swap(mainQueue_);
    }
    for (auto& f : q) f();
    return q.size();
  }
  // Waits up to five seconds for at least n queued tasks; false on timeout. Only Queued mode fills
  // the queue, so Inline mode always times out for n above zero.
  bool wait_main_queue(size_t n) {
    std::unique_lock l(mu);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return mainQueue_.size() >= n; });
  }

  // Does not lock; each caller holds mu. The pointer stays valid until that label's entry is
  // erased from windows.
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
  // An unknown label and a window with no rect both give nullopt.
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
  // The move is recorded, as "move main 10,20", even for an unknown label, which then fails; a
  // known window without a rect succeeds but stores nothing.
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
  // Same pattern as set_position, recorded as "size main 800x600".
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
  void set_activation_policy(bool regular) override {
    std::lock_guard l(mu);
    activationPolicies.push_back(regular);
  }

  std::vector<MonitorInfo> monitors() override {
    std::lock_guard l(mu);
    return mons;
  }
  // Half-open test: a frame at x=0 with w=1920 covers x 0 to 1919, so x=1920 belongs to the next
  // monitor or none; with overlapping frames the first in mons wins.
  std::optional<MonitorInfo> monitor_at(int32_t x, int32_t y) override {
    std::lock_guard l(mu);
    for (const MonitorInfo& m : mons)
      if (x >= m.frame.x && x < m.frame.x + m.frame.w && y >= m.frame.y && y < m.frame.y + m.frame.h) return m;
    return std::nullopt;
  }
  void refresh_pointer(std::string_view label) override { rec("refresh_pointer " + std::string(label)); }
  std::optional<std::pair<int32_t, int32_t>> cursor_position() override {
    std::lock_guard l(mu);
    return cursor;
  }
  bool left_button_down() override {
    std::lock_guard l(mu);
    return buttonDown;
  }
  Status popup_menu(std::string_view label, const std::vector<MenuItem>& items) override {
    std::lock_guard l(mu);
    rec("popup " + std::string(label));
    popups.push_back(items);
    return {};
  }

  // The attempt is recorded before failCreate is checked, so a failed creation still shows in
  // calls; success replaces any earlier spec with the same id.
  Status tray_create(const TraySpec& tray) override {
    std::lock_guard l(mu);
    rec("tray_create " + tray.id);
    if (failCreate.count(tray.id)) return err("cannot create");
    trays[tray.id] = tray;
    return {};
  }
  // Each tray setter records the call, then fails with "no tray" unless tray_create stored that
  // id.
  Status tray_set_image(std::string_view id, const TrayImage& image) override {
    std::lock_guard l(mu);
    rec("tray_set_image " + std::string(id));
    auto* t = tray(id);
    if (!t) return err("no tray");
    t->image = image;
    return {};
  }
  Status tray_set_title(std::string_view id, std::string_view title) override {
    std::lock_guard l(mu);
    rec("tray_set_title " + std::string(id) + " " + std::string(title));
    auto* t = tray(id);
    if (!t) return err("no tray");
    t->title = title;
    return {};
  }
  Status tray_set_tooltip(std::string_view id, std::string_view tip) override {
    std::lock_guard l(mu);
    rec("tray_set_tooltip " + std::string(id));
    auto* t = tray(id);
    if (!t) return err("no tray");
    t->tooltip = tip;
    return {};
  }
  Status tray_set_menu(std::string_view id, const std::vector<MenuItem>& menu) override {
    std::lock_guard l(mu);
    rec("tray_set_menu " + std::string(id));
    auto* t = tray(id);
    if (!t) return err("no tray");
    t->menu = menu;
    return {};
  }
  // Fails when the id is unknown, including a second removal of the same id.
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

  void set_menu_handler(std::function<void(const std::string&)> fn) override {
    std::lock_guard l(mu);
    menuHandler = std::move(fn);
  }
  void set_window_event_handler(std::function<void(const std::string&, WindowEvent)>) override {}

  // index is the notification's position in notified_, the number answer() takes: the first
  // notification is 0. cv_.wait releases mu while blocked, so answer can lock it and store the
  // response.
  NotifyResponse notify(const std::string& title, const std::string& body, bool wait) override {
    std::unique_lock l(mu);
    size_t index = notified_.size();
    notified_.push_back({title, body, wait});
    cv_.notify_all();
    if (!wait) return NotifyResponse::NotWaited;
    if (!holdWaiting) return NotifyResponse::Dismissed;
    cv_.wait(l, [&] { return answers_.count(index) > 0; });
    return answers_[index];
  }
  // Releases the waiting notification with this index (in the order shown).
  void answer(size_t index, NotifyResponse r) {
    std::lock_guard l(mu);
    answers_[index] = r;
    cv_.notify_all();
  }
  // Waits up to five seconds for at least n notifications in total, earlier ones included; false
  // on timeout.
  bool wait_notified(size_t n) {
    std::unique_lock l(mu);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return notified_.size() >= n; });
  }
  std::vector<Notified> notified() {
    std::lock_guard l(mu);
    return notified_;
  }

  Result<bool> autostart_enabled() override {
    std::lock_guard l(mu);
    return autostart;
  }
  // A nonempty autostartError makes it fail and leaves autostart unchanged.
  Status set_autostart(bool enabled) override {
    std::lock_guard l(mu);
    if (!autostartError.empty()) return err(autostartError);
    autostart = enabled;
    return {};
  }
  std::string data_dir() override {
    std::lock_guard l(mu);
    return dataDir;
  }
  std::vector<std::string> launch_args() override {
    std::lock_guard l(mu);
    return args;
  }
  // Only records the code; nothing stops.
  void exit(int code) override {
    std::lock_guard l(mu);
    rec("exit " + std::to_string(code));
    exitCode = code;
  }

 private:
  // Same contract as win: the caller holds mu.
  TraySpec* tray(std::string_view id) {
    auto it = trays.find(std::string(id));
    return it == trays.end() ? nullptr : &it->second;
  }
  // Waits on the recursive mutex; every wait holds it exactly once.
  std::condition_variable_any cv_;
  // Tasks posted in Queued mode, oldest first.
  std::deque<std::function<void()>> mainQueue_;
  std::vector<Notified> notified_;
  // Responses by notification index; entries stay after being read, so answering before notify
  // also releases it at once.
  std::map<size_t, NotifyResponse> answers_;
};

// Builds a monitor whose work area drops topBar pixels from the top: monitor(0, 0, 1440, 900, 2.0,
// 25) gives frame {0,0,1440,900} and work {0,25,1440,875}.
inline MonitorInfo monitor(int32_t x, int32_t y, int32_t w, int32_t h, double scale, int32_t topBar = 0) {
  MonitorInfo m;
  m.frame = {x, y, w, h};
  m.work = {x, y + topBar, w, h - topBar};
  m.scale = scale;
  return m;
}

}  // namespace vm::test
