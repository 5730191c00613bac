#pragma once
// Process detail: its row of the command table.
#include <cstdint>
#include <vector>

#include "core/command/command.h"

namespace vm {

// proc_detail.
CommandRows detail_commands();

}  // namespace vm
