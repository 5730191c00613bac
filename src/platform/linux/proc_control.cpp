#include "platform/proc_control.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/linux/procfs.h"
#include "platform/proc_one.h"
#include "platform/system.h"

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

// What a thread had before a throttle, to give back exactly that.
struct ThreadKept {
  int policy = SCHED_OTHER;  // with SCHED_RESET_ON_FORK when it was set
  int priority = 0;          // the real-time priority of that policy
  int ioprio = -1;           // the raw I/O priority; -1 when unknown
};

bool real_time(int policy) {
  policy &= ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR || policy == 6 /* SCHED_DEADLINE */;
}

std::optional<ThreadKept> read_thread(int tid) {
  int policy = sched_getscheduler(tid);
  if (policy < 0) return std::nullopt;
  sched_param sp{};
  if (sched_getparam(tid, &sp) != 0) return std::nullopt;
  ThreadKept k;
  k.policy = policy;
  k.priority = sp.sched_priority;
  k.ioprio = ioprio_get_tid(tid);
  return k;
}

CtlError give_back(int tid, const ThreadKept& k) {
  sched_param sp{};
  sp.sched_priority = k.priority;
  if (sched_setscheduler(tid, k.policy, &sp) != 0) return fail(errno);
  if (k.ioprio >= 0 && ioprio_set_tid(tid, k.ioprio) != 0 && errno != ENOSYS) return fail(errno);
  if (policy_of(tid) != (k.policy & ~SCHED_RESET_ON_FORK)) return fail(EAGAIN, "优先级没有改过来");
  return {};
}

// A live process's /proc/<pid>/stat; nullopt when it cannot be read.
std::optional<ProcStat> stat_of(uint32_t pid) {
  auto text = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  ProcStat s;
  if (!text || !parse_proc_stat(*text, s)) return std::nullopt;
  return s;
}

// The parent pid of a live process; 0 when it cannot be read.
uint32_t parent_of(uint32_t pid) {
  auto s = stat_of(pid);
  return s ? s->ppid : 0;
}

class LinuxBackend final : public ProcBackend {
 public:
  uint32_t own_pid() override { return static_cast<uint32_t>(getpid()); }
  uint32_t own_uid() override { return static_cast<uint32_t>(getuid()); }

  bool is_own(uint32_t pid) override {
    if (!pid_in_range(pid)) return false;
    const uint32_t self = own_pid();
    if (pid == self) return true;
    // A signal to any thread id of this program reaches the whole program.
    struct stat st;
    if (::stat(("/proc/self/task/" + std::to_string(pid)).c_str(), &st) == 0) return true;
    // The live parent chain: a child started after the last sample counts too.
    uint32_t cur = pid;
    for (int depth = 0; depth < 64 && cur > 1; ++depth) {
      cur = parent_of(cur);
      if (cur == self) return true;
    }
    return false;
  }

  bool is_own_ancestor(uint32_t pid) override {
    if (!pid_in_range(pid) || pid == 1) return false;
    const uint32_t self = own_pid();
    const pid_t sid = ::getsid(0);
    if (sid > 0 && static_cast<uint32_t>(sid) == self) return false;  // it leads its own session
    uint32_t cur = self;
    for (int depth = 0; depth < 64; ++depth) {
      cur = parent_of(cur);
      if (cur <= 1) return false;
      if (cur == pid) return true;
      if (sid > 0 && cur == static_cast<uint32_t>(sid)) return false;
    }
    return false;
  }

  CtlError send_signal(uint32_t pid, uint64_t start, CtlSignal sig) override {
    if (!pid_in_range(pid)) return fail(EINVAL);
    int signo = sig == CtlSignal::stop   ? SIGSTOP
                : sig == CtlSignal::cont ? SIGCONT
                : sig == CtlSignal::kill ? SIGKILL
                                         : SIGTERM;
    int fd = -1;
#ifdef SYS_pidfd_open
    fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0 && errno == ESRCH) return fail(ESRCH);
#endif
    // With a pidfd in hand, a matching start time proves the pidfd names the
    // sampled process, so the signal cannot reach a reused pid.
    // A zombie takes any signal and nothing happens: it has ended already.
    if (!start_matches(pid, start) || proc_is_zombie("/", pid)) {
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
    if (!start_matches(pid, start) || proc_is_zombie("/", pid)) return fail(ESRCH);
    std::lock_guard lock(mu_);
    forget_gone();
    return background ? throttle(pid, start) : unthrottle(pid, start);
  }

 private:
  using Key = std::pair<uint32_t, uint64_t>;  // (pid, start as asked)

