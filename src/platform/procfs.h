#pragma once
// The process table from /proc. Each refresh re-reads only what changes
// (stat, status, io) through descriptors kept open where the descriptor
// limit allows, and of a process that has not run since its last reading
// (its CPU clock or run time unchanged) not even stat; what never changes
// during a process's life (command line, executable, working folder,
// cgroup, start time) is read once per
// (pid, start time) and again after an exec (the name in stat changes, or
// where its program is mapped) or while the process is young: a forked child
// shows its parent's command line until it execs or rewrites it, and the
// first reading can fall in between.
// A process seen for the first time reports 0 CPU and 0 disk bytes; one that
// ends between two of its files is left out silently.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

struct ProcEntry {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  std::string name;    // comm (at most 15 bytes)
  char state = '?';    // R S D T t Z I ...
  uint64_t start = 0;  // seconds since the epoch: btime + starttime / CLK_TCK
                       // (on the live system the one kept boot time, so a
                       // stepped clock cannot move it)
  bool hasUid = false;
  uint32_t uid = 0;  // real uid
  uint64_t rss = 0;  // resident bytes (VmRSS)
  bool hasFootprint = false;
  uint64_t footprint = 0;  // RssAnon + RssShmem + VmSwap, bytes
  float cpu = 0;           // percent of one core since this process's previous refresh
  uint64_t readBytes = 0;  // storage bytes since the previous refresh
  uint64_t writeBytes = 0;
  bool fresh = true;  // added by the latest refresh

  uint32_t threads = 0;  // number of threads

  // Static details (after refresh_new).
  bool detailsRead = false;
  uint32_t detailsGen = 0;  // bumped whenever the static details change
  std::vector<std::string> args;
  std::string exe;           // empty when unreadable (another user's, a kernel thread)
  bool exeReplaced = false;  // the file was deleted or replaced since, or is a memfd
  std::string cgroup;        // the unified-hierarchy path ("0::" line), e.g. /user.slice/.../app-firefox-1.scope
};

// A zombie: the process has ended and only waits for its parent to collect
// its exit status. A main thread that ended while other threads still run
// shows state Z too; that process is alive.
inline bool proc_ended(char state, uint32_t threads) { return state == 'Z' && threads <= 1; }
inline bool proc_ended(const ProcEntry& e) { return proc_ended(e.state, e.threads); }

struct ProcReaderOptions {
  // Keep per-process descriptors open between refreshes.
  bool keepFds = true;
  // Raise RLIMIT_NOFILE's soft limit toward the hard one first.
  bool raiseFdLimit = true;
  // Monotonic seconds; the steady clock when empty.
  std::function<double()> clock;
  // Descriptors kept below soft limit minus this reserve.
  uint64_t fdReserve = 256;
  // A process that used no CPU time since the previous refresh keeps its
  // status figures (memory, uid) and did no storage I/O; both are read
  // again at least this often.
  double idleRereadSeconds = 30;
  // A process younger than this has its static details read on every
  // refresh_new, so a command line set just after the fork is picked up.
  double settleSeconds = 10;
  // Seconds since boot, to tell a process's age from its start time; on the
  // live system CLOCK_BOOTTIME when empty. Without it (a fixture tree) a
  // process counts as young for its first settleSeconds in the table.
  std::function<double()> sinceBoot;
};

class ProcReader {
 public:
  explicit ProcReader(std::string root = "/", ProcReaderOptions opt = {});
  ~ProcReader();
  ProcReader(const ProcReader&) = delete;
  ProcReader& operator=(const ProcReader&) = delete;

  // Changing figures of every process; ended ones dropped, new ones added.
  void refresh();
  // Static details of the processes the latest refresh added.
  void refresh_new();
  // In ascending pid order.
  const std::vector<ProcEntry>& procs() const;
  uint64_t boot_time() const;
  const std::string& root() const;
  size_t open_fds() const;

 private:
  struct Impl;  // the system's own bookkeeping
  std::unique_ptr<Impl> impl_;
};

// Raises RLIMIT_NOFILE's soft limit to the hard one; returns the new soft limit.
uint64_t raise_fd_limit();

}  // namespace vm
