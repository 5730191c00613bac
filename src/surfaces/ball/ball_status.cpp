/*
 * Turns each sample into the state the ball's page draws, and sends it only when the ball would
 * look different. update_ball stores every sample in status under statusMu and compares it with
 * sent, the state last emitted. resend_ball_state emits unconditionally and resets sent to match.
 * current_ball_state copies status and overlays the live size and opacity flags.
 */
#include "surfaces/ball/ball_status.h"

#include <cmath>

#include "core/util/figures.h"

namespace vm {

double rule_threshold(const std::vector<Rule>& rules, const std::string& kind, double fallback) {
  // Only the first enabled rule of the kind counts; a disabled rule is skipped, so a later enabled
  // one of the same kind still applies.
  for (const Rule& r : rules)
    if (r.kind == kind && r.enabled) return r.threshold;
  return fallback;
}

std::string ball_level(double memPct, float cpu, uint32_t pressure, bool recentAlert, const std::vector<Rule>& rules) {
  // Pressure and a recent alert are checked before any threshold, so pressure 4 gives danger even
  // with memory at 10%.
  if (pressure >= 4 || recentAlert) return "danger";
  if (pressure >= 2) return "warn";
  if (memPct >= rule_threshold(rules, "memUsed", 90.0)) return "warn";
  if (cpu >= rule_threshold(rules, "sysCpu", 85.0)) return "warn";
  return "ok";
}

void emit_ball_state(Shell& shell, const BallState& st) { shell.emit_to(kBallLabel, "ball", to_json(st)); }

void resend_ball_state(BallWorld& w, Shell& shell) {
  BallState st = current_ball_state(w);
  {
    std::lock_guard lock(w.statusMu);
    w.sent = st;
  }
  emit_ball_state(shell, st);
}

BallState current_ball_state(BallWorld& w) {
  BallState st;
  {
    std::lock_guard lock(w.statusMu);
    st = w.status;
  }
  st.scale = w.flags.size.load(std::memory_order_acquire);
  st.alpha = w.flags.opacity.load(std::memory_order_acquire);
  return st;
}

bool ball_shows_same(const BallState& a, const BallState& b) {
  // Percents compare rounded, so 41.4 and 40.6 both show 41; sugMem compares in whole mebibytes by
  // shifting out 20 bits.
  return std::lround(a.cpu) == std::lround(b.cpu) && std::lround(a.mem) == std::lround(b.mem) && a.level == b.level &&
         a.sug == b.sug && (a.sugMem >> 20) == (b.sugMem >> 20) && a.scale == b.scale && a.alpha == b.alpha;
}

void update_ball(BallWorld& w, Shell& shell, const Snapshot& sample, bool recentAlert, const std::vector<Rule>& rules) {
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
    // With nothing sent yet there is nothing to compare, so the first visible update goes out.
    if (send && w.sent && ball_shows_same(*w.sent, st)) send = false;
    if (send) w.sent = st;
  }
  if (!send) return;
  emit_ball_state(shell, st);
  // A tooltip shown over the ball keeps its old text until the pointer
  // moves: have the page look again, only while the pointer is there.
  if (w.flags.pointerIn.load(std::memory_order_acquire)) shell.refresh_pointer(kBallLabel);
}

}  // namespace vm
