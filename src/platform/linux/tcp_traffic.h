#pragma once
// Per-process TCP traffic from the kernel's per-socket byte counters. A
// socket's counters vanish with the socket, so the sum per process is kept
// here: each socket's last counters are remembered and only their growth is
// added, which keeps the sum of a process monotonic when its sockets close.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/net_traffic.h"

namespace vm {

// One socket of one dump, with its owner.
struct SocketBytes {
  uint64_t id = 0;     // the kernel's socket cookie, unique while the system runs
  uint32_t pid = 0;    // owner; 0 when unknown (another user's process)
  uint64_t start = 0;  // the owner's start time, telling a reused pid apart
  uint64_t rx = 0;
  uint64_t tx = 0;
};

class PidTrafficSum {
 public:
  // Is (pid, start) still the same running process? Asked only for
  // processes that have no socket in the current dump.
  using StillRunning = std::function<bool(uint32_t pid, uint64_t start)>;

  // Adds one dump and answers the cumulative bytes of every process known
  // to be alive. Sockets without an owner are not counted.
  PidTraffic update(const std::vector<SocketBytes>& sockets, const StillRunning& running);

 private:
  struct Sock {
    uint64_t rx = 0, tx = 0;
  };
  struct Total {
    uint64_t start = 0;
    uint64_t rx = 0, tx = 0;
  };
  std::unordered_map<uint64_t, Sock> socks_;
  std::unordered_map<uint32_t, Total> pids_;
};

// The start time (clock ticks after boot) of <root>/proc/<pid>; 0 when the
// process is gone.
uint64_t proc_start_ticks(const std::string& root, uint32_t pid);

// One reading of the machine below `root`, added to `sum`. Not ok when the
// socket tables cannot be read.
TrafficReading read_tcp_traffic(const std::string& root, PidTrafficSum& sum);

}  // namespace vm
