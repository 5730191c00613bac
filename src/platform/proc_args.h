#pragma once
// One process's command line and working folder, read on demand for the
// pids a view shows (the sampler keeps its own copy for every process).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm {

struct ProcCmdCwd {
  std::vector<std::string> args;  // empty for a kernel thread or a zombie
  std::string cwd;                // "" when not permitted (another user's)
};

// None when <root>/proc/<pid> does not exist.
std::optional<ProcCmdCwd> read_proc_cmd_cwd(const std::string& root, uint32_t pid);

}  // namespace vm
