#pragma once
// Small file helpers of the Linux readers: whole-file reads of /proc and
// /sys texts, folder listings and links. None of them throws.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The whole file; none when it cannot be opened or read. `err` (optional)
// receives errno of the failure.
std::optional<std::string> read_whole_file(const std::string& path, int* err = nullptr);
// A small file of someone else's making, read whole: none when it is no
// regular file (a FIFO or a device is never waited on or read), or holds
// more than `cap` bytes (`err` then EFBIG).
std::optional<std::string> read_small_file(const std::string& path, size_t cap, int* err = nullptr);
// Re-reads an open descriptor from offset 0 into `out`; false on failure
// (errno kept). ESRCH means the process behind the descriptor has ended.
bool pread_all(int fd, std::string& out);
// The names in a folder (no "." or ".."); empty when it cannot be listed.
std::vector<std::string> list_dir(const std::string& path);
// The target of a symbolic link; none when it is not one or is unreadable.
std::optional<std::string> read_link(const std::string& path);
// A /proc link target without the " (deleted)" the kernel adds once the
// file is gone; `deleted` (optional) is set when it had one.
std::string strip_deleted(std::string target, bool* deleted = nullptr);
// A /proc command line's arguments: the texts between NUL bytes, the final
// NUL opening no empty one.
std::vector<std::string> split_nul(std::string_view raw);
bool path_exists(const std::string& path);
// Whether the path names something, the last component not followed; `err`
// (optional) receives errno of the failure.
bool lpath_exists(const std::string& path, int* err = nullptr);
// The path with every symbolic link, "." and ".." resolved; none when some
// component does not exist or cannot be read (`err` receives errno).
std::optional<std::string> real_path(const std::string& path, int* err = nullptr);
bool is_dir(const std::string& path);
// The first `dir`/`name` of `dirs` (absolute folders; others skipped) that is
// an executable file below `root` ("" on the machine); empty when none is.
// The one search for a program on a path.
std::string find_program(const std::string& name, const std::vector<std::string>& dirs, const std::string& root = "");

// Whether a component of the path text that carries U+FFFD also stands for
// another entry of its folder: a name that is not UTF-8 shows as that same
// text once its bytes are replaced, so the text names more than one entry.
// Only folders on the way whose component carries U+FFFD are listed.
bool names_twin_entries(const std::string& path);

// The names of an open folder, read in large batches without an allocation
// per name. Owns the descriptor; reset() reads another folder with the same
// buffer.
class DirNames {
 public:
  explicit DirNames(int fd = -1);
  ~DirNames();
  void reset(int fd);
  DirNames(const DirNames&) = delete;
  DirNames& operator=(const DirNames&) = delete;
  int fd() const { return fd_; }
  // The next name ("." and ".." left out), valid until the next call;
  // nullptr at the end or when reading fails (error() then holds errno).
  const char* next();
  int error() const { return err_; }

 private:
  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t off_ = 0;
  size_t len_ = 0;
  int err_ = 0;
};

// The pid a /proc entry's name stands for: decimal digits alone, no leading
// zero, at most UINT32_MAX; none for "self", "sys" and the like.
inline std::optional<uint32_t> proc_entry_pid(std::string_view name) {
  if (name.empty() || name.size() > 10 || name[0] < '1' || name[0] > '9') return std::nullopt;
  uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// `root` joined with an absolute path: "/" + "/proc" → "/proc", "/t" + "/proc" → "/t/proc".
std::string under_root(const std::string& root, std::string_view abs);

}  // namespace vm
