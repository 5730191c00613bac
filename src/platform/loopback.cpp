/*
 * Wraps one nonblocking TCP connection to 127.0.0.1. All its calls wait through poll up to an
 * absolute deadline and report failure as an errno value, with 0 meaning success.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vm {

LoopbackConn::~LoopbackConn() { close(); }

LoopbackConn& LoopbackConn::operator=(LoopbackConn&& o) noexcept {
  if (this != &o) {
    // Releases its own descriptor before taking over the other's, which is left closed.
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void LoopbackConn::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int LoopbackConn::wait(short events, LoopbackClock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LoopbackClock::now()).count();
    // Less than a millisecond left truncates to 0 and ends the wait.
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd_, events, 0};
    // Rounded up, so that a wait never ends a little before its deadline.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // n == 0 is poll's own timeout, possibly the 60-second cap, so the loop recomputes what is
    // left.
    if (n > 0) return 0;
  }
}

int LoopbackConn::connect(uint16_t port, LoopbackClock::time_point deadline) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return errno;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
  int e = errno;
  // The connection is still being set up: once the socket is writable, SO_ERROR holds its outcome.
  if (e == EINPROGRESS) {
    e = wait(POLLOUT, deadline);
    if (e == 0) {
      socklen_t len = sizeof e;
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
    }
  }
  // A failed attempt leaves no open descriptor.
  if (e != 0) close();
  return e;
}

int LoopbackConn::send_all(std::string_view data, LoopbackClock::time_point deadline) {
  if (fd_ < 0) return EBADF;
  while (!data.empty()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error instead of SIGPIPE; a short
    // send just loops on the rest.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (int e = wait(POLLOUT, deadline)) return e;
  }
  return 0;
}

long LoopbackConn::recv_some(void* buf, size_t cap, LoopbackClock::time_point deadline, int& error) {
  if (fd_ < 0) {
    error = EBADF;
    return -1;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buf, cap, 0);
    // A result of 0 means the peer closed its side.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return -1;
    }
    if (int e = wait(POLLIN, deadline)) {
      error = e;
      return -1;
    }
  }
}

}  // namespace vm
