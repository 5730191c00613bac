#pragma once
// Placement of the popover window "panel" and the one-click speed-up request.
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "core/state/app_state.h"
#include "platform/shell.h"

namespace vm {

// A tray icon's rectangle as a shell reports it with a click.
struct IconRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool logical = false;  // position and size in logical pixels
};
struct BallAnchor {};
using PanelAnchor = std::variant<IconRect, BallAnchor>;

constexpr double kPanelWidth = 360;
constexpr double kPanelMaxHeight = 780;    // the page grows it up to this
constexpr double kPanelPlaceHeight = 680;  // the height placement beside the ball reserves
constexpr uint64_t kPanelReopenMs = 300;

// The popover's top-left corner under an icon: centred below it, clamped 8 s
// inside the monitor (centred on a monitor too narrow for that); unclamped
// without a monitor.
std::pair<int32_t, int32_t> panel_pos_for_icon(const IconRect& icon, double s, double W,
                                               const std::optional<MonitorInfo>& mon);
// Beside the ball: to its left on the right half of the work area, else to
// its right; the top kept so that a popover of 680 logical pixels, and the
// popover at its real height H (physical, 0 when unknown) when that is
// taller, stays inside the work area (the top margin wins on a short one).
std::pair<int32_t, int32_t> panel_pos_for_ball(const Rect& ball, double s, double W, double H, const Rect& work);

void show_panel_at(App& app, const PanelAnchor& anchor);
void toggle_panel(App& app, const IconRect& rect);

// The panel's state in the App (app.states->get<PanelState>()).
struct PanelState {
  // Monotonic ms of the last hide by hide_panel_window (0: never), so the
  // tray click that hid the panel does not reopen it.
  std::atomic<uint64_t> lastHide{0};
};
uint64_t last_panel_hide(App& app);

}  // namespace vm
