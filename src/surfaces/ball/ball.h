#pragma once
// The floating ball: its process-wide flags, its dock record and status,
// sizing, placement and snapping of the window "ball", ball.json, the slide
// animation, the per-sample status and the watcher that reports hovering and
// docks the ball at a screen edge while it is idle.
//
// Each operation takes a BallWorld (flags, dock record, status); the program
// uses the one of ball_world(), tests make their own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/settings/settings.h"
#include "platform/shell.h"

namespace vm {

struct BallFlags {
  std::atomic<bool> enabled{false};
  std::atomic<bool> edgeHide{true};
  std::atomic<double> size{1.0};
  std::atomic<double> opacity{1.0};
  std::atomic<bool> docked{false};
  std::atomic<bool> placed{false};
  std::atomic<bool> animating{false};
  std::atomic<bool> watcherStarted{false};
  std::atomic<uint64_t> holdUntil{0};  // wall-clock ms; the ball counts as active before it
  std::atomic<bool> pointerIn{false};  // the pointer is over the ball's window (the shell's crossing events)
};

struct BallDock {
  bool docked = false;
  int32_t x = 0;  // top-left corner before docking: where it slides back to
  int32_t y = 0;
};

// Sleeps between the slide's steps; replaced by tests.
using SleepFn = std::function<void(int ms)>;

struct BallWorld {
  BallFlags flags;
  std::mutex dockMu;
  BallDock dock;
  std::mutex statusMu;
  BallState status;
  std::optional<BallState> sent;  // what the ball page shows now (under statusMu)
  SleepFn sleep;                  // empty: really sleep
  // Wakes the watcher from a quiet wait (ball_wake).
  std::mutex wakeMu;
  std::condition_variable wakeCv;
  bool woken = false;
};
BallWorld& ball_world();

inline constexpr const char* kBallLabel = "ball";
inline constexpr const char* kPanelLabel = "panel";

// Thresholds of the first enabled rule of a kind ("sysCpu" 85, "memUsed" 90
// when there is none).
double rule_threshold(const std::vector<Rule>& rules, const std::string& kind, double fallback);

// Whether two states look the same on the ball: whole percents, level,
// badge, the tooltip's megabytes, size and opacity.
bool ball_shows_same(const BallState& a, const BallState& b);

// "ok", "warn" or "danger".
std::string ball_level(double memPct, float cpu, uint32_t pressure, bool recentAlert, const std::vector<Rule>& rules);

// ball.json: {"x": i32, "y": i32}; anything else counts as absent, and
// read_ball_json moves such a file aside.
std::optional<Saved> parse_ball_json(std::string_view text);
inline constexpr uint64_t kBallFileMax = 64u << 10;
std::optional<Saved> read_ball_json(const std::string& path);
void write_ball_json(const std::string& path, Saved pos);
std::string ball_json_path(const std::string& settingsPath);

// Runs the watcher thread body for `app` (started once by apply_ball_settings).
using WatcherStarter = std::function<void()>;

void apply_ball(BallWorld& w, Shell& shell, const Settings& s, const std::string& ballJson,
                const WatcherStarter& start);
bool snap_ball(BallWorld& w, Shell& shell, const std::string& ballJson);
std::optional<Rect> ball_rect(BallWorld& w, Shell& shell);
void slide_ball(BallWorld& w, Shell& shell, int32_t x0, int32_t x1, int32_t y);
BallState current_ball_state(BallWorld& w);
void update_ball(BallWorld& w, Shell& shell, const Snapshot& sample, bool recentAlert, const std::vector<Rule>& rules);
void emit_ball_state(Shell& shell, const BallState& st);

// The watcher's per-cycle logic. `cycle` is one step with the ball on: every
// 80 ms while busy() says something may change soon, else every
// kBallQuietMs or when woken; `idle` is what a 400 ms step with the ball off
// does. Wall time is for holdUntil, monotonic time for the idle timer.
inline constexpr int kBallBusyMs = 80;
inline constexpr int kBallQuietMs = 1000;
class BallWatcher {
 public:
  BallWatcher(BallWorld& w, Shell& shell, uint64_t monoNowMs) : w_(w), shell_(shell), lastActive_(monoNowMs) {}
  void cycle(uint64_t wallNowMs, uint64_t monoNowMs);
  void idle() { hovered_ = false; }
  bool hovered() const { return hovered_; }
  // Whether the next step must come soon: the pointer is over the window or
  // the ball, a hold runs, the panel is open, a slide runs, or the ball may
  // dock at its edge. Otherwise nothing changes until the pointer comes
  // over the window (the shell's crossing event wakes the watcher).
  bool busy(uint64_t wallNowMs) const;

 private:
  bool try_dock();
  void undock();

  BallWorld& w_;
  Shell& shell_;
  bool hovered_ = false;
  bool dockFailed_ = false;  // the last attempt found no edge: wait for activity
  uint64_t lastActive_;
};

// Ends the watcher's current wait (the pointer came over the ball's window,
// a hold began, the panel opened, the settings changed).
void ball_wake(BallWorld& w);

// The shell's crossing events of the ball's window.
void ball_pointer_crossed(BallWorld& w, bool inside);

// Body of the IPC command ball_hold: the ball counts as active for `ms` from
// now (wall clock), in the program's BallWorld.
void ball_hold(uint64_t ms);

// The thread body: never returns.
void ball_watch(BallWorld& w, Shell& shell);

// Milliseconds of the monotonic clock.
uint64_t mono_ms();

// Rounded half away from zero; non-finite values give 0, out-of-range ones
// the nearest limit.
int32_t round_i32(double v);

}  // namespace vm
