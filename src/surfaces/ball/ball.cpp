/*
 * Runs a floating ball window: it places the ball, keeps it inside a display's work area, slides
 * it half off a screen edge when it sits idle, and sends the page the figures it draws. A single
 * process-wide BallWorld holds atomic flags plus the status, dock position and wake flag, each
 * guarded by its own mutex. update_ball and apply_ball write to BallWorld from their callers,
 * while ball_watch loops on its own thread and drives BallWatcher::cycle. apply_ball has to run
 * with the ball enabled before the window is placed, shown and the watcher started. snap_ball
 * saves the position to ball.json, and first_placement reads it back.
 */
#include "surfaces/ball/ball.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/util/data_file.h"
#include "core/util/figures.h"
#include "core/util/files.h"
#include "platform/system.h"

namespace vm {

namespace {

// The ball's side in logical pixels at size 1; apply_ball multiplies it by the size setting and
// the display scale, e.g. 72 × 1.0 × 2.0 = 144 device pixels.
constexpr double kBallLogical = 72.0;
// How long the pointer must stay away, with no hold and no panel shown, before edge-hide docks the
// ball.
constexpr uint64_t kIdleBeforeDockMs = 1200;

// A scale factor that is not finite or not positive falls back to 2.0, so the sizes and hover
// radii built from it stay positive.
double scale_of(Shell& shell, std::string_view label) {
  const double s = shell.scale_factor(label);
  return std::isfinite(s) && s > 0 ? s : 2.0;
}

// When w.sleep is set it replaces the real sleep, so slides and busy steps can run without
// waiting.
void pause_ms(BallWorld& w, int ms) {
  if (w.sleep) w.sleep(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Displays are compared by frame origin only; try_dock uses this to tell whether its probe point
// landed on the display it started from.
bool same_position(const MonitorInfo& a, const MonitorInfo& b) {
  return a.frame.x == b.frame.x && a.frame.y == b.frame.y;
}

// The display a window is on: the one holding its centre, else the one it
// overlaps most, else the primary display (a ball dragged half off the
// screen still snaps back onto it).
std::optional<MonitorInfo> window_monitor(Shell& shell, const Rect& r) {
  if (std::optional<MonitorInfo> m = shell.monitor_at(round_i32(r.x + r.w / 2.0), round_i32(r.y + r.h / 2.0))) return m;
  std::optional<MonitorInfo> best;
  int64_t bestArea = 0;
  for (const MonitorInfo& m : shell.monitors()) {
    // Overlap is computed in int64 so that x + w near the int32 limits cannot overflow; zero or
    // less means no overlap. E.g. ball x=1900 w=128 on a display 0..1920: min(2028,1920) −
    // max(1900,0) = 20.
    const int64_t w = std::min<int64_t>(int64_t(r.x) + r.w, int64_t(m.frame.x) + m.frame.w) - std::max(r.x, m.frame.x);
    const int64_t h = std::min<int64_t>(int64_t(r.y) + r.h, int64_t(m.frame.y) + m.frame.h) - std::max(r.y, m.frame.y);
    if (w > 0 && h > 0 && w * h > bestArea) {
      bestArea = w * h;
      best = m;
    }
  }
  // Nothing overlaps: the primary display, which may itself be absent.
  if (best) return best;
  return shell.primary_monitor();
}

// The saved position is used only if the saved window's centre lands on a display that still
// exists; the size defaults to 128 when the window's is unknown. Otherwise the ball goes 8 logical
// px in from the right of the primary work area and 62% down: for work 0..1920 × 0..1080, scale 2
// and W=144, it lands at (1760, 670).
void first_placement(Shell& shell, const std::string& ballJson) {
  const std::optional<Saved> saved = read_ball_json(ballJson);
  const std::optional<Rect> outer = shell.outer_rect(kBallLabel);
  const int32_t W = outer ? outer->w : 128;
  const int32_t H = outer ? outer->h : 128;
  if (saved && shell.monitor_at(round_i32(saved->x + W / 2.0), round_i32(saved->y + H / 2.0))) {
    shell.set_position(kBallLabel, saved->x, saved->y);
    return;
  }
  std::optional<MonitorInfo> mon = shell.primary_monitor();
  // With no primary display the window's own display is used; with neither, the window stays where
  // it is.
  if (!mon && outer) mon = window_monitor(shell, *outer);
  if (!mon) return;
  const Rect& A = mon->work;
  const double m = mon->scale;
  shell.set_position(kBallLabel, round_i32(A.x + A.w - W - 8 * m), round_i32(A.y + 0.62 * A.h));
}

}  // namespace

BallWorld& ball_world() {
  // Never deleted, so no destructor runs at exit while another thread may still hold the
  // reference.
  static BallWorld* w = new BallWorld();  // lives until the process ends
  return *w;
}

// Steady-clock milliseconds, unaffected by changes to the wall clock; used for idle timing, while
// holdUntil is compared against now_ms.
uint64_t mono_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// NaN and infinities give 0; other values are rounded and then clamped, e.g. 3e9 → 2147483647.
int32_t round_i32(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::round(v);
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The first enabled rule of the kind wins; if none is enabled, the fallback is returned.
double rule_threshold(const std::vector<Rule>& rules, const std::string& kind, double fallback) {
  for (const Rule& r : rules)
    if (r.kind == kind && r.enabled) return r.threshold;
  return fallback;
}

// Pressure 4+ or a recent alert gives danger, pressure 2–3 gives warn, and otherwise memory or CPU
// at or above its threshold gives warn. E.g. pressure 1, memory 92%, no enabled memUsed rule → 92
// ≥ 90 → warn.
std::string ball_level(double memPct, float cpu, uint32_t pressure, bool recentAlert, const std::vector<Rule>& rules) {
  if (pressure >= 4 || recentAlert) return "danger";
  if (pressure >= 2) return "warn";
  if (memPct >= rule_threshold(rules, "memUsed", 90.0)) return "warn";
  if (cpu >= rule_threshold(rules, "sysCpu", 85.0)) return "warn";
  return "ok";
}

std::string ball_json_path(const std::string& settingsPath) { return data_file(settingsPath, "ball.json"); }

// Malformed JSON, a non-object or a failed field read all give nullopt; JsonError does not escape.
std::optional<Saved> parse_ball_json(std::string_view text) {
  try {
    const Json v = parse_json(text);
    if (!v.is_object()) return std::nullopt;
    Result<Saved> r = read_json_value<Saved>(v);
    if (!r.ok()) return std::nullopt;
    return r.value();
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

// A file that was read but does not parse goes to reject_data_file with a reason; when no text
// comes back, nullopt is returned without rejecting anything.
std::optional<Saved> read_ball_json(const std::string& path) {
  auto text = read_data_file(path, kBallFileMax);
  if (!text) return std::nullopt;
  std::optional<Saved> saved = parse_ball_json(*text);
  if (!saved) reject_data_file(path, *text, "不是悬浮球位置记录");
  return saved;
}

void write_ball_json(const std::string& path, Saved pos) { write_file_atomic(path, to_json(pos), false); }

void emit_ball_state(Shell& shell, const BallState& st) { shell.emit_to(kBallLabel, "ball", to_json(st)); }

namespace {
// Sends the whole current state, whatever the page had.
void resend_ball_state(BallWorld& w, Shell& shell) {
  // Records what it sends in w.sent, so update_ball's duplicate check compares against this state.
  BallState st = current_ball_state(w);
  {
    std::lock_guard lock(w.statusMu);
    w.sent = st;
  }
  emit_ball_state(shell, st);
}
}  // namespace

BallState current_ball_state(BallWorld& w) {
  BallState st;
  {
    std::lock_guard lock(w.statusMu);
    // Status is copied under the lock; scale and alpha come from the flags instead, because
    // apply_ball changes those without touching status.
    st = w.status;
  }
  st.scale = w.flags.size.load(std::memory_order_acquire);
  st.alpha = w.flags.opacity.load(std::memory_order_acquire);
  return st;
}

bool ball_shows_same(const BallState& a, const BallState& b) {
  // Compares what the ball shows: CPU and memory rounded to whole numbers, suggestion memory in
  // whole MiB. E.g. CPU 41.4 vs 40.6 both round to 41, so they count as the same.
  return std::lround(a.cpu) == std::lround(b.cpu) && std::lround(a.mem) == std::lround(b.mem) && a.level == b.level &&
         a.sug == b.sug && (a.sugMem >> 20) == (b.sugMem >> 20) && a.scale == b.scale && a.alpha == b.alpha;
}

void update_ball(BallWorld& w, Shell& shell, const Snapshot& sample, bool recentAlert, const std::vector<Rule>& rules) {
  // Status is stored even when the ball is hidden, so a later resend has fresh figures. sug counts
  // every suggestion, while sugMem adds only the memory of those marked safe.
  const double memPct = mem_percent(sample);
  BallState st;
  st.cpu = sample.cpu.total;
  st.mem = static_cast<float>(memPct);
  st.level = ball_level(memPct, sample.cpu.total, sample.mem.pressure, recentAlert, rules);
  st.sug = sample.suggest.size();
  st.sugMem = 0;
  for (const Suggestion& s : sample.suggest)
    if (s.safe) st.sugMem += s.mem;
  st.scale = w.flags.size.load(std::memory_order_acquire);
  st.alpha = w.flags.opacity.load(std::memory_order_acquire);
  // An update the ball would draw the same is not sent: the page does no
  // work at all between changes.
  bool send = shell.window_exists(kBallLabel) && shell.is_visible(kBallLabel);
  {
    std::lock_guard lock(w.statusMu);
    w.status = st;
    // When nothing has been sent yet (w.sent empty), the state is always sent.
    if (send && w.sent && ball_shows_same(*w.sent, st)) send = false;
    if (send) w.sent = st;
  }
  if (!send) return;
  emit_ball_state(shell, st);
  // A tooltip shown over the ball keeps its old text until the pointer
  // moves: have the page look again, only while the pointer is there.
  if (w.flags.pointerIn.load(std::memory_order_acquire)) shell.refresh_pointer(kBallLabel);
}

void slide_ball(BallWorld& w, Shell& shell, int32_t x0, int32_t x1, int32_t y) {
  // The animating flag makes snap_ball skip the ball and busy() report true during the slide.
  w.flags.animating.store(true, std::memory_order_release);
  for (int i = 1; i <= 6; ++i) {
    const double e = 1.0 - i / 6.0;
    // Six steps 20 ms apart with a cubic ease-out. With x0=0 and x1=100, step 1 gives 1 − (5/6)³ ≈
    // 0.421, so x = 42; step 6 gives e = 0 and lands exactly on x1.
    const int32_t x = round_i32(x0 + (1.0 - e * e * e) * (static_cast<double>(x1) - x0));
    shell.set_position(kBallLabel, x, y);
    pause_ms(w, 20);
  }
  w.flags.animating.store(false, std::memory_order_release);
}

std::optional<Rect> ball_rect(BallWorld& w, Shell& shell) {
  if (!shell.window_exists(kBallLabel) || !shell.is_visible(kBallLabel)) return std::nullopt;
  std::optional<Rect> r = shell.outer_rect(kBallLabel);
  if (!r) return std::nullopt;
  // While docked, the position reported is the resting spot saved before docking, not the
  // half-hidden one; the size still comes from the window.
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
  // Returns false only while the left button is down, i.e. during a drag; every other early exit
  // returns true.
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
  // Within 80 logical px of the left or right work edge, the ball snaps to 8 px inside that edge.
  // E.g. scale 1, work 0..1920, w=72 at x=1800: right gap 48 ≤ 80 → x = 1840. Vertically it is
  // always clamped.
  if (x - A.x <= 80 * m) {
    nx = A.x + 8 * m;
  } else if ((static_cast<double>(A.x) + A.w) - (x + bw) <= 80 * m) {
    nx = A.x + A.w - bw - 8 * m;
  } else {
    const double lo = A.x + 8 * m;
    // The outer max keeps the bounds ordered when the work area is narrower than the ball plus its
    // margins; the ball then sits at lo.
    nx = std::min(std::max(x, lo), std::max(A.x + A.w - bw - 8 * m, lo));
  }
  const double loY = A.y + 8 * m;
  const double ny = std::min(std::max(y, loY), std::max(A.y + A.h - bh - 8 * m, loY));
  const int32_t X = round_i32(nx), Y = round_i32(ny);
  // The window moves only when it is off by more than 1 px, but the position is saved either way.
  if (std::abs(static_cast<int64_t>(X) - r->x) > 1 || std::abs(static_cast<int64_t>(Y) - r->y) > 1)
    shell.set_position(kBallLabel, X, Y);
  write_ball_json(ballJson, Saved{X, Y});
  return true;
}

void apply_ball(BallWorld& w, Shell& shell, const Settings& s, const std::string& ballJson,
                const WatcherStarter& start) {
  BallFlags& f = w.flags;
  // Edge-hide and opacity are stored even when the window does not exist yet.
  f.edgeHide.store(s.ballEdgeHide, std::memory_order_release);
  f.opacity.store(s.ballOpacity, std::memory_order_release);
  if (!shell.window_exists(kBallLabel)) return;
  // Linux has no full-screen spaces: the ball simply stays on every workspace.
  shell.set_keep_on_all_workspaces(kBallLabel, true);
  f.enabled.store(s.ball, std::memory_order_release);
  const double prev = f.size.exchange(s.ballSize, std::memory_order_acq_rel);

  bool resized = false;
  if (const std::optional<Rect> outer = shell.outer_rect(kBallLabel)) {
    const double sc = scale_of(shell, kBallLabel);
    const int32_t N = round_i32(kBallLogical * s.ballSize * sc);
    const bool same = std::fabs(prev - s.ballSize) < 0.000001 && outer->w == N;
    // A resize happens when the size setting changed or the window's width differs from N.
    if (!same) {
      resized = true;
      // Clearing the docked flag first stops the watcher treating the ball as docked; the saved
      // resting spot is restored before the resize.
      if (f.docked.exchange(false, std::memory_order_acq_rel)) {
        {
          std::lock_guard lock(w.dockMu);
          const bool wasDocked = w.dock.docked;
          w.dock.docked = false;
          if (wasDocked) shell.set_position(kBallLabel, w.dock.x, w.dock.y);
        }
        shell.emit_to(kBallLabel, "ball-dock", "false");
      }
      // Read again after a possible undock move, so the centring offset is applied to the resting
      // position.
      const std::optional<Rect> pos = shell.outer_rect(kBallLabel);
      shell.set_size(kBallLabel, N, N);
      if (pos) {
        // Shifting by half the size change keeps the centre fixed, e.g. 144 → 108 moves the ball
        // by 18 px.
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
  // The first enabled call places the ball. Later calls re-snap only after a resize, because a
  // size change can leave the ball off the 8 px margin.
  if (f.placed.exchange(true, std::memory_order_acq_rel)) {
    if (resized) snap_ball(w, shell, ballJson);
  } else {
    first_placement(shell, ballJson);
  }
  shell.show(kBallLabel);
  resend_ball_state(w, shell);
  if (!f.watcherStarted.exchange(true, std::memory_order_acq_rel) && start) start();
  // Wakes the watcher so new flags take effect without waiting out kBallQuietMs.
  ball_wake(w);
}

void BallWatcher::cycle(uint64_t wallNow, uint64_t monoNow) {
  BallFlags& f = w_.flags;
  if (!shell_.window_exists(kBallLabel)) return;
  const std::optional<std::pair<int32_t, int32_t>> cur = shell_.cursor_position();
  const std::optional<Rect> r = shell_.outer_rect(kBallLabel);
  if (!cur || !r) return;
  const double s = scale_of(shell_, kBallLabel);
  // The hover radius has hysteresis: 30 while hovered, 26 otherwise, times scale and size. At
  // scale 2 and size 1 the pointer enters within 52 px and leaves beyond 60, so the rim does not
  // flicker.
  const double rad = (hovered_ ? 30.0 : 26.0) * s * f.size.load(std::memory_order_acquire);
  const double dx = cur->first - (r->x + r->w / 2.0);
  const double dy = cur->second - (r->y + r->h / 2.0);
  const bool inside = dx * dx + dy * dy <= rad * rad;
  if (inside != hovered_) {
    shell_.emit_to(kBallLabel, "ball-hover", inside ? "true" : "false");
    hovered_ = inside;
  }

  // While the panel is shown, the ball counts as active and is pulled back from the edge.
  if (shell_.window_exists(kPanelLabel) && shell_.is_visible(kPanelLabel)) {
    lastActive_ = monoNow;
    if (f.docked.load(std::memory_order_acquire)) undock();
    return;
  }
  const bool active = inside || wallNow < f.holdUntil.load(std::memory_order_acquire);
  if (active) {
    lastActive_ = monoNow;
    dockFailed_ = false;
  }
  if (f.docked.load(std::memory_order_acquire)) {
    // A docked ball comes back when the pointer approaches, a hold starts, or edge-hide is turned
    // off.
    if (active || !f.edgeHide.load(std::memory_order_acquire)) undock();
    return;
  }
  // Guards the unsigned subtraction when monoNow is not past lastActive_.
  const uint64_t idleFor = monoNow > lastActive_ ? monoNow - lastActive_ : 0;
  if (f.edgeHide.load(std::memory_order_acquire) && idleFor >= kIdleBeforeDockMs && !shell_.left_button_down()) {
    // A failed dock restarts the idle timer and sets dockFailed_, so busy() stops fast polling;
    // the next try comes 1200 ms later, and any activity clears the flag.
    if (!try_dock()) {
      lastActive_ = monoNow;
      dockFailed_ = true;
    }
  }
}

// True while something can change soon; ball_watch then polls every kBallBusyMs instead of waiting
// to be woken.
bool BallWatcher::busy(uint64_t wallNow) const {
  const BallFlags& f = w_.flags;
  if (hovered_ || f.pointerIn.load(std::memory_order_acquire) || f.animating.load(std::memory_order_acquire))
    return true;
  if (wallNow < f.holdUntil.load(std::memory_order_acquire)) return true;
  if (shell_.window_exists(kPanelLabel) && shell_.is_visible(kPanelLabel)) return true;
  return !f.docked.load(std::memory_order_acquire) && f.edgeHide.load(std::memory_order_acquire) && !dockFailed_;
}

bool BallWatcher::try_dock() {
  const std::optional<Rect> r = shell_.outer_rect(kBallLabel);
  if (!r) return false;
  const double cx = r->x + r->w / 2.0, cy = r->y + r->h / 2.0;
  const std::optional<MonitorInfo> mon = shell_.monitor_at(round_i32(cx), round_i32(cy));
  if (!mon) return false;
  const Rect& A = mon->work;
  const double m = mon->scale;
  double edge;
  int32_t probeX;
  // Only a ball within 2 px of the 8 px-inset left or right spot that snap_ball uses is docked.
  if (std::fabs(r->x - (A.x + 8 * m)) <= 2) {
    edge = A.x;
    probeX = A.x - 2;
  } else if (std::fabs((static_cast<double>(r->x) + r->w) - (static_cast<double>(A.x) + A.w - 8 * m)) <= 2) {
    edge = static_cast<double>(A.x) + A.w;
    probeX = A.x + A.w + 2;
  } else {
    return false;
  }
  // Probes 2 px past the edge at the ball's height.
  const std::optional<MonitorInfo> beyond = shell_.monitor_at(probeX, round_i32(cy));
  if (beyond && !same_position(*beyond, *mon)) return false;  // another screen lies beyond this edge
  {
    std::lock_guard lock(w_.dockMu);
    // The resting spot is saved before the slide, so undock returns the ball there.
    w_.dock = BallDock{true, r->x, r->y};
  }
  w_.flags.docked.store(true, std::memory_order_release);
  // The centre ends on the edge, leaving half the ball off screen: edge 1920, w=144 → x = 1848.
  slide_ball(w_, shell_, r->x, round_i32(edge - r->w / 2.0), r->y);
  shell_.emit_to(kBallLabel, "ball-dock", "true");
  return true;
}

void BallWatcher::undock() {
  const std::optional<Rect> r = shell_.outer_rect(kBallLabel);
  if (!r) return;
  BallDock d;
  {
    // The saved spot is taken and cleared under the lock; the 120 ms slide back runs outside it.
    std::lock_guard lock(w_.dockMu);
    d = w_.dock;
    w_.dock.docked = false;
  }
  if (d.docked) {
    shell_.emit_to(kBallLabel, "ball-dock", "false");
    slide_ball(w_, shell_, r->x, d.x, d.y);
  }
  // Reached only when the window rect was read; otherwise the docked flag stays set.
  w_.flags.docked.store(false, std::memory_order_release);
}

void ball_hold(uint64_t ms) {
  const uint64_t now = now_ms();
  // Holds the ball active for ms from now on the wall clock, saturating instead of wrapping when
  // now + ms would overflow.
  const uint64_t until = ms > UINT64_MAX - now ? UINT64_MAX : now + ms;
  ball_world().flags.holdUntil.store(until, std::memory_order_release);
  ball_wake(ball_world());
}

void ball_wake(BallWorld& w) {
  {
    std::lock_guard lock(w.wakeMu);
    // The flag is set under the mutex before notifying, so a wake that arrives between waits is
    // not lost.
    w.woken = true;
  }
  w.wakeCv.notify_all();
}

void ball_pointer_crossed(BallWorld& w, bool inside) {
  w.flags.pointerIn.store(inside, std::memory_order_release);
  // Leaving does not wake the loop; the next step notices it.
  if (inside) ball_wake(w);
}

namespace {
// Waits `ms` or until woken.
void wait_or_wake(BallWorld& w, int ms) {
  std::unique_lock lock(w.wakeMu);
  // Ends early when woken and clears the flag either way, so one wake ends at most one wait.
  w.wakeCv.wait_for(lock, std::chrono::milliseconds(ms), [&w] { return w.woken; });
  w.woken = false;
}
}  // namespace

void ball_watch(BallWorld& w, Shell& shell) {
  BallWatcher watcher(w, shell, mono_ms());
  for (;;) {
    // While the ball is disabled, the loop checks every 400 ms or on a wake; it never returns.
    if (!w.flags.enabled.load(std::memory_order_acquire)) {
      wait_or_wake(w, 400);
      watcher.idle();
      continue;
    }
    // The pointer is read from the X server on every step: step only as
    // often as something can change.
    if (watcher.busy(now_ms())) pause_ms(w, kBallBusyMs);
    else wait_or_wake(w, kBallQuietMs);
    watcher.cycle(now_ms(), mono_ms());
  }
}

}  // namespace vm
