#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/system.h"
#include "shell/main_thread.h"

namespace vm {
namespace {

constexpr size_t kMaxLaunch = 64 * 1024;

bool make_dir_private(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// How long one launcher may take to send its arguments.
constexpr int kReadMs = 1000;

// Reads one launch until the launcher ends its side; false when it sent too
// much, broke off or took too long.
bool read_launch(int fd, std::string& data) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadMs);
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      if (data.size() > kMaxLaunch) return false;  // too long: drop it
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  }
}

}  // namespace

InstanceClaim claim_instance(const std::string& dir, const std::vector<std::string>& args) {
  InstanceClaim claim;
  if (!make_dir_private(dir)) {
    claim.error = "cannot create " + dir + ": " + os_error_text(errno);
    return claim;
  }
  std::string lockPath = dir + "/instance.lock";
  std::string sockPath = dir + "/" + kInstanceSocket;
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    claim.error = "cannot open " + lockPath + ": " + os_error_text(errno);
    return claim;
  }
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    close(lockFd);
    if (e == EWOULDBLOCK) {
      claim.kind = InstanceClaim::Secondary;
      if (!send_launch(sockPath, args)) claim.error = "the running instance did not answer";
      return claim;
    }
    claim.error = "cannot lock " + lockPath + ": " + os_error_text(e);
    return claim;
  }
  auto guard = std::unique_ptr<InstanceGuard>(new InstanceGuard());
  guard->lockFd_ = lockFd;
  sockaddr_un addr{};
  if (!socket_address(sockPath, addr)) {
    claim.error = "the socket path is too long: " + sockPath;
    return claim;
  }
  // We hold the lock, so a socket file left behind is stale.
  unlink(sockPath.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    claim.error = "cannot listen on " + sockPath + ": " + os_error_text(errno);
    if (fd >= 0) close(fd);
    return claim;
  }
  chmod(sockPath.c_str(), 0600);
  guard->listenFd_ = fd;
  guard->sockPath_ = sockPath;
  claim.kind = InstanceClaim::Primary;
  claim.guard = std::move(guard);
  return claim;
}

InstanceGuard::~InstanceGuard() {
  // A launch already posted to the main loop goes nowhere now.
  *alive_ = false;
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(sockPath_.c_str());
  }
  if (lockFd_ >= 0) close(lockFd_);
}

// Launches are answered on a thread of their own: a second launch ends as
// soon as it has handed over, however busy the main loop is.
void InstanceGuard::listen(std::function<void(std::vector<std::string>)> onLaunch) {
  if (listenFd_ < 0 || thread_.joinable()) return;
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) return;
  thread_ = std::thread([this, onLaunch = std::move(onLaunch)] {
    pthread_setname_np(pthread_self(), "instance");
    serve(onLaunch);
  });
}

void InstanceGuard::serve(const std::function<void(std::vector<std::string>)>& onLaunch) {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    for (;;) {
      int c = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) break;
      // Only the same user may ask us to show a window.
      ucred cred{};
      socklen_t len = sizeof cred;
      std::string data;
      if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid() && read_launch(c, data)) {
        // The launcher may have given up waiting: never die of SIGPIPE here.
        (void)!send(c, "k", 1, MSG_NOSIGNAL);
        if (onLaunch)
          post_to_main([onLaunch, alive = alive_, args = decode_launch(data)]() mutable {
            if (*alive) onLaunch(std::move(args));
          });
      }
      close(c);
    }
  }
}

}  // namespace vm
