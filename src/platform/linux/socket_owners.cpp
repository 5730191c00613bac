#include "platform/linux/socket_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/files.h"

namespace vm {

namespace {

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The inode of a "socket:[12345]" link text.
bool socket_inode(const char* link, size_t n, uint64_t& inode) {
  static constexpr char kPre[] = "socket:[";
  constexpr size_t kPreLen = sizeof kPre - 1;
  if (n <= kPreLen + 1 || std::memcmp(link, kPre, kPreLen) != 0 || link[n - 1] != ']') return false;
  uint64_t v = 0;
  for (size_t i = kPreLen; i + 1 < n; ++i) {
    char c = link[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  inode = v;
  return true;
}

}  // namespace

std::unordered_map<uint64_t, uint32_t> socket_owners(const std::string& root,
                                                     const std::unordered_set<uint64_t>* wanted) {
  std::unordered_map<uint64_t, uint32_t> out;
  if (wanted && wanted->empty()) return out;
  std::string procDir = under_root(root, "/proc");
  int procFd = ::open(procDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return out;
  DIR* procs = ::fdopendir(procFd);
  if (!procs) {
    ::close(procFd);
    return out;
  }
  char link[64];
  std::string fdPath;
  while (dirent* pe = ::readdir(procs)) {
    if (!all_digits(pe->d_name)) continue;
    uint64_t pid64 = parse_u64(pe->d_name).value_or(0);
    if (pid64 == 0 || pid64 > UINT32_MAX) continue;
    uint32_t pid = static_cast<uint32_t>(pid64);
    fdPath.assign(pe->d_name).append("/fd");
    int fdDir = ::openat(procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) continue;  // gone, or another user's
    DIR* fds = ::fdopendir(fdDir);
    if (!fds) {
      ::close(fdDir);
      continue;
    }
    while (dirent* fe = ::readdir(fds)) {
      if (fe->d_name[0] == '.') continue;
      ssize_t n = ::readlinkat(fdDir, fe->d_name, link, sizeof link);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof link) continue;
      uint64_t inode;
      if (!socket_inode(link, static_cast<size_t>(n), inode)) continue;
      if (wanted && !wanted->count(inode)) continue;
      auto [it, added] = out.emplace(inode, pid);
      if (!added && pid < it->second) it->second = pid;
    }
    ::closedir(fds);
  }
  ::closedir(procs);
  return out;
}

std::string proc_comm(const std::string& root, uint32_t pid) {
  auto text = read_whole_file(under_root(root, "/proc") + "/" + std::to_string(pid) + "/comm");
  if (!text) return "";
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return *text;
}

}  // namespace vm
