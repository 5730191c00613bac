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
#include <mutex>
#include <set>
#include <string_view>

#include "core/records/utf8.h"
#include "platform/proc_one.h"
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

// One stream of a tool's output, holding at most what the caller keeps.
struct Sink {
  std::string text;
  size_t keep = SIZE_MAX;
  bool tail = false;
  bool cut = false;

  void add(const char* p, size_t n) {
    if (!tail) {
      size_t room = text.size() < keep ? keep - text.size() : 0;
      if (n > room) cut = true;
      text.append(p, std::min(n, room));
      return;
    }
    text.append(p, n);
    // Trimmed in steps, not on every read: at most twice the kept size
    // plus one read's worth is ever held.
    if (keep != SIZE_MAX && text.size() > 2 * keep + 65536) trim();
  }
  void trim() {
    if (!tail || text.size() <= keep) return;
    text.erase(0, text.size() - keep);
    cut = true;
  }
};

// Reads what a pipe holds right now. False once the pipe reached its end
// (or failed), true while the writer may still write.
bool drain(Fd& fd, Sink& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.add(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();
    return false;
  }
}

// Waits up to `ms` for data on the open pipes, then takes what is there.
void pump(Fd& out, Fd& err, Sink& outText, Sink& errText, int ms) {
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

// The process groups of the tools running now, ended when the program quits.
std::mutex runningMu;
std::set<pid_t> running;

void track_running(pid_t pid, bool on) {
  std::lock_guard l(runningMu);
  if (on) running.insert(pid);
  else running.erase(pid);
}

void kill_group(pid_t pid) {
  // The tool leads its own group, so this reaches whatever it started too.
  ::kill(-pid, SIGKILL);
}

ToolRun run_tool_env(const std::string& program, const std::vector<std::string>& args, const ToolLimits& limits,
                     char* const* envp);

std::optional<ToolOutput> done_output(ToolRun r) {
  if (r.outcome != ToolRun::Outcome::Done) return std::nullopt;
  return std::move(r.output);
}

}  // namespace

std::optional<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                           uint64_t limitSecs) {
  return done_output(run_tool_env(program, args, ToolLimits{limitSecs}, environ));
}

std::optional<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                           uint64_t limitSecs, const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return done_output(run_tool_env(program, args, ToolLimits{limitSecs}, envp.data()));
}

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args, const ToolLimits& limits) {
  return run_tool_env(program, args, limits, environ);
}

void end_running_tools() {
  std::lock_guard l(runningMu);
  for (pid_t pid : running) kill_group(pid);
}

namespace {

ToolRun run_tool_env(const std::string& program, const std::vector<std::string>& args, const ToolLimits& limits,
                     char* const* envp) {
  ToolRun run;
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return run;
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
  io.endWithParent = true;
  pid_t pid = -1;
  // Tracked from before the start, so end_running_tools never misses one
  // that is starting.
  std::unique_lock startLock(runningMu);
  int rc = spawn_process(pid, program.c_str(), argv.data(), envp, io);
  if (rc != 0) {
    run.outcome = ToolRun::Outcome::CannotStart;
    run.startError = rc;
    return run;
  }
  running.insert(pid);
  startLock.unlock();
  // Out of the list before the reap: once reaped, the group id may be
  // someone else's.
  auto reap = [pid](int* status, int flags) {
    track_running(pid, false);
    pid_t r;
    do {
      r = ::waitpid(pid, status, flags);
    } while (r < 0 && errno == EINTR);
    return r;
  };
  outW.reset();
  errW.reset();
  ::fcntl(outR.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errR.get(), F_SETFL, O_NONBLOCK);

  const auto start = Clock::now();
  const auto limit = start + std::chrono::seconds(limits.secs);
  Sink out{{}, limits.keep, limits.keepTail};
  Sink err{{}, limits.keep, limits.keepTail};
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
      reap(nullptr, 0);
      return run;
    }
    if (info.si_pid == pid) {
      // Take the rest of both pipes; something the tool left running may hold
      // them open, so this read ends at the limit too.
      while (outR.get() >= 0 || errR.get() >= 0) {
        auto now = Clock::now();
        if (now > limit) {
          kill_group(pid);
          // What was already written is still taken.
          if (outR.get() >= 0) drain(outR, out);
          if (errR.get() >= 0) drain(errR, err);
          break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
        pump(outR, errR, out, err, static_cast<int>(std::min<long long>(left, 50)));
      }
      int status = 0;
      if (reap(&status, 0) != pid) return run;
      out.trim();
      err.trim();
      run.outcome = ToolRun::Outcome::Done;
      run.cut = out.cut || err.cut;
      run.output.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      run.output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      run.output.outUtf8 = is_valid_utf8(out.text);
      run.output.out = to_valid_utf8(out.text);
      run.output.err = to_valid_utf8(err.text);
      return run;
    }
    if (Clock::now() > limit) {
      kill_group(pid);
      int status;
      reap(&status, 0);
      run.outcome = ToolRun::Outcome::TimedOut;
      return run;
    }
    if (outR.get() < 0 && errR.get() < 0) {
      pump(outR, errR, out, err, idleMs);
      idleMs = std::min(idleMs * 2, 50);
    } else {
      pump(outR, errR, out, err, 50);
    }
  }
}

}  // namespace

bool pid_alive(uint32_t pid) {
  // 0 and larger values would turn into group or broadcast signals.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  // A zombie still takes signals, but it has ended.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return !proc_is_zombie("/", pid);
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
