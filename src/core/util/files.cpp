/*
 * Writes data files through a fresh exclusive temporary, an fsync, a rename over the target and a
 * folder sync, and removes temporaries left by a killed run. A thread can defer its writes with
 * HeldWrites; holders nest per thread through outer_, and write_file_soon queues into the
 * innermost one. Each write asked for draws a number from one global counter, and the shared
 * Written map remembers, under its mutex, the newest number written for each path. A text that
 * reaches the disk after a newer one of the same file is dropped, whatever the order of flushes.
 */
#include "core/util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string_view>

#include "core/util/clock.h"
#include "core/util/data_file.h"

namespace vm {
namespace {

// Short writes are resumed and EINTR retried; a zero-byte write counts as failure, so the loop
// cannot spin.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// mkdir -p: an existing folder is fine; the first real failure gives errno.
int make_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  // The first try covers the common case of the parents already existing.
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int e = errno;
  struct stat st;
  // ENOENT means a parent is missing: the parents are built, then this folder is tried again. The
  // parent_path() != dir test stops the recursion at the root.
  if (e == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (int pe = make_dirs(dir.parent_path())) return pe;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    e = errno;
  }
  // EEXIST, or another creator winning a race, is fine when a folder now stands there; a file of
  // that name returns the errno of the last mkdir.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return e;
}

// The rename is only durable once the folder's entry is on disk too.
void sync_folder(const std::filesystem::path& dir) {
  // An empty parent path means the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string WriteError::text() const { return file + ": " + os_error_text(code); }

namespace {

constexpr std::string_view kTmpMark = ".tmp-";
constexpr size_t kTmpSuffixLen = 6;
constexpr std::string_view kTmpLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A new file beside `p`, "<name>.tmp-" and six random letters, never one
// that exists (nor a link of that name). The descriptor, or -1 with errno.
int create_temporary(const std::filesystem::path& p, std::string& name) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Two 32-bit draws give 64 random bits; six base-62 letters use about 36 of them.
    uint64_t r = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    std::string suffix;
    for (size_t i = 0; i < kTmpSuffixLen; ++i, r /= 62) suffix.push_back(kTmpLetters[r % 62]);
    name = p.string() + std::string(kTmpMark) + suffix;
    // O_EXCL with O_NOFOLLOW fails on any existing entry, a dangling link included. Only EEXIST
    // leads to another name; any other error returns at once.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// `entry` is a name create_temporary gives for one of `names`.
bool is_temporary_of(std::string_view entry, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    // Length is checked first: for "alerts.json" a match has 11 + 5 + 6 = 22 bytes.
    if (entry.size() != n.size() + kTmpMark.size() + kTmpSuffixLen || !entry.starts_with(n)) continue;
    std::string_view rest = entry.substr(n.size());
    if (!rest.starts_with(kTmpMark)) continue;
    rest.remove_prefix(kTmpMark.size());
    if (rest.find_first_not_of(kTmpLetters) == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void remove_leftover_temporaries(const std::string& folder, const std::vector<std::string>& names) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  // Names are collected during the walk and removed after it, rather than unlinking while readdir
  // is still reading the folder.
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir))
    if (is_temporary_of(e->d_name, names)) found.emplace_back(e->d_name);
  for (const std::string& name : found) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A second link may be someone's own file that merely bears the name.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) continue;
    ::unlinkat(fd, name.c_str(), 0);
  }
  ::closedir(dir);
}

bool write_file_atomic(const std::string& path, const std::string& text, bool createDir, WriteError* error) {
  namespace fs = std::filesystem;
  // An errno of 0 is reported as EIO, so a failure never reads as success; an empty file names the
  // target path.
  auto fail = [error, &path](int e, const std::string& file = {}) {
    if (error) *error = WriteError{e != 0 ? e : EIO, file.empty() ? path : file};
    return false;
  };
  fs::path p(path);
  if (createDir && p.has_parent_path()) {
    if (int e = make_dirs(p.parent_path())) return fail(e, p.parent_path().string());
  }
  std::string tmp;
  int fd = create_temporary(p, tmp);
  if (fd < 0) return fail(errno);
  int e = 0;
  // The data is flushed before the rename, so the name never points at text that is not yet on
  // disk.
  if (!write_all(fd, text) || ::fsync(fd) != 0) e = errno != 0 ? errno : EIO;
  // close runs even after a failure; its error counts only when nothing failed before, and EINTR
  // from close is not taken as a failure.
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e == 0 && ::rename(tmp.c_str(), p.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    return fail(e);
  }
  // An error syncing the folder is not reported: the new text is already in place under its name.
  sync_folder(p.parent_path());
  return true;
}

namespace {

HeldWrites*& current_holder() {
  // The innermost live HeldWrites of this thread, or null when none is.
  thread_local HeldWrites* holder = nullptr;
  return holder;
}

// Order of the writes asked for, across threads.
std::atomic<uint64_t>& write_seq() {
  static std::atomic<uint64_t> seq{0};
  return seq;
}

// The newest write made of each file; flushes take turns here.
struct Written {
  std::mutex mu;
  std::map<std::string, uint64_t> seq;
};
Written& written() {
  // Never destroyed, so it stays usable while static objects are being destroyed.
  static Written* w = new Written;
  return *w;
}

void write_now(const std::string& path, const std::string& text, bool createDir,
               const std::function<bool(const std::string&)>& reads) {
  if (reads) {
    write_data_file(path, text, createDir, reads);
  } else {
    write_file_atomic(path, text, createDir);
  }
}

}  // namespace

// Pushes this holder on the thread's chain; the destructor restores outer_, so holders must end in
// reverse order of construction, as scoped objects do.
HeldWrites::HeldWrites() : outer_(current_holder()) { current_holder() = this; }

HeldWrites::~HeldWrites() {
  flush();
  current_holder() = outer_;
}

void HeldWrites::flush() {
  if (writes_.empty()) return;
  std::vector<Write> writes = std::move(writes_);
  // A moved-from vector is valid but not guaranteed empty; clear() makes it so.
  writes_.clear();
  Written& w = written();
  std::lock_guard lock(w.mu);
  for (const Write& wr : writes) {
    // operator[] gives 0 for a path not seen before, so its first write always passes.
    uint64_t& last = w.seq[wr.path];
    if (wr.seq < last) continue;  // a later text of this file is on disk already
    last = wr.seq;
    // Disk writes happen under w.mu, so every flush and direct write takes its turn here.
    write_now(wr.path, wr.text, wr.createDir, wr.reads);
  }
}

void write_file_soon(const std::string& path, std::string text, bool createDir,
                     std::function<bool(const std::string&)> reads) {
  // The number is taken when the write is asked for, not when it reaches the disk: held write 5
  // flushed after a direct write 6 of the same path is skipped.
  const uint64_t seq = ++write_seq();
  if (HeldWrites* h = current_holder()) {
    h->writes_.push_back({path, std::move(text), createDir, std::move(reads), seq});
    return;
  }
  Written& w = written();
  std::lock_guard lock(w.mu);
  uint64_t& last = w.seq[path];
  // A held write of this path asked for later may already be on disk; this older text is then
  // dropped.
  if (seq < last) return;
  last = seq;
  write_now(path, text, createDir, reads);
}

}  // namespace vm
