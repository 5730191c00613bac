#include "platform/linux/procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/util/clock.h"
#include "core/util/text.h"
#include "platform/files.h"
#include "platform/system.h"

namespace vm {

namespace {

// The value of a "Key:   123 kB" line, in bytes when it carries kB.
bool kb_field(std::string_view line, std::string_view key, uint64_t& out) {
  if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') return false;
  auto v = leading_decimal(line.substr(key.size() + 1));
  if (!v) return false;
  out = line.find("kB") != std::string_view::npos ? *v * 1024 : *v;
  return true;
}

}  // namespace

bool parse_proc_stat(std::string_view text, ProcStat& e) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  std::string_view name = text.substr(open + 1, close - open - 1);
  std::string_view rest = text.substr(close + 1);
  // Fields after the name, counted from 0 = state (field 3 of stat); only
  // those used are converted.
  constexpr uint32_t kUsed = 1u << 1 | 1u << 11 | 1u << 12 | 1u << 17 | 1u << 19 | 1u << 23 | 1u << 24 | 1u << 25;
  uint64_t vals[26] = {};
  size_t idx = 0;
  size_t i = 0;
  char state = 0;
  while (i < rest.size() && idx < 26) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i == start) break;
    std::string_view tok = rest.substr(start, i - start);
    if (idx == 0) {
      state = tok[0];
    } else if (kUsed >> idx & 1u) {
      auto v = leading_decimal(tok);
      vals[idx] = v ? *v : 0;
    }
    ++idx;
    if (i < rest.size() && rest[i] == '\n') break;
  }
  if (idx < 20) return false;
  e.name.assign(name);
  e.state = state;
  e.ppid = static_cast<uint32_t>(vals[1]);
  e.cpuTicks = vals[11] + vals[12];
  e.threads = static_cast<uint32_t>(std::min<uint64_t>(vals[17], UINT32_MAX));
  e.startTicks = vals[19];
  // startcode, endcode and startstack in one number, never 0 with a map
  // (another user's process shows only "1 1 0": that it has one).
  const uint64_t code = vals[23], codeEnd = vals[24], stack = vals[25];
  e.image = (code | codeEnd | stack) == 0 ? 0 : (code ^ (codeEnd << 1) ^ (stack * 0x9e3779b97f4a7c15u)) | 1u;
  return true;
}

void parse_proc_status(std::string_view text, ProcEntry& e) {
  uint64_t rssAnon = 0, rssShmem = 0, vmSwap = 0, rss = 0;
  bool haveAnon = false, haveRss = false;
  e.hasUid = false;
  for_lines(text, [&](std::string_view line) {
    if (line.empty()) return;
    switch (line[0]) {
      case 'U':
        if (line.compare(0, 4, "Uid:") == 0) {
          if (auto v = leading_decimal(line.substr(4))) {
            e.uid = static_cast<uint32_t>(*v);
            e.hasUid = true;
          }
        }
        break;
      case 'V':
        if (kb_field(line, "VmRSS", rss)) haveRss = true;
        else kb_field(line, "VmSwap", vmSwap);
        break;
      case 'R':
        if (kb_field(line, "RssAnon", rssAnon)) haveAnon = true;
        else kb_field(line, "RssShmem", rssShmem);
        break;
      default: break;
    }
  });
  e.rss = haveRss ? rss : 0;
  e.hasFootprint = haveAnon;
  e.footprint = haveAnon ? rssAnon + rssShmem + vmSwap : 0;
}

bool parse_proc_io(std::string_view text, uint64_t& read, uint64_t& write) {
  bool r = false, w = false;
  for_lines(text, [&](std::string_view line) {
    if (line.compare(0, 11, "read_bytes:") == 0) {
      if (auto v = leading_decimal(line.substr(11))) read = *v, r = true;
    } else if (line.compare(0, 12, "write_bytes:") == 0) {
      if (auto v = leading_decimal(line.substr(12))) write = *v, w = true;
    }
  });
  return r && w;
}

std::string unified_cgroup(std::string_view text) {
  std::optional<std::string> out;
  for_lines(text, [&](std::string_view line) {
    if (!out && starts_with(line, "0::")) out = std::string(line.substr(3));
  });
  return out.value_or("");
}

uint64_t pids_to_probe(uint64_t prev, uint64_t last, size_t known) {
  if (prev == 0 || last <= prev) return 0;
  // A pid asked about costs two calls; listing costs about what asking
  // after an eighth of the listed processes does.
  const uint64_t most = 16 + known / 8;
  return last - prev <= most ? last - prev : 0;
}

