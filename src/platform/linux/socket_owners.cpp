/*
 * Maps socket inodes to the processes that hold them by reading the "socket:[inode]" links in each
 * <root>/proc/<pid>/fd folder. scan_pid reads one process's descriptors into an inode-to-pid map,
 * where a lower pid replaces a higher one for the same inode. list_pids, last_pid and newest_first
 * set the order of pids, and walk_procs runs scan_pid over them until a stop test is met.
 * socket_owners walks every process lowest first, find_socket_owners tries the likely pids before
 * walking the rest, and pids_holding checks a given list; each opens <root>/proc once and passes
 * that descriptor to the helpers.
 */
#include "platform/linux/socket_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/util/text.h"
#include "platform/files.h"

namespace vm {

namespace {

// The inode of a "socket:[12345]" link text.
bool socket_inode(const char* link, size_t n, uint64_t& inode) {
  static constexpr char kPre[] = "socket:[";
  constexpr size_t kPreLen = sizeof kPre - 1;
  // kPreLen is 8, so any link of 9 bytes or fewer is refused, "socket:[]" included; for
  // "socket:[12345]" n is 14 and the digits span 14 - 8 - 1 = 5 bytes.
  if (n <= kPreLen + 1 || std::memcmp(link, kPre, kPreLen) != 0 || link[n - 1] != ']') return false;
  auto v = parse_decimal<uint64_t>(std::string_view(link + kPreLen, n - kPreLen - 1));
  if (!v) return false;
  inode = *v;
  return true;
}

}  // namespace

namespace {

// The wanted socket inodes among one process's descriptors, added to `out`
// (a lower pid replaces a higher one). Returns how many were new to `out`.
size_t scan_pid(int procFd, uint32_t pid, const std::unordered_set<uint64_t>* wanted,
                std::unordered_map<uint64_t, uint32_t>& out) {
  // Socket links are at most 8 + 20 digits + 1 = 29 bytes, so the longer links that this buffer
  // drops are never sockets.
  char link[64];
  const std::string fdPath = std::to_string(pid) + "/fd";
  // Opening relative to procFd keeps every lookup inside the same <root>/proc.
  int fdDir = ::openat(procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir < 0) return 0;  // gone, or another user's
  DIR* fds = ::fdopendir(fdDir);
  if (!fds) {
    ::close(fdDir);
    return 0;
  }
  size_t added = 0;
  while (dirent* fe = ::readdir(fds)) {
    // Skips "." and "..", which are not descriptors.
    if (fe->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(fdDir, fe->d_name, link, sizeof link);
    // readlinkat does not add a terminator and cuts long targets silently, so a result that fills
    // the buffer is treated as unreadable, as errors are.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) continue;
    uint64_t inode;
    if (!socket_inode(link, static_cast<size_t>(n), inode)) continue;
    if (wanted && !wanted->count(inode)) continue;
    // emplace leaves an existing entry in place, so the pid is only swapped in below when it is
    // the lower one.
    auto [it, isNew] = out.emplace(inode, pid);
    if (isNew) ++added;
    else if (pid < it->second) it->second = pid;
  }
  ::closedir(fds);
  return added;
}

// The pids under <root>/proc, ascending.
std::vector<uint32_t> list_pids(int procFd) {
  std::vector<uint32_t> pids;
  // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed over to
  // keep procFd open for the caller.
  int dirFd = ::dup(procFd);
  if (dirFd < 0) return pids;
  DIR* procs = ::fdopendir(dirFd);
  if (!procs) {
    ::close(dirFd);
    return pids;
  }
  while (dirent* pe = ::readdir(procs))
    if (auto pid = proc_entry_pid(pe->d_name)) pids.push_back(*pid);
  ::closedir(procs);
  // Ascending order is the LowestFirst walk itself and is what the upper_bound in newest_first
  // needs.
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The pid handed out last: the fifth field of <root>/proc/loadavg
// ("0.10 0.20 0.30 1/345 6789"); 0 when unknown.
uint32_t last_pid(int procFd) {
  int fd = ::openat(procFd, "loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return 0;
  std::string_view text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // For "0.10 0.20 0.30 1/345 6789" the last space comes before "6789", which is parsed; text that
  // does not parse gives 0.
  auto space = text.rfind(' ');
  if (space == std::string_view::npos) return 0;
  return parse_decimal<uint32_t>(text.substr(space + 1)).value_or(0);
}

// Newest first: pids are handed out upwards and wrap around at the top, so
// the newest are those just below the last pid handed out, then the highest.
void newest_first(std::vector<uint32_t>& ascending, uint32_t last) {
  // Example: pids {1, 50, 200, 300} with last 210: wrap points at 300, the head becomes 200, 50, 1
  // and the tail stays 300, giving 200, 50, 1, 300.
  auto wrap = std::upper_bound(ascending.begin(), ascending.end(), last);
  std::reverse(ascending.begin(), wrap);
  std::reverse(wrap, ascending.end());
}

// Walks <root>/proc in `order`, skipping `skip`, until `enough` returns true.
template <class Enough>
void walk_procs(int procFd, OwnerWalk order, const std::unordered_set<uint32_t>& skip,
                const std::unordered_set<uint64_t>* wanted, std::unordered_map<uint64_t, uint32_t>& out,
                Enough enough) {
  std::vector<uint32_t> pids = list_pids(procFd);
  if (order == OwnerWalk::NewestFirst) newest_first(pids, last_pid(procFd));
  for (uint32_t pid : pids) {
    if (skip.count(pid)) continue;
    scan_pid(procFd, pid, wanted, out);
    // The stop test runs after each process, so at least one unskipped process is always read.
    if (enough()) break;
  }
}

int open_proc(const std::string& root) {
  return ::open(under_root(root, "/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::unordered_map<uint64_t, uint32_t> socket_owners(const std::string& root,
                                                     const std::unordered_set<uint64_t>* wanted) {
  std::unordered_map<uint64_t, uint32_t> out;
  // An empty set asks for nothing, unlike a null one, which asks for every inode.
  if (wanted && wanted->empty()) return out;
  int procFd = open_proc(root);
  if (procFd < 0) return out;
  // No skipped pids and a test that never stops, so every process is read.
  walk_procs(procFd, OwnerWalk::LowestFirst, {}, wanted, out, [] { return false; });
  ::close(procFd);
  return out;
}

std::unordered_map<uint64_t, uint32_t> find_socket_owners(const std::string& root,
                                                          const std::unordered_set<uint64_t>& wanted,
                                                          std::vector<uint32_t> likely, OwnerWalk order) {
  std::unordered_map<uint64_t, uint32_t> out;
  if (wanted.empty()) return out;
  int procFd = open_proc(root);
  if (procFd < 0) return out;
  // Sorting and removing duplicates means each likely pid is read once and the lowest holder among
  // them is met first.
  std::sort(likely.begin(), likely.end());
  likely.erase(std::unique(likely.begin(), likely.end()), likely.end());
  for (uint32_t pid : likely) {
    scan_pid(procFd, pid, &wanted, out);
    // out only ever holds wanted inodes, so equal sizes mean every inode has an owner.
    if (out.size() == wanted.size()) break;
  }
  if (out.size() < wanted.size()) {
    // The pids already read are skipped by the walk.
    const std::unordered_set<uint32_t> seen(likely.begin(), likely.end());
    walk_procs(procFd, order, seen, &wanted, out, [&] { return out.size() == wanted.size(); });
  }
  ::close(procFd);
  return out;
}

std::vector<uint32_t> pids_holding(const std::string& root, const std::vector<uint32_t>& pids, uint64_t inode) {
  std::vector<uint32_t> out;
  if (pids.empty() || inode == 0) return out;
  int procFd = open_proc(root);
  if (procFd < 0) return out;
  const std::unordered_set<uint64_t> wanted{inode};
  for (uint32_t pid : pids) {
    // A fresh map per pid, so each pid is judged only by its own descriptors.
    std::unordered_map<uint64_t, uint32_t> found;
    scan_pid(procFd, pid, &wanted, found);
    if (!found.empty()) out.push_back(pid);
  }
  ::close(procFd);
  return out;
}

std::string proc_comm(const std::string& root, uint32_t pid) {
  auto text = read_whole_file(under_root(root, "/proc") + "/" + std::to_string(pid) + "/comm");
  if (!text) return "";
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return *text;
}

}  // namespace vm
