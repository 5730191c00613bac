/*
 * Places, shows and hides the panel window beside the tray icon or the floating ball, and routes
 * window events. show_panel_at works out a position from an icon rectangle, or from the ball's
 * rectangle and its monitor, then shows, focuses and notifies the panel and wakes the sampler and
 * the ball. hide_panel_window records the time of each hide, and toggle_panel will not reopen the
 * panel within kPanelReopenMs of that.
 */
#include "surfaces/tray/panel.h"

#include <algorithm>
#include <cmath>

#include "core/util/clock.h"
#include "core/util/saturating.h"
#include "surfaces/ball/ball.h"
#include "surfaces/tray/ui_services.h"

namespace vm {

namespace {

double panel_scale(Shell& shell) {
  const double s = shell.scale_factor(kPanelLabel);
  // A zero, negative or non-finite scale factor falls back to 2.0.
  return std::isfinite(s) && s > 0 ? s : 2.0;
}

}  // namespace

// The acquire load pairs with the release store in hide_panel_window.
uint64_t last_panel_hide(App& app) { return app.states->get<PanelState>().lastHide.load(std::memory_order_acquire); }

std::pair<int32_t, int32_t> panel_pos_for_icon(const IconRect& icon, double s, double W,
                                               const std::optional<MonitorInfo>& mon) {
  const double X = icon.logical ? icon.x * s : icon.x;
  const double Y = icon.logical ? icon.y * s : icon.y;
  const double w = icon.logical ? icon.w * s : icon.w;
  const double h = icon.logical ? icon.h * s : icon.h;
  // The panel is centred under the icon, then kept 8 logical px inside the monitor frame. With s =
  // 2, frame x 0 and w 1000, and W 400, lo is 16 and hi is 584, so an icon centred at 980 gives x
  // = 584. A panel too wide for the margins is centred on the frame instead.
  double x = X + w / 2 - W / 2;
  if (mon) {
    const double lo = mon->frame.x + 8 * s;
    const double hi = static_cast<double>(mon->frame.x) + mon->frame.w - W - 8 * s;
    x = hi >= lo ? std::clamp(x, lo, hi) : mon->frame.x + (mon->frame.w - W) / 2;
  }
  return {round_i32(x), round_i32(Y + h + 4 * s)};
}

std::pair<int32_t, int32_t> panel_pos_for_ball(const Rect& b, double s, double W, double H, const Rect& A) {
  const double centreX = b.x + b.w / 2.0;
  // The panel goes on the side of the ball that faces the work area's centre, 4 logical px away:
  // left of a ball in the right half, right of it otherwise.
  const double x = centreX > A.x + A.w / 2.0 ? b.x - W - 4 * s : b.x + b.w + 4 * s;
  // The height kept on screen is at least kPanelPlaceHeight logical px, and a non-finite H counts
  // as 0.
  const double tall = std::max(kPanelPlaceHeight * s, std::isfinite(H) ? H : 0.0);
  const double lowest = static_cast<double>(A.y) + A.h - tall - 8 * s;
  // The top sits 6 px below the ball's top, lifted so that the bottom stays 8 px above the work
  // area's bottom. It never goes above 8 px from the area's top, because the max wins when the
  // area is too short.
  const double y = std::max(std::min(b.y + 6 * s, lowest), A.y + 8 * s);
  return {round_i32(x), round_i32(y)};
}

void show_panel_at(App& app, const PanelAnchor& anchor) {
  Shell& shell = app.shell;
  if (!shell.window_exists(kPanelLabel)) return;
  const double s = panel_scale(shell);
  const std::optional<Rect> outer = shell.outer_rect(kPanelLabel);
  // Without an outer rectangle, the width falls back to kPanelWidth scaled.
  const double W = outer ? outer->w : kPanelWidth * s;
  std::pair<int32_t, int32_t> pos;
  if (const IconRect* icon = std::get_if<IconRect>(&anchor)) {
    const double X = icon->logical ? icon->x * s : icon->x;
    const double Y = icon->logical ? icon->y * s : icon->y;
    // The monitor is the one at the icon's top-left corner, in physical pixels.
    pos = panel_pos_for_icon(*icon, s, W, shell.monitor_at(round_i32(X), round_i32(Y)));
  } else {
    const std::optional<Rect> b = ball_rect(app.states->get<BallWorld>(), shell);
    // With no ball rectangle or no monitor, nothing is shown.
    if (!b) return;
    const std::optional<MonitorInfo> mon = shell.monitor_at(round_i32(b->x + b->w / 2.0), round_i32(b->y + b->h / 2.0));
    if (!mon) return;
    pos = panel_pos_for_ball(*b, s, W, outer ? outer->h : 0, mon->work);
  }
  shell.set_position(kPanelLabel, pos.first, pos.second);
  shell.show(kPanelLabel);
  shell.focus(kPanelLabel);
  shell.emit_to(kPanelLabel, "panel-shown", "null");
  app.state.wake_sampler();
  ball_wake(app.states->get<BallWorld>());  // a docked ball comes out beside the panel
}

void toggle_panel(App& app, const IconRect& rect) {
  Shell& shell = app.shell;
  if (!shell.window_exists(kPanelLabel)) return;
  if (shell.is_visible(kPanelLabel)) {
    hide_panel_window(app);
    return;
  }
  const uint64_t now = mono_ms(), last = last_panel_hide(app);
  // The difference is taken only when now is later, so a clock reading at or before the last hide
  // counts as 0 elapsed and blocks the reopen.
  if ((now > last ? now - last : 0) >= kPanelReopenMs) show_panel_at(app, rect);
}

void hide_panel_window(App& app) {
  Shell& shell = app.shell;
  // Only a visible panel is hidden and stamped, so repeated focus-loss events leave lastHide
  // unchanged.
  if (!shell.window_exists(kPanelLabel) || !shell.is_visible(kPanelLabel)) return;
  shell.hide(kPanelLabel);
  app.states->get<PanelState>().lastHide.store(mono_ms(), std::memory_order_release);
}

void open_panel_accel(App& app, bool fromBall, bool quick) {
  Shell& shell = app.shell;
  if (!shell.window_exists(kPanelLabel)) return;
  if (!shell.is_visible(kPanelLabel)) {
    if (fromBall && ball_rect(app.states->get<BallWorld>(), shell)) {
      show_panel_at(app, BallAnchor{});
    } else {
      // The indicator reports no icon rectangle: centre the popover.
      shell.center(kPanelLabel);
      shell.show(kPanelLabel);
      shell.focus(kPanelLabel);
      ball_wake(app.states->get<BallWorld>());
    }
  }
  // Sent whether or not the panel was already visible.
  shell.emit_to(kPanelLabel, "accel", quick ? "true" : "false");
}

void show_main_window(App& app) {
  Shell& shell = app.shell;
  // Hiding the panel first also stamps lastHide.
  hide_panel_window(app);
  if (shell.window_exists("main")) {
    shell.unminimize("main");
    shell.show("main");
    shell.focus("main");
  }
  shell.bring_app_forward();
  app.state.wake_sampler();
}

void on_window_event(App& app, const std::string& label, WindowEvent ev) {
  if (ev == WindowEvent::PointerEntered || ev == WindowEvent::PointerLeft) {
    // Pointer crossings are passed on only for the ball window; for other windows they are
    // ignored.
    if (label == kBallLabel) ball_pointer_crossed(app.states->get<BallWorld>(), ev == WindowEvent::PointerEntered);
    return;
  }
  if (label == kPanelLabel) {
    // The panel hides when it loses focus; its other events, close requests included, are ignored.
    if (ev == WindowEvent::FocusLost) hide_panel_window(app);
    return;
  }
  // The shell refuses the close itself; the window is only hidden.
  if (ev == WindowEvent::CloseRequested) app.shell.hide(label);
}

}  // namespace vm
