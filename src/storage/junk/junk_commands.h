#pragma once
// Junk scan and clean: their rows of the command table.
#include "core/command/command.h"

namespace vm {

// junk_cached (main thread); junk_scan, junk_clean (pool).
CommandRows junk_commands();

}  // namespace vm
