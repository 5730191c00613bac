#pragma once
// Reading the program's data files so that a damaged one costs the user
// nothing: a file that cannot be used is moved aside to
// "<name>.unreadable-<date>" before anything can write over it, and
// standard error says so. The program then goes on with its defaults, as
// with a missing file. The copies stay, however many, until a good file has
// been written in its place and read back; then the newest few are kept.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/util/files.h"

namespace vm {

// How many moved-aside copies of one data file are kept once a good file
// stands in its place.
inline constexpr int kUnreadableKept = 3;

// The text of the data file at `path`; none when it is missing, and none
// after moving it aside when it is no regular file (a FIFO is never waited
// on), is larger than `maxBytes` or cannot be read.
std::optional<std::string> read_data_file(const std::string& path, uint64_t maxBytes);

// Moves the file at `path` aside because of `problem` (for the message).
// Answers the new path; none when nothing was there or it could not be moved.
std::optional<std::string> set_aside_unreadable(const std::string& path, const std::string& problem);

// Writes a data file (temporary sibling, flushed, renamed over it; see
// write_file_atomic). When copies of it were moved aside, the file is read
// back: only when it holds `text` and `reads` accepts that text do the
// copies beyond the newest kUnreadableKept go. False when the write failed.
bool write_data_file(const std::string& path, const std::string& text, bool createDir,
                     const std::function<bool(const std::string&)>& reads, WriteError* error = nullptr);

// What a tracker last wrote to its data file, so that a pass whose figures
// did not change writes nothing.
struct LastWrite {
  std::string path;
  std::optional<std::string> text;  // none until a write succeeded
};

// write_data_file, unless `last` says `path` already holds `text`; a success
// is remembered in `last`, a failure is not, so the next call tries again.
// False when the write failed.
bool write_data_file_if_changed(LastWrite& last, const std::string& path, const std::string& text, bool createDir,
                                const std::function<bool(const std::string&)>& reads);

// A file read by read_data_file whose `text` the caller could not use: moved
// aside unless it holds nothing but white space.
void reject_data_file(const std::string& path, const std::string& text, const std::string& problem);

}  // namespace vm
