#pragma once
// The /proc/<pid> texts the process table reads, parsed.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/procfs.h"

namespace vm {

// The fields of /proc/<pid>/stat the reader uses.
struct ProcStat {
  std::string name;  // comm
  char state = '?';
  uint32_t ppid = 0;
  uint64_t cpuTicks = 0;  // utime + stime
  uint32_t threads = 0;   // num_threads
  uint64_t startTicks = 0;
  // Where the program's code and stack are mapped: every exec moves it (a
  // new program, or the same one at new random addresses). 0 when the
  // process has no memory map (a kernel thread, an ended main thread).
  uint64_t image = 0;
};

// False when malformed.
bool parse_proc_stat(std::string_view text, ProcStat& s);
inline bool proc_ended(const ProcStat& s) { return proc_ended(s.state, s.threads); }
// Parses the Uid and memory lines of /proc/<pid>/status into `e`.
void parse_proc_status(std::string_view text, ProcEntry& e);
// read_bytes and write_bytes of /proc/<pid>/io; false when missing.
bool parse_proc_io(std::string_view text, uint64_t& read, uint64_t& write);
// The unified-hierarchy path of a /proc/<pid>/cgroup text ("" when none).
std::string unified_cgroup(std::string_view text);
// How many of the pids handed out after `prev` up to `last` to ask about one
// by one instead of listing the proc folder again; 0 to list it (nothing
// known yet, a wrap-around, or more than asking costs against listing a
// table of `known` processes).
uint64_t pids_to_probe(uint64_t prev, uint64_t last, size_t known);

}  // namespace vm
