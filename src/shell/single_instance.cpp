#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace vm {
namespace {

constexpr size_t kMaxLaunch = 64 * 1024;

bool make_dir_private(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Conn {
  InstanceGuard* guard;
  int fd;
  std::string data;
  std::function<void(std::vector<std::string>)> onLaunch;
};

gboolean on_conn_data(gint fd, GIOCondition, gpointer p) {
  auto* c = static_cast<Conn*>(p);
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      c->data.append(buf, static_cast<size_t>(n));
      if (c->data.size() > kMaxLaunch) break;  // too long: drop it
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // End of the message.
    if (n == 0) {
      // The launcher may have given up waiting: never die of SIGPIPE here.
      (void)!send(fd, "k", 1, MSG_NOSIGNAL);
      if (c->onLaunch) c->onLaunch(decode_launch(c->data));
    }
    break;
  }
  close(fd);
  delete c;
  return G_SOURCE_REMOVE;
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
  if (sourceId_) g_source_remove(sourceId_);
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(sockPath_.c_str());
  }
  if (lockFd_ >= 0) close(lockFd_);
}

void InstanceGuard::listen(std::function<void(std::vector<std::string>)> onLaunch) {
  onLaunch_ = std::move(onLaunch);
  if (listenFd_ < 0 || sourceId_) return;
  sourceId_ = g_unix_fd_add(listenFd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceGuard::on_accept), this);
}

int InstanceGuard::on_accept(int fd, unsigned, void* p) {
  auto* self = static_cast<InstanceGuard*>(p);
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) break;
    // Only the same user may ask us to show a window.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      close(c);
      continue;
    }
    auto* conn = new Conn{self, c, {}, self->onLaunch_};
    g_unix_fd_add(c, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_conn_data, conn);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace vm
