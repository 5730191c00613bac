#pragma once
// The IPC dispatcher: matches one of the 43 command names exactly, decodes
// the arguments, runs the command on the main thread or on the async runtime
// and sends exactly one reply.
#include <string_view>
#include <vector>

#include "core/command/command.h"
#include "core/ipc/ipc.h"
#include "core/state/app_state.h"

namespace vm {

struct CommandInfo {
  std::string_view name;
  RunsOn runsOn;
};

// The command table, in its documented order.
const std::vector<CommandInfo>& command_table();

// False (msg untouched) when msg.cmd is not a command name. Asynchronous
// commands go to app.services' worker or blocking spawner.
bool handle_invoke(App& app, InvokeMessage& msg);

}  // namespace vm
