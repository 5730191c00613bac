#pragma once
// The tray menu, the ball menu and their item handler.
#include <string>
#include <vector>

#include "core/records/result.h"
#include "core/state/app_state.h"
#include "platform/shell.h"

namespace vm {

std::vector<MenuItem> tray_menu_items(bool paused, bool ballOn);
std::vector<MenuItem> ball_menu_items(bool paused);

// The ball menu with the current pause state (the IPC command ball_menu
// pops it up over the window "ball").
Result<std::vector<MenuItem>> build_ball_menu(App& app);

}  // namespace vm
