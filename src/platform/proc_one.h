#pragma once
// Reads of single processes from /proc at the moment they are asked for,
// outside the sampler's process table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm {

struct ProcFresh {
  std::vector<std::string> args;  // empty when unreadable (a zombie, a kernel thread)
  std::string exe;                // empty when unreadable (EACCES for another user's)
  std::string cwd;                // likewise
  std::string cgroup;             // the unified-hierarchy path; empty when none
};

// The command line, executable, working folder and cgroup of <root>/proc/<pid>
// now; none when the process does not exist.
std::optional<ProcFresh> read_proc_fresh(const std::string& root, uint32_t pid);

// Whether <root>/proc/<pid> is a zombie (see proc_ended); false when gone or
// unreadable.
bool proc_is_zombie(const std::string& root, uint32_t pid);

// The command line of <root>/proc/<pid> as one text, arguments joined by
// single spaces and trimmed; "" when unreadable or gone.
std::string read_command_text(const std::string& root, uint32_t pid);

}  // namespace vm
