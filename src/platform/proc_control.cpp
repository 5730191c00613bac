#include "platform/proc_control.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassNone = 0;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;
constexpr int kCapSysNice = 23;

int ioprio_value(int cls) { return cls << kIoprioClassShift; }

int ioprio_set_tid(int tid, int value) {
#ifdef SYS_ioprio_set
  return static_cast<int>(syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, value));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int ioprio_get_tid(int tid) {
#ifdef SYS_ioprio_get
  return static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, tid));
#else
  errno = ENOSYS;
  return -1;
#endif
}

uint64_t boot_secs() {
  std::ifstream f("/proc/stat");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("btime ", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Effective capabilities of this program hold CAP_SYS_NICE.
bool can_sys_nice() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (caps >> kCapSysNice) & 1ull;
    }
  }
  return false;
}

// The thread ids of a process; ENOENT/ESRCH in `err` when it is gone.
std::vector<int> thread_ids(uint32_t pid, int& err) {
  std::vector<int> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) {
    err = errno == ENOENT ? ESRCH : errno;
    return out;
  }
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long v = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && v > 0) out.push_back(static_cast<int>(v));
  }
  closedir(d);
  err = 0;
  return out;
}

// Whether a thread leaving SCHED_IDLE again will be allowed: the kernel
// treats SCHED_IDLE as nice 20 and lets an unprivileged caller back only
// when the target's RLIMIT_NICE permits its current nice value.
bool idle_undoable(uint32_t pid, int tid, bool privileged) {
  if (privileged) return true;
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return false;
  rlimit lim{};
  if (prlimit(static_cast<pid_t>(pid), RLIMIT_NICE, nullptr, &lim) != 0) return false;
  rlim_t need = static_cast<rlim_t>(20 - nice);
  return lim.rlim_cur == RLIM_INFINITY || need <= lim.rlim_cur;
}

int policy_of(int tid) {
  int p = sched_getscheduler(tid);
  return p < 0 ? p : (p & ~SCHED_RESET_ON_FORK);
}

bool start_matches(uint32_t pid, uint64_t start) {
  if (start == 0) return true;
  uint64_t now = proc_start_secs(pid);
  if (now == 0) return false;
  return (now > start ? now - start : start - now) <= 1;
}

CtlError fail(int code, std::string text = {}) { return CtlError{code, std::move(text)}; }

class LinuxBackend final : public ProcBackend {
 public:
  uint32_t own_pid() override { return static_cast<uint32_t>(getpid()); }
  uint32_t own_uid() override { return static_cast<uint32_t>(getuid()); }

  CtlError send_signal(uint32_t pid, uint64_t start, CtlSignal sig) override {
    if (!pid_in_range(pid)) return fail(EINVAL);
    int signo = sig == CtlSignal::stop ? SIGSTOP : sig == CtlSignal::cont ? SIGCONT : SIGTERM;
    int fd = -1;
#ifdef SYS_pidfd_open
    fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0 && errno == ESRCH) return fail(ESRCH);
#endif
    // With a pidfd in hand, a matching start time proves the pidfd names the
    // sampled process, so the signal cannot reach a reused pid.
    if (!start_matches(pid, start)) {
      if (fd >= 0) close(fd);
      return fail(ESRCH);
    }
    int rc;
#ifdef SYS_pidfd_send_signal
    if (fd >= 0) {
      rc = static_cast<int>(syscall(SYS_pidfd_send_signal, fd, signo, nullptr, 0));
      int e = errno;
      close(fd);
      if (rc == 0 || e != ENOSYS) return rc == 0 ? CtlError{} : fail(e);
    }
#else
    if (fd >= 0) close(fd);
#endif
    rc = kill(static_cast<pid_t>(pid), signo);
    return rc == 0 ? CtlError{} : fail(errno);
  }

  CtlError set_background(uint32_t pid, uint64_t start, bool background) override {
    if (!pid_in_range(pid)) return fail(EINVAL);
    if (!start_matches(pid, start)) return fail(ESRCH);
    bool privileged = can_sys_nice();
    std::set<int> done;
    // Threads may start while we work; a few passes catch the late ones.
    for (int pass = 0; pass < 3; ++pass) {
      int err = 0;
      std::vector<int> tids = thread_ids(pid, err);
      if (err) return fail(err);
      bool fresh = false;
      for (int tid : tids) {
        if (!done.insert(tid).second) continue;
        fresh = true;
        CtlError e = background ? to_background(pid, tid, privileged) : to_normal(tid);
        if (!e.ok()) {
          // A thread that ended meanwhile is no failure; the main one is.
          if (e.code == ESRCH && tid != static_cast<int>(pid)) continue;
          return e;
        }
      }
      if (!fresh) break;
    }
    if (done.empty()) return fail(ESRCH);
    return {};
  }

 private:
  static CtlError to_background(uint32_t pid, int tid, bool privileged) {
    int policy = idle_undoable(pid, tid, privileged) ? SCHED_IDLE : SCHED_BATCH;
    sched_param sp{};
    if (sched_setscheduler(tid, policy, &sp) != 0) return fail(errno);
    if (ioprio_set_tid(tid, ioprio_value(kIoprioClassIdle)) != 0 && errno != ENOSYS) return fail(errno);
    if (policy_of(tid) != policy) return fail(EAGAIN, "优先级没有改过来");
    return {};
  }

  // Only the bands a throttle sets are undone; a real-time thread or a
  // best-effort I/O class of the program's own choosing stays as it is.
  static CtlError to_normal(int tid) {
    int policy = policy_of(tid);
    if (policy < 0) return fail(errno);
    if (policy == SCHED_IDLE || policy == SCHED_BATCH) {
      sched_param sp{};
      if (sched_setscheduler(tid, SCHED_OTHER, &sp) != 0) return fail(errno);
      if (policy_of(tid) != SCHED_OTHER) return fail(EAGAIN, "优先级没有改过来");
    }
    int io = ioprio_get_tid(tid);
    if (io >= 0 && (io >> kIoprioClassShift) == kIoprioClassIdle) {
      if (ioprio_set_tid(tid, ioprio_value(kIoprioClassNone)) != 0) return fail(errno);
      io = ioprio_get_tid(tid);
      if (io >= 0 && (io >> kIoprioClassShift) == kIoprioClassIdle) return fail(EAGAIN, "优先级没有改过来");
    }
    return {};
  }
};

}  // namespace

uint64_t proc_start_secs(uint32_t pid) {
  if (!pid_in_range(pid)) return 0;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // Fields after the name start with the state (field 3); starttime is 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  unsigned long long ticks = std::strtoull(field.c_str(), nullptr, 10);
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  uint64_t bt = boot_secs();
  if (bt == 0) return 0;
  return bt + ticks / static_cast<unsigned long long>(hz);
}

ProcBackend& linux_proc_backend() {
  static LinuxBackend backend;
  return backend;
}

}  // namespace vm