uint64_t raise_fd_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(rl.rlim_cur, 65536) : rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return rl.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<uint64_t>(rl.rlim_cur);
}

// What the reader keeps per process beside its entry.
struct ProcTrack {
  uint64_t startTicks = 0;
  uint64_t cpuTicks = 0;
  uint64_t image = 0;  // of the latest stat that showed one
  uint64_t ioRead = 0, ioWrite = 0;
  bool ioValid = false;
  bool ioDenied = false;
  double lastSeconds = 0;
  double detailSeconds = 0;  // when status and io were last read
  double firstSeconds = 0;   // when this (pid, start time) was first read
  // The run time (ns) read just before the last stat, and where from: the
  // process's CPU clock (all threads), or the main thread's schedstat
  // through a kept descriptor while it was the only thread.
  uint64_t runNs = 0;
  enum class Run : uint8_t { None, Clock, Sched } runFrom = Run::None;
  bool noSched = false;  // no schedstat here: stat every time
  bool quiet = false;    // the latest refresh kept its stat figures
  int fdStat = -1, fdStatus = -1, fdIo = -1, fdSched = -1;
};

struct ProcReader::Impl {
  std::string root;
  std::string procDir;
  ProcReaderOptions opt;
  uint64_t btime = 0;
  uint64_t clkTck = 100;
  uint64_t fdBudget = 0;
  size_t openFds = 0;
  // The table and its bookkeeping, index for index; the next refresh is
  // built in the spare pair, so a steady table allocates nothing.
  std::vector<ProcEntry> procs, spareProcs;
  std::vector<ProcTrack> tracks, spareTracks;
  int dirFd = -1;  // the proc folder, kept open: listed again from its start
  // The newest pid handed out (the last field of loadavg), on the live
  // system only: while it stays the same no process was added, so the
  // folder is not listed again.
  int fdLoadavg = -1;
  bool watchLastPid = false;
  bool noPidfd = false;  // asking by pid is refused here: always list
  uint64_t lastPid = 0, prevLastPid = 0;
  std::vector<uint32_t> pids;
  std::vector<uint32_t> gone;  // ended, replaced or zombie this refresh
  std::vector<char> listing;
  std::vector<char> buf;
  ProcStat stat;

  Impl(std::string r, ProcReaderOptions o);
  ~Impl();
  double now_seconds() const;
  bool open_dir();
  void list_pids();
  int open_at(uint32_t pid, const char* name) const;
  bool read_file(uint32_t pid, int& fd, const char* name, std::string_view& out, int& err);
  bool pid_added();
  bool probe_new();
  int leads_process(uint32_t pid);
  bool maybe_new(uint32_t pid) const;
  bool clock_run(uint32_t pid, uint64_t& ns) const;
  int still_running(const ProcEntry& e, ProcTrack& t);
  bool read_changing(ProcEntry& e, ProcTrack& t, bool first, double now);
  void reread_orphans();
  void close_fds(ProcTrack& t);
  void close_fd(int& fd);
  void read_details(ProcEntry& e);
};

namespace {

// "<pid>/<name>" below the proc folder.
struct PidPath {
  char text[48];
  PidPath(uint32_t pid, const char* name) {
    auto r = std::to_chars(text, text + 16, pid);
    *r.ptr++ = '/';
    size_t n = std::strlen(name);
    std::memcpy(r.ptr, name, n + 1);
  }
};

// The whole file from its start into `buf`. A /proc file hands over all it
// has in one read when the buffer is large enough, so a read that leaves
// room is the end and no second read is spent to see it.
bool pread_whole(int fd, std::vector<char>& buf, std::string_view& out) {
  size_t have = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data() + have, buf.size() - have, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    have += static_cast<size_t>(n);
    if (n == 0 || have < buf.size()) break;
    buf.resize(buf.size() * 2);
  }
  out = std::string_view(buf.data(), have);
  return true;
}

}  // namespace

