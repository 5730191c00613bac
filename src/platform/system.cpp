#include "platform/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "core/records/utf8.h"
#include "platform/spawn.h"

extern char** environ;

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Reads what a pipe holds right now. False once the pipe reached its end
// (or failed), true while the writer may still write.
bool drain(Fd& fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();
    return false;
  }
}

// Waits up to `ms` for data on the open pipes, then takes what is there.
void pump(Fd& out, Fd& err, std::string& outText, std::string& errText, int ms) {
  pollfd fds[2];
  nfds_t n = 0;
  if (out.get() >= 0) fds[n++] = {out.get(), POLLIN, 0};
  if (err.get() >= 0) fds[n++] = {err.get(), POLLIN, 0};
  if (n == 0) {
    if (ms > 0) ::poll(nullptr, 0, ms);
    return;
  }
  ::poll(fds, n, ms);
  if (out.get() >= 0) drain(out, outText);
  if (err.get() >= 0) drain(err, errText);
}

void kill_group(pid_t pid) {
  // The tool leads its own group, so this reaches whatever it started too.
  ::kill(-pid, SIGKILL);
}

std::optional<ToolOutput> run_tool(const std::string& program, const std::vector<std::string>& args, uint64_t limitSecs,
                                   char* const* envp);

}  // namespace

std::optional<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                           uint64_t limitSecs) {
  return run_tool(program, args, limitSecs, environ);
}

std::optional<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                           uint64_t limitSecs, const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return run_tool(program, args, limitSecs, envp.data());
}

namespace {

std::optional<ToolOutput> run_tool(const std::string& program, const std::vector<std::string>& args, uint64_t limitSecs,
                                   char* const* envp) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return std::nullopt;
  }
  Fd outR(outPipe[0]), outW(outPipe[1]), errR(errPipe[0]), errW(errPipe[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Own process group, default signal dispositions and an empty mask, so
  // that the whole group can be killed and the tool behaves as from a shell.
  SpawnIo io;
  io.nullStdin = true;
  io.stdoutFd = outW.get();
  io.stderrFd = errW.get();
  io.newGroup = true;
  io.defaultSignals = true;
  pid_t pid = -1;
  int rc = spawn_process(pid, program.c_str(), argv.data(), envp, io);
  if (rc != 0) return std::nullopt;
  outW.reset();
  errW.reset();
  ::fcntl(outR.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errR.get(), F_SETFL, O_NONBLOCK);

  const auto start = Clock::now();
  const auto limit = start + std::chrono::seconds(limitSecs);
  ToolOutput result;
  // Once both pipes have closed the tool is normally ending: look again
  // soon, backing off to the usual 50 ms for one that keeps running.
  int idleMs = 1;
  for (;;) {
    // Look at the exit without reaping, so the group id stays reserved until
    // the stragglers are dealt with.
    siginfo_t info{};
    int w;
    do {
      w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (w != 0 && errno == EINTR);
    if (w != 0) {
      kill_group(pid);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    if (info.si_pid == pid) {
      // Take the rest of both pipes; something the tool left running may hold
      // them open, so this read ends at the limit too.
      while (outR.get() >= 0 || errR.get() >= 0) {
        auto now = Clock::now();
        if (now > limit) {
          kill_group(pid);
          // What was already written is still taken.
          if (outR.get() >= 0) drain(outR, result.out);
          if (errR.get() >= 0) drain(errR, result.err);
          break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
        pump(outR, errR, result.out, result.err, static_cast<int>(std::min<long long>(left, 50)));
      }
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(pid, &status, 0);
      } while (r < 0 && errno == EINTR);
      if (r != pid) return std::nullopt;
      result.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.out = to_valid_utf8(result.out);
      result.err = to_valid_utf8(result.err);
      return result;
    }
    if (Clock::now() > limit) {
      kill_group(pid);
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    if (outR.get() < 0 && errR.get() < 0) {
      pump(outR, errR, result.out, result.err, idleMs);
      idleMs = std::min(idleMs * 2, 50);
    } else {
      pump(outR, errR, result.out, result.err, 50);
    }
  }
}

}  // namespace

bool pid_alive(uint32_t pid) {
  // Larger values would turn into group or broadcast signals.
  if (pid > static_cast<uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::optional<FileTime> file_mtime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

void* load_symbol(const std::string& libraryPath, const std::string& symbol) {
  // Never closed: callers keep the address for as long as the program runs.
  void* lib = ::dlopen(libraryPath.c_str(), RTLD_LAZY);
  if (!lib) return nullptr;
  return ::dlsym(lib, symbol.c_str());
}

namespace {

// The number after `key` at the start of a line of a "key value" file.
std::optional<uint64_t> read_keyed(const char* file, std::string_view key) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ' ') {
      const char* p = line.c_str() + key.size();
      char* end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(p, &end, 10);
      if (end == p || errno != 0) return std::nullopt;
      return static_cast<uint64_t>(v);
    }
  }
  return std::nullopt;
}

}  // namespace

uint64_t boot_time() { return read_keyed("/proc/stat", "btime").value_or(0); }

namespace {
std::atomic<uint64_t>& kept_boot_time() {
  static std::atomic<uint64_t> kept{boot_time()};
  return kept;
}
}  // namespace

uint64_t boot_time_once() { return kept_boot_time().load(std::memory_order_relaxed); }

void keep_boot_time_for_test(uint64_t secs) { kept_boot_time().store(secs, std::memory_order_relaxed); }

uint64_t swapout_bytes() {
  auto pages = read_keyed("/proc/vmstat", "pswpout");
  long page = ::sysconf(_SC_PAGESIZE);
  if (!pages || page <= 0) return 0;
  return *pages * static_cast<uint64_t>(page);
}

std::string home_dir() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return {};
}

std::string user_data_dir(const std::string& bundleId) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + bundleId;
  std::string home = home_dir();
  if (home.empty()) return {};
  return home + "/.local/share/" + bundleId;
}

}  // namespace vm
