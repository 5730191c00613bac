// This machine's per-process TCP counters: sock_diag dumps with their byte
// counters, owners from the socket-inode map, summed by PidTrafficSum.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <unordered_set>

#include "platform/linux/sock_diag.h"
#include "platform/linux/tcp_traffic.h"

namespace vm {

TrafficReading read_tcp_traffic(const std::string& root, PidTrafficSum& sum, SocketOwnerCache& owners) {
  TrafficReading r;
  auto v4 = sock_diag_dump(AF_INET, IPPROTO_TCP);
  auto v6 = sock_diag_dump(AF_INET6, IPPROTO_TCP);
  r.taken = std::chrono::steady_clock::now();
  if (!v4) return r;
  std::vector<RawSocket> raw = std::move(*v4);
  if (v6) raw.insert(raw.end(), v6->begin(), v6->end());

  // An ordinary user cannot look into another user's processes: their
  // sockets are not searched for (each new one would walk all of /proc).
  const auto me = static_cast<uint32_t>(::geteuid());
  std::vector<uint64_t> inodes;
  std::unordered_set<uint64_t> unreadable;
  inodes.reserve(raw.size());
  for (const RawSocket& s : raw) {
    inodes.push_back(s.inode);
    if (me != 0 && s.uid != me) unreadable.insert(s.inode);
  }
  owners.resolve(root, inodes, unreadable);

  std::vector<SocketBytes> socks;
  socks.reserve(raw.size());
  for (const RawSocket& s : raw) {
    if (s.inode == 0) continue;  // closing (TIME_WAIT) or not yet accepted: no owner
    SocketOwnerCache::Owner o = owners.owner(s.inode);
    socks.push_back(SocketBytes{s.cookie ? s.cookie : s.inode, o.pid, o.start, s.rx, s.tx});
  }
  r.pids = sum.update(socks, [&](uint32_t pid, uint64_t start) { return proc_start_ticks(root, pid) == start; });
  r.ok = true;
  return r;
}

TrafficReading read_pid_traffic() {
  // One reading at a time: the sums and the readings' order depend on it.
  static std::mutex mu;
  static auto* sum = new PidTrafficSum();
  static auto* owners = new SocketOwnerCache();
  std::lock_guard l(mu);
  return read_tcp_traffic("/", *sum, *owners);
}

}  // namespace vm
