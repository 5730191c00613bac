#pragma once
// A TCP connection to a port on 127.0.0.1 in which no wait outlasts the
// caller's deadline: connecting, sending and receiving each give up at it,
// so a peer that never answers, or answers a byte at a time, cannot hold
// the calling thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vm {

using LoopbackClock = std::chrono::steady_clock;

class LoopbackConn {
 public:
  LoopbackConn() = default;
  ~LoopbackConn();
  LoopbackConn(LoopbackConn&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LoopbackConn& operator=(LoopbackConn&& o) noexcept;
  LoopbackConn(const LoopbackConn&) = delete;
  LoopbackConn& operator=(const LoopbackConn&) = delete;

  // 0, or the failure's errno (ETIMEDOUT when the deadline came first).
  int connect(uint16_t port, LoopbackClock::time_point deadline);
  int send_all(std::string_view data, LoopbackClock::time_point deadline);
  // Up to `cap` bytes into `buf`: the count (0 when the peer closed), or -1
  // with the errno in `error` (ETIMEDOUT when the deadline came first).
  long recv_some(void* buf, size_t cap, LoopbackClock::time_point deadline, int& error);
  void close();
  bool open() const { return fd_ >= 0; }

 private:
  // 0 when the descriptor is ready for `events` before the deadline.
  int wait(short events, LoopbackClock::time_point deadline);
  int fd_ = -1;
};

}  // namespace vm
