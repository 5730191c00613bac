// This machine's per-process TCP counters: sock_diag dumps with their byte
// counters, owners from the socket-inode map, summed by PidTrafficSum, and
// the kernel's notices of closed sockets with their final counters.
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/linux/sock_diag.h"
#include "platform/linux/tcp_traffic.h"

namespace vm {

ClosedSockets::ClosedSockets() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd < 0) return;
  // Room for the notices of a burst of closings between two readings (the
  // kernel caps it at its own limit).
  int buf = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  sockaddr_nl a{};
  a.nl_family = AF_NETLINK;
  a.nl_groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_TCP_DESTROY - 1));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

ClosedSockets::~ClosedSockets() {
  if (fd_ >= 0) ::close(fd_);
}

bool ClosedSockets::drain(PidTrafficSum& sum) {
  if (fd_ < 0) return true;
  bool complete = true;
  alignas(nlmsghdr) std::array<char, 64 * 1024> buf;
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {  // the kernel dropped notices: go on with the rest
        complete = false;
        continue;
      }
      break;  // EAGAIN: all read
    }
    if (n == 0) break;
    auto len = static_cast<size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      std::optional<RawSocket> s = parse_inet_diag(NLMSG_DATA(h), h->nlmsg_len - NLMSG_LENGTH(0), IPPROTO_TCP);
      if (s && s->cookie) sum.closed(s->cookie, s->rx, s->tx);
    }
  }
  return complete;
}

TrafficReading read_tcp_traffic(const std::string& root, PidTrafficSum& sum, SocketOwnerCache& owners,
                                ClosedSockets* closed) {
  TrafficReading r;
  // Sockets that closed since the last reading bring what they moved after
  // it: booked before the dump, which no longer holds them.
  if (closed) closed->drain(sum);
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
    if (s.inode == 0) {
      // Closed by its process (still sending what was written, or in
      // TIME_WAIT) or not yet accepted: no owner of its own; one seen
      // before stays its owner's.
      if (s.cookie) socks.push_back(SocketBytes{s.cookie, 0, 0, s.rx, s.tx, true});
      continue;
    }
    SocketOwnerCache::Owner o = owners.owner(s.inode);
    socks.push_back(SocketBytes{s.cookie ? s.cookie : s.inode, o.pid, o.start, s.rx, s.tx});
  }
  r.pids = sum.update(socks, [&](uint32_t pid, uint64_t start) { return proc_start_ticks(root, pid) == start; });
  r.ok = true;
  return r;
}

struct TrafficReader::Kept {
  std::mutex mu;  // one reading at a time: the sums and the readings' order depend on it
  PidTrafficSum sum;
  SocketOwnerCache owners;
  ClosedSockets closed;
};

TrafficReader::TrafficReader() : kept_(std::make_unique<Kept>()) {}
TrafficReader::~TrafficReader() = default;

TrafficReading TrafficReader::read() {
  std::lock_guard l(kept_->mu);
  return read_tcp_traffic("/", kept_->sum, kept_->owners, &kept_->closed);
}

}  // namespace vm
