#include "platform/linux/procfs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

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

bool parse_proc_stat(std::string_view text, ProcEntry& e) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  e.name = std::string(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Fields after the name, counted from 0 = state (field 3 of stat).
  uint64_t vals[22] = {};
  size_t idx = 0;
  size_t i = 0;
  char state = 0;
  while (i < rest.size() && idx < 22) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i == start) break;
    std::string_view tok = rest.substr(start, i - start);
    if (idx == 0) {
      state = tok[0];
    } else {
      auto v = leading_decimal(tok);
      vals[idx] = v ? *v : 0;  // negative fields (priority, nice) are not used
    }
    ++idx;
    if (i < rest.size() && rest[i] == '\n') break;
  }
  if (idx < 20) return false;
  e.state = state;
  e.ppid = static_cast<uint32_t>(vals[1]);
  e.cpuTicks = vals[11] + vals[12];
  e.threads = static_cast<uint32_t>(std::min<uint64_t>(vals[17], UINT32_MAX));
  e.startTicks = vals[19];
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

ProcReader::ProcReader(std::string root, ProcReaderOptions opt)
    : root_(std::move(root)), procDir_(under_root(root_, "/proc")), opt_(std::move(opt)) {
  long tck = ::sysconf(_SC_CLK_TCK);
  if (tck > 0) clkTck_ = static_cast<uint64_t>(tck);
  long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) pageSize_ = static_cast<uint64_t>(page);
  if (root_ == "/") {
    btime_ = boot_time_once();
  } else if (auto st = read_whole_file(procDir_ + "/stat")) {
    size_t p = st->find("\nbtime ");
    if (p != std::string::npos) btime_ = leading_decimal(std::string_view(*st).substr(p + 7)).value_or(0);
  }
  if (!opt_.sinceBoot && root_ == "/") {
    opt_.sinceBoot = [] {
      timespec ts{};
      ::clock_gettime(CLOCK_BOOTTIME, &ts);
      return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
  }
  if (opt_.keepFds) {
    uint64_t soft = 1024;
    if (opt_.raiseFdLimit) {
      soft = raise_fd_limit();
    } else {
      rlimit rl{};
      if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) soft = rl.rlim_cur == RLIM_INFINITY ? 65536 : rl.rlim_cur;
    }
    fdBudget_ = soft > opt_.fdReserve ? soft - opt_.fdReserve : 0;
  }
}

ProcReader::~ProcReader() {
  for (auto& e : procs_) close_fds(e);
}

double ProcReader::now_seconds() const {
  if (opt_.clock) return opt_.clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ProcReader::close_fds(ProcEntry& e) {
  for (int* fd : {&e.fdStat, &e.fdStatus, &e.fdIo}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
      --openFds_;
    }
  }
}

bool ProcReader::read_file(ProcEntry& e, int& fd, const char* name, std::string& out, int& err) {
  err = 0;
  if (fd >= 0) {
    if (pread_all(fd, out)) return true;
    err = errno;
    return false;
  }
  std::string path = procDir_ + "/" + std::to_string(e.pid) + "/" + name;
  int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) {
    err = errno;
    return false;
  }
  bool ok = pread_all(f, out);
  if (!ok) err = errno;
  if (ok && opt_.keepFds && openFds_ < fdBudget_) {
    fd = f;
    ++openFds_;
  } else {
    ::close(f);
  }
  return ok;
}

