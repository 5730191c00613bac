/*
 * Thin wrappers over POSIX file, directory and link calls that turn failures into empty optionals,
 * empty results or false, passing errno out through an optional err pointer. The readers retry
 * reads interrupted by EINTR and close their descriptor on every exit path. under_root prefixes
 * absolute paths with an alternate root, and find_program checks its candidates under such a root.
 * names_twin_entries lists directories through DirNames, which reads entries in 64 KiB batches
 * through getdents64 and hands out one name per call until a batch is used up.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/records/utf8.h"

namespace vm {

// Reads until read returns 0, with no size limit. errno is stored only on failure, so *err keeps
// its old value on success.
std::optional<std::string> read_whole_file(const std::string& path, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (err) *err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Accepts only regular files of at most cap bytes, checked by fstat first and again while reading.
// Any failure closes the descriptor and reports errno, EINVAL for a non-regular file or EFBIG past
// the cap.
std::optional<std::string> read_small_file(const std::string& path, size_t cap, int* err) {
  auto fail = [err](int fd, int e) -> std::optional<std::string> {
    if (fd >= 0) ::close(fd);
    if (err) *err = e;
    return std::nullopt;
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(-1, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(fd, errno);
  if (!S_ISREG(st.st_mode)) return fail(fd, EINVAL);
  if (static_cast<uint64_t>(st.st_size) > cap) return fail(fd, EFBIG);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fd, errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > cap) return fail(fd, EFBIG);  // grew while being read
  }
  ::close(fd);
  return out;
}

// Reads the whole file from offset 0 with pread, so the descriptor's own file position is neither
// used nor moved. out is cleared first; on failure it holds whatever was read before the error.
bool pread_all(int fd, std::string& out) {
  out.clear();
  char buf[4096];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
}

// Strips the trailing " (deleted)" only when text remains before it, so a target equal to the
// marker alone is returned unchanged. *deleted is only ever set to true, never cleared.
std::string strip_deleted(std::string target, bool* deleted) {
  constexpr std::string_view kDel = " (deleted)";
  if (target.size() > kDel.size() && target.ends_with(kDel)) {
    target.resize(target.size() - kDel.size());
    if (deleted) *deleted = true;
  }
  return target;
}

// Splits on NUL bytes. A trailing NUL adds no empty element, but two NULs in a row do: "a\0b\0"
// gives {a, b} and "a\0\0b" gives {a, "", b}.
std::vector<std::string> split_nul(std::string_view raw) {
  std::vector<std::string> args;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\0', pos);
    if (end == std::string_view::npos) end = raw.size();
    args.emplace_back(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  return args;
}

// A directory that cannot be opened gives an empty list, the same as an empty directory. Names
// come in readdir order, without . and ..
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

std::optional<std::string> read_link(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // A result that fills the whole buffer may have been cut short by readlink, so it is treated as
  // a failure rather than returned truncated.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool lpath_exists(const std::string& path, int* err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (err) *err = errno;
  return false;
}

std::optional<std::string> real_path(const std::string& path, int* err) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) {
    if (err) *err = errno;
    return std::nullopt;
  }
  std::string out(r);
  std::free(r);
  return out;
}

// Returns the first dir/name, without the root prefix, that is a regular executable file under
// root. Empty or relative entries of dirs are skipped, and an empty string means none matched.
std::string find_program(const std::string& name, const std::vector<std::string>& dirs, const std::string& root) {
  for (const std::string& d : dirs) {
    if (d.empty() || d.front() != '/') continue;
    std::string p = d + "/" + name;
    std::string at = root + p;
    struct stat st;
    if (::stat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(at.c_str(), X_OK) == 0) return p;
  }
  return {};
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With an empty or "/" root, the path is returned as is. Otherwise trailing slashes are trimmed
// from root before abs is appended, so "/mnt/" and "/proc" give "/mnt/proc".
std::string under_root(const std::string& root, std::string_view abs) {
  if (root.empty() || root == "/") return std::string(abs);
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  r.append(abs);
  return r;
}

// Walks the path one component at a time. For each component containing the replacement sequence,
// it lists the parent directory and returns true once two entries display as that component. For
// "/a/b" the parents tried are "/" for a and "/a/" for b; a relative first component is looked up
// in ".".
bool names_twin_entries(const std::string& path) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (part.find(kReplacement) != std::string_view::npos) {
      std::string parent = start == 0 ? "." : path.substr(0, start);
      int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        // DirNames takes ownership of fd and closes it when it leaves scope, including on the
        // early return below.
        DirNames names(fd);
        int seen = 0;
        while (const char* n = names.next()) {
          std::string_view name(n);
          // A valid name shows as itself; any other shows as the page shows
          // it, whatever its length (a cut 4-byte character is as long as
          // the U+FFFD in its place).
          if (name == part) ++seen;
          else if (!is_valid_utf8(name) && to_valid_utf8(name) == part) ++seen;
          if (seen > 1) return true;
        }
      }
    }
    start = end + 1;
  }
  return false;
}

namespace {
constexpr size_t kDirBuffer = 64 * 1024;
}  // namespace

// The buffer is allocated once per object and reused for every batch.
DirNames::DirNames(int fd) : fd_(fd), buf_(new char[kDirBuffer]) {}

DirNames::~DirNames() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes any descriptor held, takes ownership of fd, and clears the batch and the stored error, so
// reading starts over on the new directory.
void DirNames::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  off_ = len_ = 0;
  err_ = 0;
}

// Returns the next entry name other than . and .., or nullptr at the end or after an error. The
// pointer points into the object's buffer and stays valid only until a call refills it.
const char* DirNames::next() {
  for (;;) {
    while (off_ < len_) {
      const auto* d = reinterpret_cast<const dirent64*>(buf_.get() + off_);
      // d_reclen advances to the next record even when this one is skipped below.
      off_ += d->d_reclen;
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      return n;
    }
    // An error is sticky: after getdents64 fails, later calls return nullptr without retrying
    // until reset.
    if (fd_ < 0 || err_) return nullptr;
    ssize_t got = ::getdents64(fd_, buf_.get(), kDirBuffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err_ = errno;
    if (got <= 0) return nullptr;
    off_ = 0;
    len_ = size_t(got);
  }
}

}  // namespace vm