ProcReader::Impl::Impl(std::string r, ProcReaderOptions o)
    : root(std::move(r)), procDir(under_root(root, "/proc")), opt(std::move(o)), listing(32768), buf(4096) {
  long tck = ::sysconf(_SC_CLK_TCK);
  if (tck > 0) clkTck = static_cast<uint64_t>(tck);
  if (root == "/") {
    btime = boot_time_once();
    // Only where /proc shows this process's own pid namespace does its
    // newest pid cover every process listed.
    char self[32];
    ssize_t n = ::readlink((procDir + "/self").c_str(), self, sizeof self - 1);
    watchLastPid =
        n > 0 && leading_decimal(std::string_view(self, static_cast<size_t>(n))) == static_cast<uint64_t>(::getpid());
  } else if (auto st = read_whole_file(procDir + "/stat")) {
    size_t p = st->find("\nbtime ");
    if (p != std::string::npos) btime = leading_decimal(std::string_view(*st).substr(p + 7)).value_or(0);
  }
  if (!opt.sinceBoot && root == "/") {
    opt.sinceBoot = [] {
      timespec ts{};
      ::clock_gettime(CLOCK_BOOTTIME, &ts);
      return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
  }
  if (opt.keepFds) {
    uint64_t soft = 1024;
    if (opt.raiseFdLimit) {
      soft = raise_fd_limit();
    } else {
      rlimit rl{};
      if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) soft = rl.rlim_cur == RLIM_INFINITY ? 65536 : rl.rlim_cur;
    }
    fdBudget = soft > opt.fdReserve ? soft - opt.fdReserve : 0;
  }
}

ProcReader::Impl::~Impl() {
  for (auto& t : tracks) close_fds(t);
  if (dirFd >= 0) ::close(dirFd);
  if (fdLoadavg >= 0) ::close(fdLoadavg);
}

double ProcReader::Impl::now_seconds() const {
  if (opt.clock) return opt.clock();
  return mono_secs();
}

void ProcReader::Impl::close_fd(int& fd) {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
  --openFds;
}

void ProcReader::Impl::close_fds(ProcTrack& t) {
  close_fd(t.fdStat);
  close_fd(t.fdStatus);
  close_fd(t.fdIo);
  close_fd(t.fdSched);
  t.runFrom = ProcTrack::Run::None;
}

bool ProcReader::Impl::open_dir() {
  if (dirFd < 0) dirFd = ::open(procDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return dirFd >= 0;
}

// The numeric names of the proc folder, ascending, through the kept
// descriptor and buffer.
void ProcReader::Impl::list_pids() {
  pids.clear();
  if (!open_dir()) return;
  // Read before listing: a process added during the listing moves it again.
  const bool added = pid_added();
  if (!procs.empty()) {
    if (!added) {
      for (const ProcEntry& e : procs) pids.push_back(e.pid);
      return;
    }
    if (probe_new()) return;
    pids.clear();
  }
  if (::lseek(dirFd, 0, SEEK_SET) != 0) {
    ::close(dirFd);
    dirFd = -1;
    if (!open_dir()) return;
  }
  for (;;) {
    ssize_t n = ::getdents64(dirFd, listing.data(), listing.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(listing.data() + off);
      off += d->d_reclen;
      if (auto pid = proc_entry_pid(d->d_name)) pids.push_back(*pid);
    }
  }
  std::sort(pids.begin(), pids.end());
}

// False only when the newest pid is the one seen at the previous call. A
// pid namespace hands pids out in turn, so no new process can appear
// without moving it (a full wrap-around between two refreshes aside).
bool ProcReader::Impl::pid_added() {
  if (!watchLastPid) return true;
  if (fdLoadavg < 0) fdLoadavg = ::openat(dirFd, "loadavg", O_RDONLY | O_CLOEXEC);
  std::string_view text;
  if (fdLoadavg < 0 || !pread_whole(fdLoadavg, buf, text)) return true;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  auto v = leading_decimal(text.substr(text.rfind(' ') + 1));
  if (!v) return true;
  bool added = *v != lastPid;
  prevLastPid = lastPid;
  lastPid = *v;
  return added;
}

// The table's pids and those of the few pids handed out since the previous
// refresh that lead a process (most are new threads' ids), in order; false
// when the folder must be listed instead. A process among the table's that
// ended is left out when its files are read.
bool ProcReader::Impl::probe_new() {
  if (!watchLastPid || noPidfd) return false;
  const uint64_t n = pids_to_probe(prevLastPid, lastPid, procs.size());
  if (n == 0) return false;
  for (const ProcEntry& e : procs) pids.push_back(e.pid);
  const size_t known = pids.size();
  for (uint64_t p = lastPid - n + 1; p <= lastPid; ++p) {
    const auto pid = static_cast<uint32_t>(p);
    const int leads = leads_process(pid);
    if (leads < 0) return false;
    if (leads > 0 && !std::binary_search(pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(known), pid))
      pids.push_back(pid);
  }
  std::inplace_merge(pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(known), pids.end());
  return true;
}

// 1 when `pid` is a process (a thread group's leader, as the folder lists
// them), 0 when it is a thread of one or no longer there, -1 when this
// system does not say.
int ProcReader::Impl::leads_process(uint32_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return 1;
  }
  // Gone, or a thread's id (refused as EINVAL by older kernels, ENOENT by newer).
  if (errno == ESRCH || errno == EINVAL || errno == ENOENT) return 0;
  // Out of descriptors this once; an older kernel or a filter for good.
  if (errno == ENOSYS || errno == EPERM || errno == EACCES) noPidfd = true;
  return -1;
}

