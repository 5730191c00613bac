#pragma once
// The watcher: a thread of the ball's own that reports hovering to the page
// and docks the ball at a screen edge while it is idle.
#include <cstdint>
#include <optional>

#include "platform/shell.h"
#include "surfaces/ball/ball_world.h"

namespace vm {

// The watcher's per-cycle logic. `cycle` is one step with the ball on: every
// 80 ms while busy() says something may change soon, else every
// kBallQuietMs or when woken; `idle` is what a 400 ms step with the ball off
// does. Wall time is for holdUntil, monotonic time for the idle timer.
// Everything that ends a quiet spell wakes the watcher (the pointer coming
// over the window, a hold, the panel, the settings), so the quiet step is
// only a safety net and stays rare: a resting ball costs a wake-up every
// few seconds, not every second.
inline constexpr int kBallBusyMs = 80;
inline constexpr int kBallQuietMs = 5000;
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
  // The x of the screen edge the ball at `r` docks at: it sits at a snapped
  // edge place with no other screen beyond that edge.
  std::optional<double> dock_edge(const Rect& r) const;
  bool try_dock();
  void undock();

  BallWorld& w_;
  Shell& shell_;
  bool hovered_ = false;
  bool dockFailed_ = false;  // the last attempt found no edge: wait for activity
  uint64_t lastActive_;
};

// The shell's crossing events of the ball's window.
void ball_pointer_crossed(BallWorld& w, bool inside);

// Body of the IPC command ball_hold: the ball counts as active for `ms` from
// now (wall clock; a huge `ms` holds for ever), and the watcher looks at once.
void ball_hold(BallWorld& w, uint64_t ms);

// The thread body: never returns.
void ball_watch(BallWorld& w, Shell& shell);

}  // namespace vm
