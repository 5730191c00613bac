/*
 * Stands in for the platform Shell in command tests: window, tray, menu and autostart calls are
 * recorded into public fields that tests read, most queries return fixed answers, and work for the
 * main thread queues until the test drains it. One mutex and one condition variable guard the
 * emitted events, the calls made through call(), the main queue and the notifications. That lets
 * other threads record while a test waits, up to five seconds, for the queue or notification count
 * to grow. A waiting notification returns Dismissed, or with holdWaiting set blocks its caller
 * until answer() supplies a response for its index.
 */
#pragma once
// A Shell that records what the core asks of it. Notifications that wait for
// a response block until the test answers them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace vm::test {

struct Emitted {
  std::string target;  // "*" for all windows
  std::string event;
  std::string payload;
};

struct Notified {
  std::string title;
  std::string body;
  bool wait = false;
};

class FakeShell : public Shell {
 public:
  // Recorded calls.
  std::vector<Emitted> emitted;
  std::vector<std::string> calls;  // "show:main", "hide:panel", "tray:main", ...
  std::vector<TraySpec> trays;
  std::vector<std::vector<MenuItem>> popups;
  std::vector<bool> activationPolicies;
  std::function<void(const std::string&)> menuHandler;
  std::vector<std::string> args;
  // Labels that window_exists reports as present.
  std::set<std::string> windows{"main", "panel", "ball"};
  bool autostart = false;
  std::string autostartError;  // when set, set_autostart fails with it
  // When this holds an error, tray_create returns it and records nothing; a default Status is the
  // success value returned throughout, so by default each tray is recorded.
  Status trayResult;

  void emit_all(std::string_view event, std::string payload) override {
    std::lock_guard l(mu_);
    emitted.push_back({"*", std::string(event), std::move(payload)});
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    std::lock_guard l(mu_);
    emitted.push_back({std::string(label), std::string(event), std::move(payload)});
  }
  // Copy taken under the lock, so a test can read it while asynchronous commands may still emit.
  std::vector<Emitted> emitted_copy() {
    std::lock_guard l(mu_);
    return emitted;
  }

  // Queues instead of running, so main-thread work happens only when the test calls drain_main;
  // the notify wakes wait_main_queue.
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard l(mu_);
    mainQueue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs what other threads queued for the main thread.
  size_t drain_main() {
    // The queue is swapped out under the lock and run unlocked, so a queued task can post more
    // main-thread work or call back into the shell without deadlock; work posted during the run
    // waits for the next drain.
    std::deque<std::function<void()>> q;
    {
      std::lock_guard l(mu_);
      q.swap(mainQueue_);
    }
    for (auto& f : q) f();
    return q.size();
  }
  // True once at least n tasks are queued, false after five seconds.
  bool wait_main_queue(size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return mainQueue_.size() >= n; });
  }

  bool window_exists(std::string_view label) override { return windows.count(std::string(label)) > 0; }
  void show(std::string_view label) override { call("show:", label); }
  void hide(std::string_view label) override { call("hide:", label); }
  void focus(std::string_view label) override { call("focus:", label); }
  void unminimize(std::string_view label) override { call("unminimize:", label); }
  // Geometry and input queries answer as if nothing were visible or known: no rect, no monitor, no
  // cursor, and the button is up.
  bool is_visible(std::string_view) override { return false; }
  std::optional<Rect> outer_rect(std::string_view) override { return std::nullopt; }
  double scale_factor(std::string_view) override { return 2.0; }
  Status set_position(std::string_view, int32_t, int32_t) override { return {}; }
  Status set_size(std::string_view, int32_t, int32_t) override { return {}; }
  void set_keep_on_all_workspaces(std::string_view, bool) override {}
  void bring_app_forward() override { call("forward:", ""); }
  void set_activation_policy(bool regular) override { activationPolicies.push_back(regular); }

  std::vector<MonitorInfo> monitors() override { return {}; }
  std::optional<MonitorInfo> monitor_at(int32_t, int32_t) override { return std::nullopt; }
  std::optional<std::pair<int32_t, int32_t>> cursor_position() override { return std::nullopt; }
  bool left_button_down() override { return false; }

  Status popup_menu(std::string_view, const std::vector<MenuItem>& items) override {
    popups.push_back(items);
    return {};
  }

  Status tray_create(const TraySpec& tray) override {
    // !trayResult means the status is an error, which is passed back as the result.
    if (!trayResult) return trayResult;
    trays.push_back(tray);
    return {};
  }
  Status tray_set_image(std::string_view, const TrayImage&) override { return {}; }
  Status tray_set_title(std::string_view, std::string_view) override { return {}; }
  Status tray_set_menu(std::string_view, const std::vector<MenuItem>&) override { return {}; }
  Status tray_remove(std::string_view) override { return {}; }
  // A tray counts as existing once tray_create has recorded its id.
  bool tray_exists(std::string_view id) override {
    for (auto& t : trays)
      if (t.id == id) return true;
    return false;
  }

  void set_menu_handler(std::function<void(const std::string& id)> fn) override { menuHandler = std::move(fn); }
  void set_window_event_handler(std::function<void(const std::string&, WindowEvent)>) override {}

  // Waiting notifications block until answer() releases them.
  NotifyResponse notify(const std::string& title, const std::string& body, bool wait) override {
    // index is the notification's position in notified_, the key answer() must use. A non-waiting
    // call returns at once, and a waiting one returns Dismissed unless holdWaiting is set. In that
    // case the wait has no timeout, so a test that sets holdWaiting must answer each waiting
    // notification or its caller blocks for good.
    std::unique_lock l(mu_);
    size_t index = notified_.size();
    notified_.push_back({title, body, wait});
    cv_.notify_all();
    if (!wait) return NotifyResponse::NotWaited;
    if (!holdWaiting) return NotifyResponse::Dismissed;
    cv_.wait(l, [&] { return answers_.count(index) > 0; });
    return answers_[index];
  }
  // An answer may come before its notification; the waiter then finds it in answers_ without
  // blocking.
  void answer(size_t index, NotifyResponse r) {
    std::lock_guard l(mu_);
    answers_[index] = r;
    cv_.notify_all();
  }
  // True once n notifications have been made, waiting ones included, false after five seconds.
  bool wait_notified(size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return notified_.size() >= n; });
  }
  std::vector<Notified> notified() {
    std::lock_guard l(mu_);
    return notified_;
  }

  Result<bool> autostart_enabled() override { return autostart; }
  Status set_autostart(bool enabled) override {
    // A non-empty autostartError makes set_autostart fail and leaves autostart as it was.
    if (!autostartError.empty()) return err(autostartError);
    autostart = enabled;
    return {};
  }

  std::string data_dir() override { return dataDir; }
  std::vector<std::string> launch_args() override { return args; }
  // Records "exit:" followed by the code instead of ending the process.
  void exit(int code) override { calls.push_back("exit:" + std::to_string(code)); }

  std::string dataDir;
  // Waiting notifications block until answer(); otherwise they are dismissed.
  bool holdWaiting = false;

 private:
  // A recorded call is the prefix joined to the label, for example show:main, or forward: with an
  // empty label.
  void call(const char* what, std::string_view label) {
    std::lock_guard l(mu_);
    calls.push_back(what + std::string(label));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> mainQueue_;
  std::vector<Notified> notified_;
  std::map<size_t, NotifyResponse> answers_;
};

}  // namespace vm::test
