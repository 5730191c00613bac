/*
 * Reads data files defensively and writes them with clean-up of earlier moved-aside copies.
 * read_data_file opens without blocking, checks type and size, and reads the whole file; any
 * failure but a missing file moves the file aside with a timestamped name. write_data_file writes
 * atomically, then reads the file back and, when it matches and `reads` accepts it, prunes the
 * copies down to the newest kUnreadableKept.
 */
#include "core/util/data_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/util/clock.h"
#include "core/util/files.h"

namespace vm {
namespace {

// Local date and time, sortable as text: 2026-12-13-225638.
std::string stamp(uint64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm lt {};
  char buf[32];
  if (!localtime_r(&secs, &lt) || std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &lt) == 0)
    return std::to_string(ms);
  return buf;
}

bool exists(const std::string& p) {
  struct stat st;
  // lstat, so a dangling symbolic link still counts as something there.
  return ::lstat(p.c_str(), &st) == 0;
}

// The moved-aside copies of `name` in `dir`.
std::vector<std::string> list_copies(const std::filesystem::path& dir, const std::string& name) {
  const std::string prefix = name + ".unreadable-";
  std::vector<std::string> copies;
  // A bare file name has an empty parent path, which means the current directory.
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, prefix.size(), prefix) == 0) copies.push_back(n);
    }
    ::closedir(d);
  }
  return copies;
}

// Removes all but the newest kUnreadableKept of `copies` in `dir`.
void prune_copies(const std::filesystem::path& dir, const std::vector<std::string>& copies) {
  if (copies.size() <= static_cast<size_t>(kUnreadableKept)) return;
  // Oldest move first: a rename sets the status-change time; the name (its
  // time of day) breaks ties.
  std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> byMove;
  for (const std::string& n : copies) {
    struct stat st {};
    ::lstat((dir / n).c_str(), &st);
    // A copy that lstat cannot read keeps a zeroed time and sorts as the oldest.
    byMove.push_back({{static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)}, n});
  }
  std::sort(byMove.begin(), byMove.end());
  // Removes all but the last kUnreadableKept entries; with 5 copies, indexes 0 and 1 go.
  for (size_t i = 0; i + kUnreadableKept < byMove.size(); ++i) {
    std::error_code ec;
    // remove_all also removes a directory that was moved aside in the file's place.
    std::filesystem::remove_all(dir / byMove[i].second, ec);
  }
}

bool only_space(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

std::optional<std::string> set_aside_unreadable(const std::string& path, const std::string& problem) {
  namespace fs = std::filesystem;
  fs::path p(path);
  // Nothing at the path means there is nothing to move and nothing to report.
  if (!exists(path)) return std::nullopt;
  const std::string name = p.filename().string();
  std::string base = path + ".unreadable-" + stamp(now_ms());
  std::string target = base;
  // Two moves in the same second get the suffixes -2, -3 and so on, up to -999.
  for (int n = 2; exists(target) && n < 1000; ++n) target = base + "-" + std::to_string(n);
  // When the rename fails, the file stays where it is and the message names the path, the problem
  // and the rename's error.
  if (::rename(path.c_str(), target.c_str()) != 0) {
    int e = errno;
    std::fprintf(stderr, "Velmora: %s 读不出来（%s），也没法挪开（%s），这次用默认值，不会写它。\n", path.c_str(),
                 problem.c_str(), std::strerror(e));
    return std::nullopt;
  }
  std::fprintf(stderr, "Velmora: %s 读不出来（%s），已改名为 %s 留着，这次用默认值。\n", path.c_str(), problem.c_str(),
               target.c_str());
  return target;
}

std::optional<std::string> read_data_file(const std::string& path, uint64_t maxBytes) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // program at its start.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // A missing file is the normal first-run case: defaults, no message, nothing moved.
    if (e == ENOENT) return std::nullopt;
    set_aside_unreadable(path, std::strerror(e));
    return std::nullopt;
  }
  struct stat st;
  // fstat on the open descriptor, so the type and size checks concern the very file that is read.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    set_aside_unreadable(path, std::strerror(e));
    return std::nullopt;
  }
  // Directories, FIFOs and device files are all moved aside.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    set_aside_unreadable(path, "不是普通文件");
    return std::nullopt;
  }
  // The size is checked before any read, so an oversized file is never loaded.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    set_aside_unreadable(path, "文件大得不正常：" + std::to_string(st.st_size) + " 字节");
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      set_aside_unreadable(path, std::strerror(e));
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Catches a file that grows past maxBytes after fstat reported its size.
    if (out.size() > maxBytes) {  // grew while being read
      ::close(fd);
      set_aside_unreadable(path, "文件大得不正常");
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

bool write_data_file(const std::string& path, const std::string& text, bool createDir,
                     const std::function<bool(const std::string&)>& reads, WriteError* error) {
  // A failed write leaves the moved-aside copies untouched.
  if (!write_file_atomic(path, text, createDir, error)) return false;
  namespace fs = std::filesystem;
  fs::path p(path);
  std::vector<std::string> copies = list_copies(p.parent_path(), p.filename().string());
  // With kUnreadableKept or fewer copies there is nothing to prune, so no read-back is needed.
  if (copies.size() <= static_cast<size_t>(kUnreadableKept)) return true;
  // Only a file that is on disk and reads back makes the old copies needless.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // The write itself succeeded, so failing to reopen the file still answers true; it only skips
  // pruning.
  if (fd < 0) return true;
  std::string back;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Reading stops at end of file, on an error, or once more than `text` has been read, which
    // cannot match.
    if (n <= 0 || back.size() > text.size()) break;
    back.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // With no `reads` check given, the copies are never pruned.
  if (back == text && reads && reads(back)) prune_copies(p.parent_path(), copies);
  return true;
}

void reject_data_file(const std::string& path, const std::string& text, const std::string& problem) {
  // An empty or all-white-space file is left where it is, since the next write replaces it.
  if (only_space(text)) return;  // nothing in it to keep
  set_aside_unreadable(path, problem);
}

bool write_data_file_if_changed(LastWrite& last, const std::string& path, const std::string& text, bool createDir,
                                const std::function<bool(const std::string&)>& reads) {
  // Nothing is written when the same text was last written to the same path.
  if (last.text && *last.text == text && last.path == path) return true;
  // A failed write leaves `last` as it was, so the next call writes again.
  if (!write_data_file(path, text, createDir, reads)) return false;
  last.path = path;
  last.text = text;
  return true;
}

}  // namespace vm
