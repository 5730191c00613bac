#pragma once
// The IPC dispatcher: matches one of the 43 command names exactly, decodes
// the arguments, runs the command on the main thread or on the async runtime
// and sends exactly one reply.
#include <functional>
#include <string_view>
#include <vector>

#include "core/command/command.h"
#include "core/state/app_state.h"
#include "platform/ipc.h"

namespace vm {

struct CommandInfo {
  std::string_view name;
  RunsOn runsOn;
};

// The command table, in its documented order.
const std::vector<CommandInfo>& command_table();

// False (msg untouched) when msg.cmd is not a command name.
bool handle_invoke(App& app, InvokeMessage& msg);

// Where asynchronous commands go; tests replace them to run tasks inline.
struct Spawners {
  std::function<void(std::function<void()>)> worker;
  std::function<void(std::function<void()>)> blocking;
};
void set_spawners(Spawners s);  // empty members restore the runtime's own

}  // namespace vm
