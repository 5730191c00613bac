/*
 * Reads a process's arguments and working folder from /proc, returning nullopt only when the pid
 * folder is missing; both are made valid UTF-8.
 */
#include "platform/proc_args.h"

#include "core/records/utf8.h"
#include "platform/files.h"

namespace vm {

std::optional<ProcCmdCwd> read_proc_cmd_cwd(const std::string& root, uint32_t pid) {
  std::string dir = under_root(root, "/proc") + "/" + std::to_string(pid);
  if (!is_dir(dir)) return std::nullopt;
  ProcCmdCwd out;
  if (auto cmd = read_whole_file(dir + "/cmdline")) {
    size_t pos = 0;
    // Splits at NUL bytes; a final NUL ends the loop without an empty argument, so "ls\0-l\0"
    // gives ls and -l.
    while (pos < cmd->size()) {
      size_t end = cmd->find('\0', pos);
      if (end == std::string::npos) end = cmd->size();
      out.args.push_back(to_valid_utf8(std::string_view(*cmd).substr(pos, end - pos)));
      pos = end + 1;
    }
  }
  std::string cwd = read_link(dir + "/cwd").value_or("");
  static constexpr std::string_view kDeleted = " (deleted)";
  if (cwd.size() > kDeleted.size() && cwd.compare(cwd.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    cwd.resize(cwd.size() - kDeleted.size());
  out.cwd = to_valid_utf8(cwd);
  return out;
}

}  // namespace vm