// The pid may have been handed out since the previous refresh, so may now
// belong to another process.
bool ProcReader::Impl::maybe_new(uint32_t pid) const {
  if (prevLastPid == 0 || lastPid == 0) return true;
  if (prevLastPid <= lastPid) return pid > prevLastPid && pid <= lastPid;
  return pid > prevLastPid || pid <= lastPid;  // wrapped around
}

// The process's CPU time from its CPU clock: one call covering all its
// threads. Asked by pid, so only where the pid cannot have been reused.
bool ProcReader::Impl::clock_run(uint32_t pid, uint64_t& ns) const {
  if (!watchLastPid || maybe_new(pid)) return false;
  timespec ts{};
  // The process CPU clock of `pid`, scheduler-precise (the kernel's encoding).
  auto id = static_cast<clockid_t>((~pid << 3) | 2u);
  if (::clock_gettime(id, &ts) != 0) return false;
  ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  return true;
}

int ProcReader::Impl::open_at(uint32_t pid, const char* name) const {
  PidPath p(pid, name);
  return ::openat(dirFd, p.text, O_RDONLY | O_CLOEXEC);
}

bool ProcReader::Impl::read_file(uint32_t pid, int& fd, const char* name, std::string_view& out, int& err) {
  err = 0;
  if (fd >= 0) {
    if (pread_whole(fd, buf, out)) return true;
    err = errno;
    return false;
  }
  int f = open_at(pid, name);
  if (f < 0) {
    err = errno;
    return false;
  }
  bool ok = pread_whole(f, buf, out);
  if (!ok) err = errno;
  if (ok && opt.keepFds && openFds < fdBudget) {
    fd = f;
    ++openFds;
  } else {
    ::close(f);
  }
  return ok;
}

// 1 when the process has not run since its last reading, so its stat (CPU
// time, state, name, thread count: none changes without the process
// running; a new parent is caught apart) stands; 0 when stat must be read;
// -1 when the process has ended. Either reading is cheaper than stat.
int ProcReader::Impl::still_running(const ProcEntry& e, ProcTrack& t) {
  uint64_t run = 0;
  ProcTrack::Run from = ProcTrack::Run::None;
  // Past the descriptor budget an open per refresh would cost more than it saves.
  bool keep = opt.keepFds && (t.fdSched >= 0 || openFds < fdBudget);
  if (clock_run(e.pid, run)) {
    from = ProcTrack::Run::Clock;
  } else if (e.threads == 1 && !t.noSched && keep) {
    std::string_view text;
    int err = 0;
    if (read_file(e.pid, t.fdSched, "schedstat", text, err)) {
      // Only a kept descriptor is sure to be the same process: through a
      // new open a reused pid could answer.
      if (t.fdSched >= 0) from = ProcTrack::Run::Sched;
      run = leading_decimal(text).value_or(0);
    } else if (err == ESRCH) {
      return -1;
    } else {
      t.noSched = true;
    }
  }
  if (run == 0) from = ProcTrack::Run::None;  // no scheduler statistics
  bool same = from != ProcTrack::Run::None && from == t.runFrom && run == t.runNs;
  t.runNs = run;
  t.runFrom = from;
  return same ? 1 : 0;
}

