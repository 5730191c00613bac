#pragma once
// The window "ball": sizing, first placement, snapping to the work area's
// edges (and saving where it settled) and the slide in and out of a screen
// edge.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/settings/settings.h"
#include "platform/shell.h"
#include "surfaces/ball/ball_world.h"

namespace vm {

// Starts the watcher thread (apply_ball calls it once).
using WatcherStarter = std::function<void()>;

void apply_ball(BallWorld& w, Shell& shell, const Settings& s, const std::string& ballJson,
                const WatcherStarter& start);
bool snap_ball(BallWorld& w, Shell& shell, const std::string& ballJson);
// The ball's rectangle while it shows, with the place it slides back to
// while docked.
std::optional<Rect> ball_rect(BallWorld& w, Shell& shell);
void slide_ball(BallWorld& w, Shell& shell, int32_t x0, int32_t x1, int32_t y);

// The ball window's scale factor (2 when the shell has none).
double ball_scale(Shell& shell);

}  // namespace vm
