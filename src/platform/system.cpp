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

// A started tool: the leader of its own process group, listed in `running`
// until it is reaped, and the read ends of its two pipes.
struct Started {
  pid_t pid = -1;
  Fd out, err;
};

// Starts `program` with stdin from /dev/null and stdout and stderr into
// pipes. Own process group, default signal dispositions and an empty mask,
// so that the whole group can be killed and the tool behaves as from a
// shell. False when it is not running; `run` then says why (Failed without
// pipes, CannotStart with the error number of the start).
bool start_tool(Started& t, ToolRun& run, const std::string& program, const std::vector<std::string>& args,
                char* const* envp) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  t.out.reset(outPipe[0]);
  t.err.reset(errPipe[0]);
  Fd outW(outPipe[1]), errW(errPipe[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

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
  std::lock_guard startLock(runningMu);
  if (int rc = spawn_process(pid, program.c_str(), argv.data(), envp, io); rc != 0) {
    run.outcome = ToolRun::Outcome::CannotStart;
    run.startError = rc;
    return false;
  }
  running.insert(pid);
  t.pid = pid;
  ::fcntl(t.out.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(t.err.get(), F_SETFL, O_NONBLOCK);
  return true;
}

// Reaps the tool, taken out of the list first: once reaped, its group id
// may be someone else's.
pid_t reap_tool(pid_t pid, int* status, int flags) {
  track_running(pid, false);
  pid_t r;
  do {
    r = ::waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Ends the tool's whole group (whatever it started too) and reaps it.
void end_tool_group(pid_t pid) {
  kill_group(pid);
  reap_tool(pid, nullptr, 0);
}

enum class ToolState { Running, Exited, Lost };

// Looks at the tool's exit without reaping, so the group id stays reserved
// until the stragglers are dealt with.
ToolState peek_exit(pid_t pid) {
  siginfo_t info{};
  int w;
  do {
    w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (w != 0 && errno == EINTR);
  if (w != 0) return ToolState::Lost;
  return info.si_pid == pid ? ToolState::Exited : ToolState::Running;
}

// Takes the rest of both pipes after the tool exited. Something it left
// running may hold them open, so the read ends at `limit` too: the group is
// then ended, and what was already written is still taken.
void read_rest(Started& t, Sink& out, Sink& err, Clock::time_point limit) {
  while (t.out.get() >= 0 || t.err.get() >= 0) {
    auto now = Clock::now();
    if (now > limit) {
      kill_group(t.pid);
      if (t.out.get() >= 0) drain(t.out, out);
      if (t.err.get() >= 0) drain(t.err, err);
      return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
    pump(t.out, t.err, out, err, static_cast<int>(std::min<long long>(left, 50)));
  }
}

// What a tool that ran to its end left: its exit and its text, kept to the
// caller's size, in valid UTF-8.
ToolOutput finished_output(int status, Sink& out, Sink& err) {
  out.trim();
  err.trim();
  ToolOutput o;
  o.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.outUtf8 = is_valid_utf8(out.text);
  o.out = to_valid_utf8(out.text);
  o.err = to_valid_utf8(err.text);
  return o;
}

ToolRun run_tool_env(const std::string& program, const std::vector<std::string>& args, const ToolLimits& limits,
                     char* const* envp) {
  ToolRun run;
  Started t;
  if (!start_tool(t, run, program, args, envp)) return run;
  const auto limit = Clock::now() + std::chrono::seconds(limits.secs);
  Sink out{{}, limits.keep, limits.keepTail};
  Sink err{{}, limits.keep, limits.keepTail};
  // Once both pipes have closed the tool is normally ending: look again
  // soon, backing off to the usual 50 ms for one that keeps running.
  int idleMs = 1;
  for (;;) {
    switch (peek_exit(t.pid)) {
      case ToolState::Lost: end_tool_group(t.pid); return run;
      case ToolState::Exited: {
        read_rest(t, out, err, limit);
        int status = 0;
        if (reap_tool(t.pid, &status, 0) != t.pid) return run;
        run.outcome = ToolRun::Outcome::Done;
        run.output = finished_output(status, out, err);
        run.cut = out.cut || err.cut;
        return run;
      }
      case ToolState::Running: break;
    }
    if (Clock::now() > limit) {
      end_tool_group(t.pid);
      run.outcome = ToolRun::Outcome::TimedOut;
      return run;
    }
    if (t.out.get() < 0 && t.err.get() < 0) {
      pump(t.out, t.err, out, err, idleMs);
      idleMs = std::min(idleMs * 2, 50);
    } else {
      pump(t.out, t.err, out, err, 50);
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

bool pkexec_found_no_prompt(int exitCode, std::string_view err) {
  if (exitCode != 127) return false;
  for (std::string_view known :
       {"No authentication agent found", "Error getting authority", "org.freedesktop.PolicyKit1"})
    if (err.find(known) != std::string_view::npos) return true;
  return false;
}

}  // namespace vm