bool ProcReader::Impl::read_changing(ProcEntry& e, ProcTrack& t, bool first, double now) {
  int err = 0;
  std::string_view text;
  uint64_t prevTicks = t.cpuTicks, prevStart = t.startTicks;
  t.quiet = false;
  if (!first) {
    int idle = still_running(e, t);
    if (idle < 0) return false;
    t.quiet = idle > 0;
  }
  if (!t.quiet) {
    if (!read_file(e.pid, t.fdStat, "stat", text, err)) return false;
    if (!parse_proc_stat(text, stat)) return false;
    // An exec keeps the pid and start time but maps another program, and
    // mostly renames the process; a wrapper script that execs the program
    // it is named after keeps the name. Either way its details are read
    // again, at once and whatever its age.
    if (!first && (stat.name != e.name || (stat.image != 0 && t.image != 0 && stat.image != t.image)))
      e.detailsRead = false;
    if (stat.image != 0) t.image = stat.image;
    e.name.assign(stat.name);
    e.state = stat.state;
    e.ppid = stat.ppid;
    e.threads = stat.threads;
    t.cpuTicks = stat.cpuTicks;
    t.startTicks = stat.startTicks;
    // The main thread's run time stands for the process only while it is alone.
    if (stat.threads != 1 && t.runFrom == ProcTrack::Run::Sched) t.runFrom = ProcTrack::Run::None;
  }
  if (!first && t.startTicks != prevStart) {
    // The pid was reused by a new process: start over.
    gone.push_back(e.pid);
    first = true;
    e.detailsRead = false;
    e.args.clear();
    e.exe.clear();
    e.cgroup.clear();
    t.ioValid = t.ioDenied = false;
    close_fd(t.fdStatus);
    close_fd(t.fdIo);
    close_fd(t.fdSched);
    t.runFrom = ProcTrack::Run::None;
    t.noSched = false;
  }
  // Integer division, the same every refresh, so the start time never wobbles.
  e.start = btime + t.startTicks / clkTck;
  if (first) {
    t.firstSeconds = now;
    e.cpu = 0;
  } else {
    double dt = now - t.lastSeconds;
    double used =
        t.cpuTicks >= prevTicks ? static_cast<double>(t.cpuTicks - prevTicks) / static_cast<double>(clkTck) : 0;
    double pct = dt > 0 ? used / dt * 100.0 : 0.0;
    e.cpu = std::isfinite(pct) ? static_cast<float>(pct) : 0.0f;
  }
  e.readBytes = e.writeBytes = 0;
  // Most processes sleep through a tick: without CPU time their memory and
  // I/O figures stand, so only whether they ran is read for them.
  if (!first && t.cpuTicks == prevTicks && now - t.detailSeconds < opt.idleRereadSeconds) {
    t.lastSeconds = now;
    e.fresh = false;
    return true;
  }
  t.detailSeconds = now;
  if (!read_file(e.pid, t.fdStatus, "status", text, err)) return false;
  parse_proc_status(text, e);
  // Storage I/O is charged to the process doing it: none without running.
  if (!t.ioDenied && !t.quiet) {
    uint64_t r = 0, w = 0;
    if (read_file(e.pid, t.fdIo, "io", text, err) && parse_proc_io(text, r, w)) {
      if (!first && t.ioValid) {
        e.readBytes = r >= t.ioRead ? r - t.ioRead : 0;
        e.writeBytes = w >= t.ioWrite ? w - t.ioWrite : 0;
      }
      t.ioRead = r;
      t.ioWrite = w;
      t.ioValid = true;
    } else if (err == ESRCH) {
      return false;
    } else {
      // Another user's process (EACCES) or no io accounting: not asked again.
      t.ioDenied = true;
      t.ioValid = false;
    }
  }
  t.lastSeconds = now;
  e.fresh = first;
  return true;
}

// A process whose parent ended is handed to another without running: the
// parent of a child that kept its stat is read again.
void ProcReader::Impl::reread_orphans() {
  for (const ProcEntry& e : procs)
    if (e.state == 'Z') gone.push_back(e.pid);
  if (gone.empty()) return;
  std::sort(gone.begin(), gone.end());
  for (size_t i = 0; i < procs.size(); ++i) {
    ProcEntry& e = procs[i];
    ProcTrack& t = tracks[i];
    if (!t.quiet || !std::binary_search(gone.begin(), gone.end(), e.ppid)) continue;
    std::string_view text;
    int err = 0;
    t.runFrom = ProcTrack::Run::None;  // whatever else moved is read in full next time
    if (read_file(e.pid, t.fdStat, "stat", text, err) && parse_proc_stat(text, stat) && stat.startTicks == t.startTicks)
      e.ppid = stat.ppid;
  }
}

