// The per-sample update on the sampler thread against menu syncs and menu
// refreshes on the main loop: with a shell whose queries wait for the main
// loop (as the real one does), both sides must finish.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <thread>

#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "surfaces/tray/native_tick.h"
#include "surfaces/tray/ui_services.h"

namespace vm {
namespace {

using test::FakeShell;
using test::monitor;

class MainLoopShell : public FakeShell {
 public:
  MainLoopShell() : loop_([this] { run(); }) {}
  ~MainLoopShell() override {
    post([this] { stop_ = true; });
    loop_.join();
  }
  void post(std::function<void()> fn) {
    {
      std::lock_guard l(qmu_);
      q_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  bool on_main() const { return std::this_thread::get_id() == loop_.get_id(); }

  // Queries from other threads wait for the main loop.
  template <class T>
  T ask(std::function<T()> fn) {
    if (on_main()) return fn();
    std::promise<T> p;
    std::future<T> f = p.get_future();
    post([&] { p.set_value(fn()); });
    return f.get();
  }
  bool tray_exists(std::string_view id) override {
    std::string s(id);
    return ask<bool>([this, s] { return FakeShell::tray_exists(s); });
  }
  bool window_exists(std::string_view label) override {
    std::string s(label);
    return ask<bool>([this, s] { return FakeShell::window_exists(s); });
  }
  bool is_visible(std::string_view label) override {
    std::string s(label);
    return ask<bool>([this, s] { return FakeShell::is_visible(s); });
  }

 private:
  void run() {
    while (!stop_) {
      std::function<void()> fn;
      {
        std::unique_lock l(qmu_);
        cv_.wait(l, [this] { return !q_.empty(); });
        fn = std::move(q_.front());
        q_.pop_front();
      }
      fn();
    }
  }
  std::mutex qmu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
  std::thread loop_;
};

TEST(NativeSurfaces, TickAgainstMenuSyncsFinishes) {
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  MainLoopShell shell;
  test::FreshDir data("tray");
  App app{shell, state, data.path(), data / "settings.json"};
  {
    std::lock_guard l(shell.mu);
    shell.trays["main"] = {};
    shell.windows["ball"] = {true, Rect{100, 100, 144, 144}, 2};
    shell.mons = {monitor(0, 0, 1920, 1080, 2)};
  }
  Settings settings = default_settings();

  // The main loop runs one sync and one refresh per task, so the sampler's
  // queries interleave with them. Each sync holds the menu-bar lock while it
  // builds menus (taking the state lock) and talks to the shell.
  sync_menubar_items(app, {"mem"});
  std::promise<void> mainDone;
  std::future<void> mainPoster = std::async(std::launch::async, [&] {
    for (int i = 0; i < 300; ++i) {
      shell.post([&app, i] {
        sync_menubar_items(app, i % 2 ? std::vector<std::string>{"cpu", "net"} : std::vector<std::string>{"mem"});
        refresh_tray_menus(app);
      });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    shell.post([&] { mainDone.set_value(); });
  });
  std::future<void> sampler = std::async(std::launch::async, [&] {
    for (int i = 0; i < 300; ++i) {
      Snapshot s;
      s.cpu.total = static_cast<float>(i % 100);
      s.mem.total = 100;
      s.mem.used = i % 100;
      update_native_surfaces(app, s, settings, i % 7 == 0);
    }
  });
  if (sampler.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
      mainDone.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::cerr << "deadlock between the per-sample update and the menu syncs\n";
    std::_Exit(1);
  }
  mainPoster.get();
  EXPECT_GT(shell.count_prefix("tray_set_image main"), 0u);
  EXPECT_GT(shell.count_prefix("tray_set_image m-"), 0u);
  EXPECT_FALSE(shell.events_named("ball:ball").empty());
}

}  // namespace
}  // namespace vm