  CtlError throttle(uint32_t pid, uint64_t start) {
    bool privileged = can_sys_nice();
    // Threads kept by an earlier throttle keep what they had before it.
    std::map<int, ThreadKept>& kept = kept_[Key{pid, start}];
    std::map<int, ThreadKept> changed;  // this call's, for the way back
    std::set<int> done;
    // Threads may start while we work; a few passes catch the late ones.
    for (int pass = 0; pass < 3; ++pass) {
      int err = 0;
      std::vector<int> tids = thread_ids(pid, err);
      if (err) {
        roll_back(changed);
        drop_if_empty(pid, start);
        return fail(err);
      }
      bool fresh = false;
      for (int tid : tids) {
        if (!done.insert(tid).second) continue;
        fresh = true;
        std::optional<ThreadKept> before = read_thread(tid);
        if (!before) {
          if (errno == ESRCH && tid != static_cast<int>(pid)) continue;  // ended meanwhile
          roll_back(changed);
          drop_if_empty(pid, start);
          return fail(errno);
        }
        // An audio or other real-time thread is left exactly as it is.
        if (real_time(before->policy)) continue;
        CtlError e = to_background(pid, tid, privileged);
        if (!e.ok()) {
          if (e.code == ESRCH && tid != static_cast<int>(pid)) continue;
          give_back(tid, *before);
          roll_back(changed);
          drop_if_empty(pid, start);
          return e;
        }
        changed.emplace(tid, *before);
        kept.try_emplace(tid, *before);
      }
      if (!fresh) break;
    }
    if (done.empty()) {
      drop_if_empty(pid, start);
      return fail(ESRCH);
    }
    return {};
  }

  CtlError unthrottle(uint32_t pid, uint64_t start) {
    auto it = kept_.find(Key{pid, start});
    std::map<int, ThreadKept> none;
    std::map<int, ThreadKept>& kept = it == kept_.end() ? none : it->second;
    std::set<int> done;
    CtlError first;
    for (int pass = 0; pass < 3; ++pass) {
      int err = 0;
      std::vector<int> tids = thread_ids(pid, err);
      if (err) return fail(err);
      bool fresh = false;
      for (int tid : tids) {
        if (!done.insert(tid).second) continue;
        fresh = true;
        auto k = kept.find(tid);
        CtlError e = k != kept.end() ? back_from_throttle(tid, k->second) : to_normal(tid);
        if (e.ok()) {
          if (k != kept.end()) kept.erase(k);
        } else if (!(e.code == ESRCH && tid != static_cast<int>(pid)) && first.ok()) {
          first = e;  // the rest still get theirs back
        }
      }
      if (!fresh) break;
    }
    if (done.empty()) return fail(ESRCH);
    if (first.ok() && it != kept_.end()) kept_.erase(it);
    return first;
  }

  // A kept thread goes back to what it had, unless something else changed
  // it since the throttle (then it is no longer ours to touch).
  static CtlError back_from_throttle(int tid, const ThreadKept& k) {
    int policy = policy_of(tid);
    if (policy < 0) return fail(errno);
    if (policy != SCHED_IDLE && policy != SCHED_BATCH) return {};
    int io = ioprio_get_tid(tid);
    ThreadKept target = k;
    if (io >= 0 && (io >> kIoprioClassShift) != kIoprioClassIdle) target.ioprio = -1;  // changed since: leave it
    return give_back(tid, target);
  }

  static void roll_back(const std::map<int, ThreadKept>& changed) {
    for (const auto& [tid, k] : changed) give_back(tid, k);
  }

  void drop_if_empty(uint32_t pid, uint64_t start) {
    auto it = kept_.find(Key{pid, start});
    if (it != kept_.end() && it->second.empty()) kept_.erase(it);
  }

  // Processes that ended (or whose pid now names another) lose their record.
  void forget_gone() {
    for (auto it = kept_.begin(); it != kept_.end();) {
      const auto& [pid, start] = it->first;
      if (!pid_alive_now(pid) || !start_matches(pid, start)) it = kept_.erase(it);
      else ++it;
    }
  }

  static bool pid_alive_now(uint32_t pid) {
    struct stat st;
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
  }

  static CtlError to_background(uint32_t pid, int tid, bool privileged) {
    int policy = idle_undoable(pid, tid, privileged) ? SCHED_IDLE : SCHED_BATCH;
    sched_param sp{};
    if (sched_setscheduler(tid, policy, &sp) != 0) return fail(errno);
    if (ioprio_set_tid(tid, ioprio_value(kIoprioClassIdle)) != 0 && errno != ENOSYS) return fail(errno);
    if (policy_of(tid) != policy) return fail(EAGAIN, "优先级没有改过来");
    return {};
  }

  // A thread nothing is known of: only the bands a throttle sets are undone;
  // a real-time thread or a best-effort I/O class of its own stays as it is.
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

  std::mutex mu_;
  std::map<Key, std::map<int, ThreadKept>> kept_;
};

}  // namespace

uint64_t proc_start_secs(uint32_t pid) {
  if (!pid_in_range(pid)) return 0;
  auto s = stat_of(pid);
  if (!s) return 0;
  unsigned long long ticks = s->startTicks;
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  uint64_t bt = boot_time_once();
  if (bt == 0) return 0;
  return bt + ticks / static_cast<unsigned long long>(hz);
}

ProcBackend& linux_proc_backend() {
  static LinuxBackend backend;
  return backend;
}

}  // namespace vm
