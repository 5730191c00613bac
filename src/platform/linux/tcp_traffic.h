#pragma once
// Per-process TCP traffic from the kernel's per-socket byte counters. A
// socket's counters vanish with the socket, so the sum per process is kept
// here: each socket's last counters are remembered and only their growth is
// added, which keeps the sum of a process monotonic when its sockets close.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
  // Its process closed it (no inode any more) while the kernel still sends
  // what was written: it stays its known owner's; unknown, nobody's.
  bool orphan = false;
};

class PidTrafficSum {
 public:
  // Is (pid, start) still the same running process? Asked only for
  // processes that have no socket in the current dump.
  using StillRunning = std::function<bool(uint32_t pid, uint64_t start)>;

  // Adds one dump and answers the cumulative bytes of every process known
  // to be alive, and of an ended one until all it moved has been answered:
  // while a socket of it may still bring its closing notice, and once more
  // after its bytes last grew. Sockets without an owner are not counted.
  PidTraffic update(const std::vector<SocketBytes>& sockets, const StillRunning& running);

  // A socket's final counters, from the kernel's notice that it closed: what
  // it moved since it was last seen goes to its owner. Unknown ids (sockets
  // never seen in a dump, or another user's) are ignored.
  void closed(uint64_t id, uint64_t rx, uint64_t tx);

  // A socket missing from this many dumps in a row is forgotten; until then
  // its closing notice, which may come after the dump, still finds it.
  static constexpr int kKeepMissing = 2;

 private:
  struct Sock {
    uint64_t rx = 0, tx = 0;
    uint32_t pid = 0;
    uint64_t start = 0;
    int missing = 0;  // dumps in a row without it
  };
  struct Total {
    uint64_t start = 0;
    uint64_t rx = 0, tx = 0;
    uint64_t answeredRx = 0, answeredTx = 0;  // what the last update answered
  };
  std::unordered_map<uint64_t, Sock> socks_;
  std::unordered_map<uint32_t, Total> pids_;
};

// Socket inode -> owning process, kept between readings: only inodes not
// seen before are looked for, first among the processes that held sockets
// already, then newest process first, and the walk of /proc stops once all
// are found. An inode whose
// owner could not be found (another user's) is remembered as unowned.
class SocketOwnerCache {
 public:
  struct Owner {
    uint32_t pid = 0;  // 0: unowned
    uint64_t start = 0;
  };
  // Learns the owners of new inodes in `inodes` and forgets the vanished.
  // New inodes in `unreadable` (sockets of another user, whose processes
  // this one cannot look into) are remembered as unowned without a search.
  void resolve(const std::string& root, const std::vector<uint64_t>& inodes,
               const std::unordered_set<uint64_t>& unreadable = {});
  Owner owner(uint64_t inode) const;

 private:
  struct Entry {
    Owner owner;
    uint64_t round = 0;  // the last resolve that saw the inode
  };
  std::unordered_map<uint64_t, Entry> known_;
  uint64_t round_ = 0;
};

// The start time (clock ticks after boot) of <root>/proc/<pid>; 0 when the
// process is gone.
uint64_t proc_start_ticks(const std::string& root, uint32_t pid);

// The kernel's notices of closed TCP sockets (sock_diag's destroy groups,
// which an ordinary user may join), with their final counters. Kept open
// for the program's life and drained at each reading.
class ClosedSockets {
 public:
  ClosedSockets();  // not listening when the kernel refuses
  ~ClosedSockets();
  ClosedSockets(const ClosedSockets&) = delete;
  ClosedSockets& operator=(const ClosedSockets&) = delete;
  bool listening() const { return fd_ >= 0; }
  // Hands every notice that came since the last drain to `sum`. False when
  // the kernel dropped some because they came faster than they were read.
  bool drain(PidTrafficSum& sum);

 private:
  int fd_ = -1;
};

// One reading of this machine's TCP sockets (owners looked up below `root`),
// added to `sum`, after the notices of sockets closed since the last one
// (when `closed` listens). Not ok when netlink cannot dump them: /proc/net
// has no byte counters.
TrafficReading read_tcp_traffic(const std::string& root, PidTrafficSum& sum, SocketOwnerCache& owners,
                                ClosedSockets* closed = nullptr);

}  // namespace vm
