#pragma once
// Process detail and ending processes with administrator rights: their rows
// of the command table.
#include <cstdint>
#include <vector>

#include "core/command/command.h"

namespace vm {

// proc_detail, kill_admin.
CommandRows detail_commands();

// The pids kill_admin may hand to the administrator prompt: above 1, not
// this program, in request order.
std::vector<uint32_t> admin_killable(const std::vector<uint32_t>& pids, uint32_t ownPid);

}  // namespace vm
