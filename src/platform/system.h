#pragma once
// Small system utilities: running a tool with a limit, process liveness,
// file times, symbols of system libraries, boot time, swap-outs and the
// user's home and data folders. The wall clock lives in core/util/clock.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.h"  // now_ms, os_error_text

namespace vm {

struct ToolOutput {
  std::string out;       // stdout, invalid UTF-8 replaced
  bool outUtf8 = true;   // stdout was valid UTF-8 as the tool wrote it
  std::string err;       // stderr, invalid UTF-8 replaced
  bool success = false;  // exited normally with status 0
  int exitCode = -1;     // the exit status; -1 when a signal ended it
};

// Runs `program` (absolute path) with `args` in a process group of its own,
// stdin from /dev/null, both outputs drained while it runs. None when it
// cannot start, waiting fails or it is still running once more than
// `limitSecs` have passed (then the whole group is killed). A tool that ended
// in time keeps its output; the rest of its pipes is read until they close or
// the limit passes, so something it left running cannot hold the call longer.
// `env`, when given, replaces the environment ("NAME=value" entries).
std::optional<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                           uint64_t limitSecs);
std::optional<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                           uint64_t limitSecs, const std::vector<std::string>& env);

// How much of a tool's output is kept: the first `keep` bytes of each
// stream, or the last ones with `keepTail`. The rest is still read, so a
// tool that writes without end never blocks on a full pipe, and dropped.
struct ToolLimits {
  uint64_t secs = 0;
  size_t keep = SIZE_MAX;
  bool keepTail = false;
};

struct ToolRun {
  enum class Outcome { Done, CannotStart, TimedOut, Failed };
  Outcome outcome = Outcome::Failed;
  int startError = 0;  // errno when the tool could not be started
  ToolOutput output;   // Done only
  bool cut = false;    // Done: some output was dropped by `keep`
};

// run_with_timeout that says why it has no output and keeps at most what
// `limits` allows.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& args, const ToolLimits& limits);

// Ends (SIGKILL to the whole group) every tool started above that is still
// running. Called when the program quits: a tool in its own process group
// would otherwise outlive it.
void end_running_tools();

// pkexec ended without asking anyone: no authentication agent runs in the
// session, or no polkit authority answers on the system bus. The command it
// was given never ran.
bool pkexec_found_no_prompt(int exitCode, std::string_view err);

bool pid_alive(uint32_t pid);

struct FileTime {
  int64_t secs = 0;
  uint32_t nanos = 0;
};
std::optional<FileTime> file_mtime(const std::string& path);

// The address of `symbol` in the library at `libraryPath`, loaded with lazy
// binding; null when the library does not load or lacks the symbol. The
// library stays loaded for the life of the process.
void* load_symbol(const std::string& libraryPath, const std::string& symbol);

uint64_t boot_time();  // seconds since the epoch; 0 on failure
// The boot time read at the first call and kept for the life of the program.
// The kernel's figure moves whenever the clock is stepped, so start times
// that must be compared later are all computed from this one reading.
uint64_t boot_time_once();
// Tests: act as if the kept reading had been `secs` (a clock stepped since).
void keep_boot_time_for_test(uint64_t secs);
uint64_t swapout_bytes();  // bytes written to swap since boot; 0 on failure

// The user's home folder: $HOME when it is an absolute path, else the passwd
// entry's; empty when neither is known. The one home-folder rule.
std::string home_dir();

// The per-user data folder of the application `bundleId`:
// $XDG_DATA_HOME/<id>, else ~/.local/share/<id>; empty when no home is known.
std::string user_data_dir(const std::string& bundleId);

}  // namespace vm
