/*
 * Runs the ball's watcher thread. ball_watch loops forever, sleeping briefly while busy() or
 * waiting on the wakeable condition otherwise, then calls BallWatcher::cycle. Each cycle reports
 * hover changes to the page, docks the ball by sliding it half past a screen edge after enough
 * idle time, and undocks it when the pointer, a hold or the open panel makes it active. The dock
 * record under dockMu keeps the pre-dock corner that undock slides back to.
 */
#include "surfaces/ball/ball_watcher.h"

#include <chrono>
#include <cmath>

#include "core/util/clock.h"
#include "core/util/saturating.h"
#include "surfaces/ball/ball_window.h"

namespace vm {

namespace {

// Monotonic milliseconds without activity before cycle tries to dock.
constexpr uint64_t kIdleBeforeDockMs = 1200;

// Compares frame origins only; dock_edge uses it to tell whether the probe beyond an edge landed
// on the same screen.
bool same_position(const MonitorInfo& a, const MonitorInfo& b) {
  return a.frame.x == b.frame.x && a.frame.y == b.frame.y;
}

bool within(const std::pair<int32_t, int32_t>& p, double cx, double cy, double radius) {
  const double dx = p.first - cx, dy = p.second - cy;
  return dx * dx + dy * dy <= radius * radius;
}

// Waits `ms` or until woken.
void wait_or_wake(BallWorld& w, int ms) {
  std::unique_lock lock(w.wakeMu);
  // The predicate returns at once if a wake arrived before this wait began, since woken stays set
  // until it is cleared below.
  w.wakeCv.wait_for(lock, std::chrono::milliseconds(ms), [&w] { return w.woken; });
  w.woken = false;
}

}  // namespace

void BallWatcher::cycle(uint64_t wallNow, uint64_t monoNow) {
  BallFlags& f = w_.flags;
  if (!shell_.window_exists(kBallLabel)) return;
  const std::optional<std::pair<int32_t, int32_t>> cur = shell_.cursor_position();
  const std::optional<Rect> r = shell_.outer_rect(kBallLabel);
  if (!cur || !r) return;
  const double unit = ball_scale(shell_) * f.size.load(std::memory_order_acquire);
  const double cy = r->y + r->h / 2.0;
  // The hover circle has hysteresis: radius 26 units to enter and 30 to stay, so a pointer on the
  // rim does not flicker. With scale 2 and size 1 that is 52 px to enter and 60 to leave.
  const bool inside = within(*cur, r->x + r->w / 2.0, cy, (hovered_ ? 30.0 : 26.0) * unit);
  if (inside != hovered_) {
    shell_.emit_to(kBallLabel, "ball-hover", inside ? "true" : "false");
    hovered_ = inside;
  }
  // The docked ball comes out when the pointer touches its half at the edge,
  // and its centre then lies 8 + w / 2 further in: a pointer resting at the
  // edge beside it is outside its circle again. It holds the ball out as
  // long as it stays inside the docked circle too, or the ball would slide
  // in and out under a still pointer.
  bool holds = inside;
  if (!holds && f.edgeHide.load(std::memory_order_acquire) && !f.docked.load(std::memory_order_acquire))
    if (const std::optional<double> edge = dock_edge(*r)) holds = within(*cur, *edge, cy, 30.0 * unit);

  // An open panel keeps the ball out and active, ahead of the hold and idle checks.
  if (shell_.window_exists(kPanelLabel) && shell_.is_visible(kPanelLabel)) {
    lastActive_ = monoNow;
    if (f.docked.load(std::memory_order_acquire)) undock();
    return;
  }
  const bool active = holds || wallNow < f.holdUntil.load(std::memory_order_acquire);
  if (active) {
    lastActive_ = monoNow;
    dockFailed_ = false;
  }
  if (f.docked.load(std::memory_order_acquire)) {
    if (active || !f.edgeHide.load(std::memory_order_acquire)) undock();
    return;
  }
  // Guarded subtraction: a monoNow not after lastActive_ gives 0 instead of a wrapped huge idle
  // time.
  const uint64_t idleFor = monoNow > lastActive_ ? monoNow - lastActive_ : 0;
  // No dock while the left button is held.
  if (f.edgeHide.load(std::memory_order_acquire) && idleFor >= kIdleBeforeDockMs && !shell_.left_button_down()) {
    if (!try_dock()) {
      // A failed dock restarts the idle timer and sets dockFailed_, so busy() stops asking for
      // fast steps until activity clears it.
      lastActive_ = monoNow;
      dockFailed_ = true;
    }
  }
}

bool BallWatcher::busy(uint64_t wallNow) const {
  const BallFlags& f = w_.flags;
  if (hovered_ || f.pointerIn.load(std::memory_order_acquire) || f.animating.load(std::memory_order_acquire))
    return true;
  if (wallNow < f.holdUntil.load(std::memory_order_acquire)) return true;
  if (shell_.window_exists(kPanelLabel) && shell_.is_visible(kPanelLabel)) return true;
  // Undocked with edge hiding on, a dock may soon be due, so fast steps continue unless the last
  // attempt found no edge.
  return !f.docked.load(std::memory_order_acquire) && f.edgeHide.load(std::memory_order_acquire) && !dockFailed_;
}

std::optional<double> BallWatcher::dock_edge(const Rect& r) const {
  const double cx = r.x + r.w / 2.0, cy = r.y + r.h / 2.0;
  const std::optional<MonitorInfo> mon = shell_.monitor_at(round_i32(cx), round_i32(cy));
  if (!mon) return std::nullopt;
  const Rect& A = mon->work;
  const double m = mon->scale;
  double edge;
  int32_t probeX;
  // A ball snapped to the left side sits 8 * scale from the edge, within 2 px. For example, with
  // work x 0 and scale 2, an r.x of 14 to 18 counts.
  if (std::fabs(r.x - (A.x + 8 * m)) <= 2) {
    edge = A.x;
    // Probes 2 px beyond the edge to see whether another screen lies there.
    probeX = A.x - 2;
  } else if (std::fabs((static_cast<double>(r.x) + r.w) - (static_cast<double>(A.x) + A.w - 8 * m)) <= 2) {
    edge = static_cast<double>(A.x) + A.w;
    probeX = A.x + A.w + 2;
  } else {
    return std::nullopt;
  }
  const std::optional<MonitorInfo> beyond = shell_.monitor_at(probeX, round_i32(cy));
  if (beyond && !same_position(*beyond, *mon)) return std::nullopt;  // another screen lies beyond this edge
  return edge;
}

bool BallWatcher::try_dock() {
  const std::optional<Rect> r = shell_.outer_rect(kBallLabel);
  if (!r) return false;
  const std::optional<double> edge = dock_edge(*r);
  if (!edge) return false;
  {
    std::lock_guard lock(w_.dockMu);
    w_.dock = BallDock{true, r->x, r->y};
  }
  w_.flags.docked.store(true, std::memory_order_release);
  // Slides so the ball's centre lands on the edge x, leaving half of it off screen.
  slide_ball(w_, shell_, r->x, round_i32(*edge - r->w / 2.0), r->y);
  shell_.emit_to(kBallLabel, "ball-dock", "true");
  return true;
}

void BallWatcher::undock() {
  const std::optional<Rect> r = shell_.outer_rect(kBallLabel);
  if (!r) return;
  BallDock d;
  {
    std::lock_guard lock(w_.dockMu);
    d = w_.dock;
    w_.dock.docked = false;
  }
  // Only a recorded dock slides back; the flag is cleared either way.
  if (d.docked) {
    shell_.emit_to(kBallLabel, "ball-dock", "false");
    slide_ball(w_, shell_, r->x, d.x, d.y);
  }
  w_.flags.docked.store(false, std::memory_order_release);
}

void ball_hold(BallWorld& w, uint64_t ms) {
  // sat_add keeps a huge ms from wrapping, so the hold lasts instead of ending at once.
  w.flags.holdUntil.store(sat_add(now_ms(), ms), std::memory_order_release);
  ball_wake(w);
}

void ball_pointer_crossed(BallWorld& w, bool inside) {
  w.flags.pointerIn.store(inside, std::memory_order_release);
  // Only entering wakes the watcher; a leave is seen on the next step.
  if (inside) ball_wake(w);
}

void ball_watch(BallWorld& w, Shell& shell) {
  BallWatcher watcher(w, shell, mono_ms());
  for (;;) {
    if (!w.flags.enabled.load(std::memory_order_acquire)) {
      // With the ball off, poll slowly and clear hover, so turning it back on starts unhovered.
      wait_or_wake(w, 400);
      watcher.idle();
      continue;
    }
    // The pointer is read from the X server on every step: step only as
    // often as something can change.
    if (watcher.busy(now_ms())) ball_pause(w, kBallBusyMs);
    else wait_or_wake(w, kBallQuietMs);
    watcher.cycle(now_ms(), mono_ms());
  }
}

}  // namespace vm