void ProcReader::Impl::read_details(ProcEntry& e) {
  std::vector<std::string> args;
  int fd = open_at(e.pid, "cmdline");
  if (fd >= 0) {
    std::string cmd;
    if (pread_all(fd, cmd)) args = split_nul(cmd);
    ::close(fd);
  }
  // A young process that still runs what it ran at the last reading keeps
  // the rest of its details.
  if (e.detailsRead && args == e.args) return;
  e.detailsRead = true;
  ++e.detailsGen;
  e.args = std::move(args);
  auto link = [this, &e](const char* name) {
    PidPath p(e.pid, name);
    char target[4096];
    ssize_t n = ::readlinkat(dirFd, p.text, target, sizeof target);
    if (n < 0 || static_cast<size_t>(n) >= sizeof target) return std::string();
    return std::string(target, static_cast<size_t>(n));
  };
  bool deleted = false;
  e.exe = strip_deleted(link("exe"), &deleted);
  e.exeReplaced = deleted || starts_with(e.exe, "/memfd:");
  fd = open_at(e.pid, "cgroup");
  if (fd >= 0) {
    std::string cg;
    if (pread_all(fd, cg)) e.cgroup = unified_cgroup(cg);
    ::close(fd);
  }
}

ProcReader::ProcReader(std::string root, ProcReaderOptions opt)
    : impl_(std::make_unique<Impl>(std::move(root), std::move(opt))) {}

ProcReader::~ProcReader() = default;

const std::vector<ProcEntry>& ProcReader::procs() const { return impl_->procs; }
uint64_t ProcReader::boot_time() const { return impl_->btime; }
const std::string& ProcReader::root() const { return impl_->root; }
size_t ProcReader::open_fds() const { return impl_->openFds; }

void ProcReader::refresh() {
  Impl& m = *impl_;
  double now = m.now_seconds();
  m.list_pids();
  std::vector<ProcEntry>& next = m.spareProcs;
  std::vector<ProcTrack>& nextTracks = m.spareTracks;
  next.clear();
  nextTracks.clear();
  m.gone.clear();
  next.reserve(m.pids.size());
  nextTracks.reserve(m.pids.size());
  size_t j = 0;
  auto drop = [&m](size_t k) {
    m.gone.push_back(m.procs[k].pid);
    m.close_fds(m.tracks[k]);
  };
  for (uint32_t pid : m.pids) {
    while (j < m.procs.size() && m.procs[j].pid < pid) drop(j++);
    if (j < m.procs.size() && m.procs[j].pid == pid) {
      ProcEntry& old = m.procs[j];
      ProcTrack& oldTrack = m.tracks[j++];
      if (m.read_changing(old, oldTrack, false, now)) {
        next.push_back(std::move(old));
        nextTracks.push_back(oldTrack);
        oldTrack.fdStat = oldTrack.fdStatus = oldTrack.fdIo = oldTrack.fdSched = -1;  // moved
        continue;
      }
      // Ended, or replaced by a new process under the same pid.
      drop(j - 1);
    }
    next.emplace_back();
    nextTracks.emplace_back();
    next.back().pid = pid;
    if (!m.read_changing(next.back(), nextTracks.back(), true, now)) {
      m.close_fds(nextTracks.back());
      next.pop_back();
      nextTracks.pop_back();
    }
  }
  while (j < m.procs.size()) drop(j++);
  m.procs.swap(next);
  m.tracks.swap(nextTracks);
  m.reread_orphans();
}

void ProcReader::refresh_new() {
  Impl& m = *impl_;
  if (m.dirFd < 0) return;
  double now = m.now_seconds();
  // Youth is judged by the process's own age where it is known, so the
  // processes already running when the program starts are not all read again.
  const bool byAge = static_cast<bool>(m.opt.sinceBoot);
  const double boot = byAge ? m.opt.sinceBoot() : 0;
  const double tck = static_cast<double>(m.clkTck);
  for (size_t i = 0; i < m.procs.size(); ++i) {
    ProcEntry& e = m.procs[i];
    const ProcTrack& t = m.tracks[i];
    bool young = byAge ? boot - static_cast<double>(t.startTicks) / tck < m.opt.settleSeconds
                       : now - t.firstSeconds < m.opt.settleSeconds;
    // A process that has not run since its last reading has not rewritten
    // its command line either.
    if (e.detailsRead && (!young || t.quiet)) continue;
    m.read_details(e);
  }
}

}  // namespace vm
