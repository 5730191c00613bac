#pragma once
// Ending processes with administrator rights: the pids the plain kill was
// refused for go to /bin/kill through pkexec, which asks for the password.
#include <cstdint>
#include <string>
#include <vector>

#include "core/command/command.h"

namespace vm {

// kill_admin.
CommandRows admin_commands();

inline constexpr const char* kPkexec = "/usr/bin/pkexec";
inline constexpr const char* kCancelled = "取消了";

// The pids kill_admin may hand to the administrator prompt, in request
// order (repeats kept): above 1, within the signal range, not this program
// and not one of its threads.
std::vector<uint32_t> admin_killable(const std::vector<uint32_t>& pids, uint32_t ownPid);

// pkexec's argument list: /bin/kill, the signal option and the pids.
std::vector<std::string> admin_kill_args(const std::vector<uint32_t>& pids, bool force);

// The body of kill_admin with the prompt program given, so that tests can
// put a script of their own in its place. Answers null or an error text.
Reply kill_admin(App& app, const std::vector<uint32_t>& pids, bool force, uint32_t ownPid,
                 const std::string& promptProgram);

}  // namespace vm
