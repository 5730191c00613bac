#pragma once
// The /proc/<pid> texts the process table reads, parsed.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/procfs.h"

namespace vm {

// Parses the fields of /proc/<pid>/stat the reader uses into `e` (ppid,
// name, state, utime + stime, num_threads, starttime). False when malformed.
bool parse_proc_stat(std::string_view text, ProcEntry& e);
// Parses the Uid and memory lines of /proc/<pid>/status into `e`.
void parse_proc_status(std::string_view text, ProcEntry& e);
// read_bytes and write_bytes of /proc/<pid>/io; false when missing.
bool parse_proc_io(std::string_view text, uint64_t& read, uint64_t& write);
// The unified-hierarchy path of a /proc/<pid>/cgroup text ("" when none).
std::string unified_cgroup(std::string_view text);

}  // namespace vm
