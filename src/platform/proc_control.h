#pragma once
// Signals and scheduling bands for single processes. The control module talks
// to processes only through ProcBackend, so tests can inject a fake; the real
// Linux form is linux_proc_backend().
#include <cstdint>
#include <string>

#include "core/state/self_lineage.h"

namespace vm {

// What a backend call answers: 0 = done; otherwise an errno value, and
// optionally a text that replaces the usual mapping of that number.
struct CtlError {
  int code = 0;
  std::string text;
  bool ok() const { return code == 0; }
};

enum class CtlSignal { stop, cont, term, kill };

class ProcBackend : public SelfLineage {
 public:
  virtual ~ProcBackend() = default;
  uint32_t own_pid() override = 0;
  virtual uint32_t own_uid() = 0;
  // The program itself, one of its threads or one of its descendants, as
  // the system sees it now (a sample may be too old to know a new child).
  bool is_own(uint32_t pid) override { return pid == own_pid(); }
  // One of the program's ancestors up to the leader of its session (its
  // launcher, the terminal's shell): ending one may end the program.
  bool is_own_ancestor(uint32_t) override { return false; }
  // `start` is the process's start time in seconds as sampled (0 = unknown);
  // a live pid with another start time is a reused pid and answers ESRCH.
  virtual CtlError send_signal(uint32_t pid, uint64_t start, CtlSignal sig) = 0;
  // background = true: the lowest band this user can undo again, on every
  // thread, CPU and I/O, each thread's own settings kept; a real-time thread
  // is left alone, and a failure part way undoes what was changed.
  // false: every kept thread back to exactly what it had, threads started
  // since (or never seen) back to normal, verified.
  virtual CtlError set_background(uint32_t pid, uint64_t start, bool background) = 0;
};

// The process-wide backend over the real system calls.
ProcBackend& linux_proc_backend();

// Pids a signal or priority call may name: 1 .. 2^31-1 (anything else turns
// into a group or broadcast signal).
inline bool pid_in_range(uint64_t pid) { return pid >= 1 && pid <= 2147483647u; }

// Start time in seconds of a live pid, computed as the sampler does
// (boot_time_once() + starttime / clock ticks); 0 when it cannot be read.
uint64_t proc_start_secs(uint32_t pid);

}  // namespace vm
