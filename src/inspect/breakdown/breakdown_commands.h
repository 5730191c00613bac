#pragma once
// The app breakdown: its row of the command table.
#include "core/command/command.h"

namespace vm {

// app_breakdown.
CommandRows breakdown_commands();

}  // namespace vm
