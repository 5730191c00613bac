#pragma once
// Ending processes with administrator rights: the pids the plain kill was
// refused for go to /bin/kill through pkexec, which asks for the password.
#include <cstdint>
#include <string>
#include <vector>

#include "core/command/command.h"
#include "platform/proc_control.h"

namespace vm {

// kill_admin.
CommandRows admin_commands();

inline constexpr const char* kPkexec = "/usr/bin/pkexec";
inline constexpr const char* kCancelled = "取消了";
inline constexpr const char* kNoAdminPromptKill =
    "系统里没有在运行的管理员授权提示，没法要管理员权限，一个进程也没结束";
// The page asks for what one plain end was refused; a few thousand pids keep
// the command's argument list (up to 11 bytes a pid) far inside the
// system's limit for one program's arguments.
inline constexpr size_t kAdminPidsMax = 4096;
// One administrator prompt at a time: the user answers one password window
// anyway, and a page or script asking again and again must not stack up
// prompts and the threads that wait on them.
inline constexpr int kAdminPromptsMax = 1;
inline constexpr const char* kPromptOpen = "已经有一个管理员密码窗口开着，请先处理它";

// The pids kill_admin may hand to the administrator prompt, in request
// order (repeats kept): above 1, within the signal range, not this program
// and not one of its threads.
std::vector<uint32_t> admin_killable(const std::vector<uint32_t>& pids, uint32_t ownPid);

// pkexec's argument list: /bin/kill, the signal option and the pids.
std::vector<std::string> admin_kill_args(const std::vector<uint32_t>& pids, bool force);

// The body of kill_admin with the backend that knows the program's own
// processes and the prompt program given, so that tests can put fakes in
// their place. What a plain end refuses is refused here too, before any
// prompt; more than kAdminPidsMax pids are refused with a clear text, and so
// is a request while kAdminPromptsMax prompts are open.
// Answers null or an error text.
Reply kill_admin(App& app, const std::vector<uint32_t>& pids, bool force, ProcBackend& backend,
                 const std::string& promptProgram);

}  // namespace vm
