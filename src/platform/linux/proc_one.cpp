/*
 * Small per-process reads from the /proc folder under a given root; each one treats a missing or
 * unreadable file as an empty field or false.
 */
#include "platform/proc_one.h"

#include "core/util/text.h"
#include "platform/files.h"
#include "platform/linux/procfs.h"

namespace vm {

namespace {

std::string proc_dir(const std::string& root, uint32_t pid) {
  return under_root(root, "/proc") + "/" + std::to_string(pid);
}

}  // namespace

std::optional<ProcFresh> read_proc_fresh(const std::string& root, uint32_t pid) {
  // pid 0 has no /proc folder of its own, so it is refused before touching the disk.
  if (pid == 0) return std::nullopt;
  std::string dir = proc_dir(root, pid);
  if (!is_dir(dir)) return std::nullopt;
  ProcFresh f;
  if (auto cmd = read_whole_file(dir + "/cmdline")) f.args = split_nul(*cmd);
  f.exe = strip_deleted(read_link(dir + "/exe").value_or(""));
  f.cwd = strip_deleted(read_link(dir + "/cwd").value_or(""));
  if (auto cg = read_whole_file(dir + "/cgroup")) f.cgroup = unified_cgroup(*cg);
  return f;
}

bool proc_is_zombie(const std::string& root, uint32_t pid) {
  auto text = read_whole_file(proc_dir(root, pid) + "/stat");
  ProcStat e;
  return text && parse_proc_stat(*text, e) && proc_ended(e);
}

std::string read_command_text(const std::string& root, uint32_t pid) {
  auto raw = read_whole_file(proc_dir(root, pid) + "/cmdline");
  if (!raw) return "";
  std::string s;
  s.reserve(raw->size());
  // NULs between arguments become spaces, and trim drops the one left by the final NUL.
  for (char c : *raw) s.push_back(c == '\0' ? ' ' : c);
  return std::string(trim(s));
}

}  // namespace vm