bool ProcReader::read_changing(ProcEntry& e, bool first, double now) {
  int err = 0;
  if (!read_file(e, e.fdStat, "stat", buf_, err)) return false;
  uint64_t prevTicks = e.cpuTicks, prevStart = e.startTicks;
  std::string prevName = e.name;
  if (!parse_proc_stat(buf_, e)) return false;
  // An exec keeps the pid and start time but renames the process.
  if (!first && e.name != prevName) e.detailsRead = false;
  if (!first && e.startTicks != prevStart) {
    // The pid was reused by a new process: start over.
    first = true;
    e.detailsRead = false;
    e.args.clear();
    e.exe.clear();
    e.cwd.clear();
    e.cgroup.clear();
    e.ioValid = e.ioDenied = false;
    if (e.fdStatus >= 0) ::close(e.fdStatus), e.fdStatus = -1, --openFds_;
    if (e.fdIo >= 0) ::close(e.fdIo), e.fdIo = -1, --openFds_;
  }
  // Integer division, the same every refresh, so the start time never wobbles.
  e.start = btime_ + e.startTicks / clkTck_;
  if (first) {
    e.firstSeconds = now;
    e.cpu = 0;
  } else {
    double dt = now - e.lastSeconds;
    double used =
        e.cpuTicks >= prevTicks ? static_cast<double>(e.cpuTicks - prevTicks) / static_cast<double>(clkTck_) : 0;
    double pct = dt > 0 ? used / dt * 100.0 : 0.0;
    e.cpu = std::isfinite(pct) ? static_cast<float>(pct) : 0.0f;
  }
  e.readBytes = e.writeBytes = 0;
  // Most processes sleep through a tick: without CPU time their memory and
  // I/O figures stand, so only /proc/<pid>/stat is read for them.
  if (!first && e.cpuTicks == prevTicks && now - e.detailSeconds < opt_.idleRereadSeconds) {
    e.lastSeconds = now;
    e.fresh = false;
    return true;
  }
  e.detailSeconds = now;
  if (!read_file(e, e.fdStatus, "status", buf_, err)) return false;
  parse_proc_status(buf_, e);
  if (!e.ioDenied) {
    uint64_t r = 0, w = 0;
    if (read_file(e, e.fdIo, "io", buf_, err) && parse_proc_io(buf_, r, w)) {
      if (!first && e.ioValid) {
        e.readBytes = r >= e.ioRead ? r - e.ioRead : 0;
        e.writeBytes = w >= e.ioWrite ? w - e.ioWrite : 0;
      }
      e.ioRead = r;
      e.ioWrite = w;
      e.ioValid = true;
    } else if (err == ESRCH) {
      return false;
    } else {
      // Another user's process (EACCES) or no io accounting: not asked again.
      e.ioDenied = true;
      e.ioValid = false;
    }
  }
  e.lastSeconds = now;
  e.fresh = first;
  return true;
}

void ProcReader::refresh() {
  double now = now_seconds();
  std::vector<uint32_t> pids;
  for (const std::string& n : list_dir(procDir_)) {
    if (n.empty() || n.size() > 10 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    uint64_t v = leading_decimal(n).value_or(0);
    if (v == 0 || v > UINT32_MAX) continue;
    pids.push_back(static_cast<uint32_t>(v));
  }
  std::sort(pids.begin(), pids.end());
  std::vector<ProcEntry> next;
  next.reserve(pids.size());
  size_t j = 0;
  for (uint32_t pid : pids) {
    while (j < procs_.size() && procs_[j].pid < pid) close_fds(procs_[j++]);
    if (j < procs_.size() && procs_[j].pid == pid) {
      ProcEntry& old = procs_[j++];
      if (read_changing(old, false, now)) {
        next.push_back(std::move(old));
        old.fdStat = old.fdStatus = old.fdIo = -1;  // moved
        continue;
      }
      // Ended, or replaced by a new process under the same pid.
      close_fds(old);
    }
    ProcEntry e;
    e.pid = pid;
    if (read_changing(e, true, now)) {
      next.push_back(std::move(e));
    } else {
      close_fds(e);
    }
  }
  while (j < procs_.size()) close_fds(procs_[j++]);
  procs_ = std::move(next);
}

void ProcReader::refresh_new() {
  double now = now_seconds();
  // Youth is judged by the process's own age where it is known, so the
  // processes already running when the program starts are not all read again.
  const bool byAge = static_cast<bool>(opt_.sinceBoot);
  const double boot = byAge ? opt_.sinceBoot() : 0;
  const double tck = static_cast<double>(clkTck_);
  for (ProcEntry& e : procs_) {
    bool young = byAge ? boot - static_cast<double>(e.startTicks) / tck < opt_.settleSeconds
                       : now - e.firstSeconds < opt_.settleSeconds;
    if (e.detailsRead && !young) continue;
    std::string dir = procDir_ + "/" + std::to_string(e.pid);
    std::vector<std::string> args;
    if (auto cmd = read_whole_file(dir + "/cmdline")) {
      size_t pos = 0;
      while (pos < cmd->size()) {
        size_t end = cmd->find('\0', pos);
        if (end == std::string::npos) end = cmd->size();
        args.push_back(cmd->substr(pos, end - pos));
        pos = end + 1;
      }
    }
    // A young process that still runs what it ran at the last reading keeps
    // the rest of its details.
    if (e.detailsRead && args == e.args) continue;
    e.detailsRead = true;
    ++e.detailsGen;
    e.args = std::move(args);
    bool deleted = false;
    auto strip_deleted = [&deleted](std::string s) {
      static const std::string kDel = " (deleted)";
      if (s.size() > kDel.size() && s.compare(s.size() - kDel.size(), kDel.size(), kDel) == 0) {
        s.resize(s.size() - kDel.size());
        deleted = true;
      }
      return s;
    };
    e.exe = strip_deleted(read_link(dir + "/exe").value_or(""));
    e.exeReplaced = deleted || starts_with(e.exe, "/memfd:");
    e.cwd = strip_deleted(read_link(dir + "/cwd").value_or(""));
    if (auto cg = read_whole_file(dir + "/cgroup")) e.cgroup = unified_cgroup(*cg);
  }
}

}  // namespace vm
