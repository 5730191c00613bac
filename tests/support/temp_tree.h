/*
 * Builds a throw-away folder tree below a fresh private temp folder, and fake /proc files inside
 * it for reader tests. TempTree writes, links and removes paths relative to its root, and deletes
 * the whole tree when destroyed. FakeProc turns its fields into the text of one process's stat,
 * status, io and schedstat files, all under "proc/<pid>/". Call write_to first to lay out every
 * file and link, then change fields and call update to rewrite only the changing files.
 * write_proc_stat adds the system-wide proc/stat beside them.
 */
#pragma once
// A throw-away folder tree for reader tests: files are written in place
// (same inode), so descriptors a reader keeps open see the new text.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vm::test {

// Copying is deleted so only one object ever removes root_.
class TempTree {
 public:
  TempTree() : root_(make_temp_dir("tree")) {}
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Missing parent folders are created first; the trunc open rewrites an existing file rather than
  // making a new one.
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::path p = path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
  }
  // Any existing entry is removed first, because create_symlink fails when the path already
  // exists.
  void link(const std::string& rel, const std::string& target) const {
    std::filesystem::path p = path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::error_code ec;
    std::filesystem::remove(p, ec);
    std::filesystem::create_symlink(target, p);
  }
  // Errors are ignored, so removing a path that is not there is harmless.
  void remove(const std::string& rel) const {
    std::error_code ec;
    std::filesystem::remove_all(path(rel), ec);
  }

 private:
  std::string root_;
};

// A /proc/<pid> folder: stat with the given figures, status, io and the static files.
struct FakeProc {
  uint32_t pid = 100;
  uint32_t ppid = 1;
  std::string comm = "worker";
  char state = 'S';
  uint64_t utime = 0, stime = 0;
  uint64_t startTicks = 1000;
  // Where the program is mapped; "1 1 0" is what another user's process shows.
  uint64_t startCode = 1, endCode = 1, startStack = 0;
  uint32_t threads = 1;
  std::optional<uint64_t> runNs;  // schedstat's run time; no such file when unset
  uint32_t uid = 1000;
  uint64_t rssKb = 4000, anonKb = 3000, shmemKb = 100, swapKb = 50;
  bool kernel = false;  // no memory lines
  uint64_t readBytes = 0, writeBytes = 0;
  // The explicit length keeps the embedded NULs: 15 characters plus a NUL, then 6 plus a NUL,
  // makes 23.
  std::string cmdline = std::string("/usr/bin/worker\0--flag\0", 23);
  std::string exe = "/usr/bin/worker";
  std::string cgroup = "0::/user.slice/user-1000.slice/session-2.scope\n";

  // The stat RSS field is rssKb / 4 (4000 gives 1000), a count of 4 kB units rather than kB.
  std::string stat_text() const {
    return std::to_string(pid) + " (" + comm + ") " + state + " " + std::to_string(ppid) +
           " 100 100 0 -1 4194304 10 0 0 0 " + std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 " +
           std::to_string(threads) + " 0 " + std::to_string(startTicks) + " 12345678 " + std::to_string(rssKb / 4) +
           " 18446744073709551615 " + std::to_string(startCode) + " " + std::to_string(endCode) + " " +
           std::to_string(startStack) + " 0 0 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  }
  std::string status_text() const {
    std::string s = "Name:\t" + comm + "\nState:\t" + state + "\nPPid:\t" + std::to_string(ppid) + "\nUid:\t" +
                    std::to_string(uid) + "\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t" +
                    std::to_string(uid) + "\n";
    // A kernel process gets no memory lines at all.
    if (!kernel) {
      s += "VmRSS:\t" + std::to_string(rssKb) + " kB\nRssAnon:\t" + std::to_string(anonKb) +
           " kB\nRssFile:\t 10 kB\nRssShmem:\t" + std::to_string(shmemKb) + " kB\nVmSwap:\t" + std::to_string(swapKb) +
           " kB\n";
    }
    return s + "Threads:\t" + std::to_string(threads) + "\n";
  }
  std::string io_text() const {
    return "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: " + std::to_string(readBytes) +
           "\nwrite_bytes: " + std::to_string(writeBytes) + "\ncancelled_write_bytes: 0\n";
  }
  void write_to(const TempTree& t) const {
    std::string d = "proc/" + std::to_string(pid) + "/";
    t.write(d + "stat", stat_text());
    t.write(d + "status", status_text());
    t.write(d + "io", io_text());
    // With runNs unset no schedstat file is written.
    if (runNs) t.write(d + "schedstat", std::to_string(*runNs) + " 1000 7\n");
    t.write(d + "cmdline", cmdline);
    t.write(d + "cgroup", cgroup);
    // An empty exe leaves out the exe link.
    if (!exe.empty()) t.link(d + "exe", exe);
    t.link(d + "cwd", "/home/u");
  }
  // Only the files that change.
  void update(const TempTree& t) const {
    std::string d = "proc/" + std::to_string(pid) + "/";
    t.write(d + "stat", stat_text());
    t.write(d + "status", status_text());
    t.write(d + "io", io_text());
    if (runNs) t.write(d + "schedstat", std::to_string(*runNs) + " 1000 7\n");
  }
};

// The single cpu0 line repeats the totals; btime is in seconds.
inline void write_proc_stat(const TempTree& t, uint64_t btime = 1700000000) {
  t.write("proc/stat",
          "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\nbtime " + std::to_string(btime) + "\n");
}

}  // namespace vm::test
