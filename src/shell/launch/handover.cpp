/*
 * Implements the launcher's side of the single-instance channel. encode_launch packs the arguments
 * with NUL separators. hand_over sends them over a Unix stream socket and waits for a one-byte
 * acknowledgement, and send_launch retries it while nothing listens yet. instance_dir finds the
 * socket's folder from environment variables, with the user database as the last resort.
 * program_beside and launcher_for map between the launcher's path and the full program's path
 * under libexec.
 */
#include "shell/launch/handover.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vm {
namespace {

constexpr const char* kLibexec = "/libexec/velmora";

// send may write fewer bytes than asked, so it loops until everything is written. MSG_NOSIGNAL
// makes a closed peer give an error return instead of SIGPIPE. Any error or a zero-byte send gives
// false.
bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Waits up to ackMs for the socket to become readable, then reads one byte. A timeout, a poll
// error or end-of-file (the peer closed without writing) gives false. Any byte value counts as the
// acknowledgement.
bool wait_ack(int fd, int ackMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, ackMs);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  char c;
  ssize_t n;
  do n = read(fd, &c, 1);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

bool non_empty(const char* s) { return s && *s; }

// "/usr/bin/velmora" gives "/usr/bin". Both "velmora" and "/velmora" give "", the latter because
// the slash sits at index 0.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Each argument is followed by a NUL, so {"a","b"} becomes "a\0b\0" and an empty list becomes "".
std::string encode_launch(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

// A final NUL adds no empty entry: "a\0b\0" gives {"a","b"} and "a\0\0" gives {"a",""}. Data
// without a final NUL still yields its last piece.
std::vector<std::string> decode_launch(const std::string& data) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  // The >= leaves room for the terminating NUL inside sun_path, which the memcpy of size+1 bytes
  // copies.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string account_home() {
  // sysconf returns -1 when no limit is known, so 16384 is used instead. Each ERANGE doubles the
  // buffer, stopping once it reaches 1 MiB.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

std::string instance_dir(const EnvLookup& env, const std::function<std::string()>& accountHome) {
  std::string runtime;
  // Empty variables count as unset. With XDG_RUNTIME_DIR and XDG_CACHE_HOME unset and
  // HOME=/home/u, the result is "/home/u/.cache/com.velmora.monitor".
  if (const char* r = env("XDG_RUNTIME_DIR"); non_empty(r)) runtime = r;
  else if (const char* c = env("XDG_CACHE_HOME"); non_empty(c)) runtime = c;
  else if (const char* h = env("HOME"); non_empty(h)) runtime = std::string(h) + "/.cache";
  else if (std::string home = accountHome(); !home.empty()) runtime = home + "/.cache";
  if (runtime.empty()) return {};
  return runtime + "/" + kBundleId;
}

std::string instance_dir() {
  return instance_dir([](const char* name) { return getenv(name); }, account_home);
}

// A bad path, a failed socket or a refused connect all report NoInstance, so send_launch retries
// them. Only failures after connecting report Failed.
Handover hand_over(const std::string& sockPath, const std::vector<std::string>& args, int ackMs) {
  sockaddr_un addr{};
  if (!socket_address(sockPath, addr)) return Handover::NoInstance;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Handover::NoInstance;
  int r;
  do r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    close(fd);
    return Handover::NoInstance;
  }
  bool ok = write_all(fd, encode_launch(args));
  // Closing the write side gives the peer end-of-file, which marks the end of the argument list
  // because the encoding carries no length.
  shutdown(fd, SHUT_WR);
  // The running instance acknowledges as it takes the launch: it has it
  // before this launch ends.
  ok = ok && wait_ack(fd, ackMs);
  close(fd);
  return ok ? Handover::Shown : Handover::Failed;
}

bool send_launch(const std::string& sockPath, const std::vector<std::string>& args) {
  // Up to 50 attempts 100 ms apart, about five seconds in all. Any answer, Shown or Failed, stops
  // the loop, and only Shown returns true.
  for (int attempt = 0; attempt < 50; ++attempt) {
    Handover h = hand_over(sockPath, args);
    if (h != Handover::NoInstance) return h == Handover::Shown;
    usleep(100 * 1000);
  }
  return false;
}

std::string program_beside(const std::string& launcher) {
  std::string dir = folder_of(launcher);
  // "/opt/v/velmora" gives "/opt/v/libexec/velmora". A bare "velmora" gives "". "/velmora" gives
  // "/libexec/velmora", since it has a slash even though its folder is empty.
  return dir.empty() && launcher.find('/') == std::string::npos ? std::string() : dir + kLibexec;
}

// "/opt/v/libexec/velmora" becomes "/opt/v/velmora" when that file is executable; otherwise the
// program itself is returned. A program equal to the bare suffix stays unchanged.
std::string launcher_for(const std::string& program) {
  const std::string tail = kLibexec;
  if (program.size() <= tail.size() || program.compare(program.size() - tail.size(), tail.size(), tail) != 0)
    return program;
  std::string launcher = program.substr(0, program.size() - tail.size()) + "/velmora";
  return access(launcher.c_str(), X_OK) == 0 ? launcher : program;
}

}  // namespace vm
