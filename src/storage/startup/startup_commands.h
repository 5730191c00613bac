#pragma once
// Startup items: their rows of the command table.
#include "core/command/command.h"

namespace vm {

// startup_list, startup_toggle.
CommandRows startup_commands();

}  // namespace vm
