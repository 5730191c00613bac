/*
 * Manages the ball window's size and position. apply_ball copies settings into the shared flags
 * and resizes the square window about its centre. On first showing it places the window at the
 * saved ball.json corner, else near the primary work area's right edge. It then shows the window,
 * resends state and starts the watcher once. snap_ball pulls a dropped ball to the near work-area
 * side and saves where it settled. slide_ball animates dock slides, and ball_rect reports the
 * rectangle with the undocked place.
 */
#include "surfaces/ball/ball_window.h"

#include <algorithm>
#include <cmath>

#include "core/util/saturating.h"
#include "surfaces/ball/ball_file.h"
#include "surfaces/ball/ball_status.h"

namespace vm {

namespace {

// Logical edge of the square window before size and scale: size 1 at scale 2 gives 144 px.
constexpr double kBallLogical = 72.0;

// The display a window is on: the one holding its centre, else the one it
// overlaps most, else the primary display (a ball dragged half off the
// screen still snaps back onto it).
std::optional<MonitorInfo> window_monitor(Shell& shell, const Rect& r) {
  if (std::optional<MonitorInfo> m = shell.monitor_at(round_i32(r.x + r.w / 2.0), round_i32(r.y + r.h / 2.0))) return m;
  std::optional<MonitorInfo> best;
  int64_t bestArea = 0;
  for (const MonitorInfo& m : shell.monitors()) {
    // Overlap computed in 64 bits so sums near the int32 limits cannot overflow; zero or negative
    // means no overlap.
    const int64_t w = std::min<int64_t>(int64_t(r.x) + r.w, int64_t(m.frame.x) + m.frame.w) - std::max(r.x, m.frame.x);
    const int64_t h = std::min<int64_t>(int64_t(r.y) + r.h, int64_t(m.frame.y) + m.frame.h) - std::max(r.y, m.frame.y);
    if (w > 0 && h > 0 && w * h > bestArea) {
      bestArea = w * h;
      best = m;
    }
  }
  if (best) return best;
  return shell.primary_monitor();
}

void first_placement(Shell& shell, const std::string& ballJson) {
  const std::optional<Saved> saved = read_ball_json(ballJson);
  const std::optional<Rect> outer = shell.outer_rect(kBallLabel);
  // Falls back to 128 px when the window reports no rectangle.
  const int32_t W = outer ? outer->w : 128;
  const int32_t H = outer ? outer->h : 128;
  // The saved corner is used only if the window's centre would land on some monitor, so a corner
  // left on a screen that is gone is ignored.
  if (saved && shell.monitor_at(round_i32(saved->x + W / 2.0), round_i32(saved->y + H / 2.0))) {
    shell.set_position(kBallLabel, saved->x, saved->y);
    return;
  }
  std::optional<MonitorInfo> mon = shell.primary_monitor();
  if (!mon && outer) mon = window_monitor(shell, *outer);
  if (!mon) return;
  const Rect& A = mon->work;
  const double m = mon->scale;
  // Right side inset 8 * scale, 62% down the work area. For example, with work 0,0 1920x1080, W
  // 144 and scale 2, this gives x 1760 and y 669.6, rounded to 670.
  shell.set_position(kBallLabel, round_i32(A.x + A.w - W - 8 * m), round_i32(A.y + 0.62 * A.h));
}

}  // namespace

double ball_scale(Shell& shell) {
  const double s = shell.scale_factor(kBallLabel);
  return std::isfinite(s) && s > 0 ? s : 2.0;
}

void slide_ball(BallWorld& w, Shell& shell, int32_t x0, int32_t x1, int32_t y) {
  // While set, busy() keeps fast steps and snap_ball leaves the ball alone.
  w.flags.animating.store(true, std::memory_order_release);
  for (int i = 1; i <= 6; ++i) {
    // Ease-out cubic over six 20 ms steps, covering 1 - e³ of the way. Step 1 reaches about 42%;
    // step 6 has e 0 and lands exactly on x1.
    const double e = 1.0 - i / 6.0;
    const int32_t x = round_i32(x0 + (1.0 - e * e * e) * (static_cast<double>(x1) - x0));
    shell.set_position(kBallLabel, x, y);
    ball_pause(w, 20);
  }
  w.flags.animating.store(false, std::memory_order_release);
}

std::optional<Rect> ball_rect(BallWorld& w, Shell& shell) {
  if (!shell.window_exists(kBallLabel) || !shell.is_visible(kBallLabel)) return std::nullopt;
  std::optional<Rect> r = shell.outer_rect(kBallLabel);
  if (!r) return std::nullopt;
  // While docked, report the corner it slides back to, not the half-hidden place.
  if (w.flags.docked.load(std::memory_order_acquire)) {
    std::lock_guard lock(w.dockMu);
    if (w.dock.docked) {
      r->x = w.dock.x;
      r->y = w.dock.y;
    }
  }
  return r;
}

bool snap_ball(BallWorld& w, Shell& shell, const std::string& ballJson) {
  // Returns false only while the left button is held; every other path returns true, even when
  // nothing moved.
  if (shell.left_button_down()) return false;
  if (w.flags.docked.load(std::memory_order_acquire) || w.flags.animating.load(std::memory_order_acquire)) return true;
  if (!shell.window_exists(kBallLabel)) return true;
  const std::optional<Rect> r = shell.outer_rect(kBallLabel);
  if (!r) return true;
  const std::optional<MonitorInfo> mon = window_monitor(shell, *r);
  if (!mon) return true;
  const Rect& A = mon->work;
  const double m = mon->scale;
  const double x = r->x, y = r->y, bw = r->w, bh = r->h;
  double nx;
  // Within 80 * scale of either side, the ball snaps to that side's 8 * scale inset; otherwise it
  // is only clamped inside. With scale 1 and work x 0, a left of 70 snaps to 8.
  if (x - A.x <= 80 * m) {
    nx = A.x + 8 * m;
  } else if ((static_cast<double>(A.x) + A.w) - (x + bw) <= 80 * m) {
    nx = A.x + A.w - bw - 8 * m;
  } else {
    const double lo = A.x + 8 * m;
    // The outer max keeps lo when the work area is narrower than the ball, so the result never
    // goes below the inset.
    nx = std::min(std::max(x, lo), std::max(A.x + A.w - bw - 8 * m, lo));
  }
  const double loY = A.y + 8 * m;
  const double ny = std::min(std::max(y, loY), std::max(A.y + A.h - bh - 8 * m, loY));
  const int32_t X = round_i32(nx), Y = round_i32(ny);
  // Moves only on a change over 1 px, ignoring rounding noise; the position is saved either way.
  if (std::abs(static_cast<int64_t>(X) - r->x) > 1 || std::abs(static_cast<int64_t>(Y) - r->y) > 1)
    shell.set_position(kBallLabel, X, Y);
  write_ball_json(ballJson, Saved{X, Y});
  return true;
}

void apply_ball(BallWorld& w, Shell& shell, const Settings& s, const std::string& ballJson,
                const WatcherStarter& start) {
  BallFlags& f = w.flags;
  f.edgeHide.store(s.ballEdgeHide, std::memory_order_release);
  f.opacity.store(s.ballOpacity, std::memory_order_release);
  if (!shell.window_exists(kBallLabel)) return;
  // Linux has no full-screen spaces: the ball simply stays on every workspace.
  shell.set_keep_on_all_workspaces(kBallLabel, true);
  f.enabled.store(s.ball, std::memory_order_release);
  const double prev = f.size.exchange(s.ballSize, std::memory_order_acq_rel);

  bool resized = false;
  if (const std::optional<Rect> outer = shell.outer_rect(kBallLabel)) {
    const double sc = ball_scale(shell);
    const int32_t N = round_i32(kBallLogical * s.ballSize * sc);
    // Resizing is skipped only when the size setting is unchanged and the window already has the
    // expected edge.
    const bool same = std::fabs(prev - s.ballSize) < 0.000001 && outer->w == N;
    if (!same) {
      resized = true;
      // A docked ball is first put back at its pre-dock corner, so the resize centres on its real
      // place.
      if (f.docked.exchange(false, std::memory_order_acq_rel)) {
        {
          std::lock_guard lock(w.dockMu);
          const bool wasDocked = w.dock.docked;
          w.dock.docked = false;
          if (wasDocked) shell.set_position(kBallLabel, w.dock.x, w.dock.y);
        }
        shell.emit_to(kBallLabel, "ball-dock", "false");
      }
      const std::optional<Rect> pos = shell.outer_rect(kBallLabel);
      shell.set_size(kBallLabel, N, N);
      if (pos) {
        // Shifting by half the change keeps the centre: shrinking from 144 to 108 moves the corner
        // 18 px right and down.
        const int32_t D = (outer->w - N) / 2;
        shell.set_position(kBallLabel, pos->x + D, pos->y + D);
      }
      resend_ball_state(w, shell);
    }
  }

  if (!s.ball) {
    shell.hide(kBallLabel);
    return;
  }
  // The first showing places the ball; later calls re-snap it only after a resize.
  if (f.placed.exchange(true, std::memory_order_acq_rel)) {
    if (resized) snap_ball(w, shell, ballJson);
  } else {
    first_placement(shell, ballJson);
  }
  shell.show(kBallLabel);
  resend_ball_state(w, shell);
  // The exchange lets start run at most once, even across repeated applies.
  if (!f.watcherStarted.exchange(true, std::memory_order_acq_rel) && start) start();
  ball_wake(w);
}

}  // namespace vm
