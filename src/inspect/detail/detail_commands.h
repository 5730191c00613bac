#pragma once
// Process detail: its row of the command table.
#include <cstdint>
#include <vector>

#include "core/command/command.h"
#include "inspect/detail/proc_view.h"

namespace vm {

// proc_detail.
CommandRows detail_commands();

// Copies what the detail of `pid` needs from the shared state (under its
// lock, nothing else done there); "还没采到数据" before the first sample.
Result<DetailInput> take_detail_input(AppState& state, uint32_t pid);

}  // namespace vm
