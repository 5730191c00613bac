#pragma once
// Writing the program's data files so that no crash or power loss leaves a
// torn or empty file: the text goes to a new sibling "<name>.tmp-XXXXXX"
// (created exclusively, so nothing left or planted there is ever written
// through), which is flushed to disk, then renamed over the file, and the
// folder is flushed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vm {

// A failed write: the system's error number and the file or folder it
// concerns.
struct WriteError {
  int code = 0;
  std::string file;
  // "<file>: <system's description> (os error N)".
  std::string text() const;
};

// False when any step fails; the old file then stays as it was and no
// temporary file is left. createDir makes the folder (and its parents) first
// when it is missing. `error`, when given, receives the failing step's errno
// and file.
bool write_file_atomic(const std::string& path, const std::string& text, bool createDir, WriteError* error = nullptr);

// Removes from `folder` the temporaries "<name>.tmp-XXXXXX" that a write of
// one of the data files `names` leaves when the program is killed between
// creating and renaming it. Called once at start, before anything writes.
// Only a regular file of this user with no other link goes: a link, a
// folder or someone else's file of that name stays.
void remove_leftover_temporaries(const std::string& folder, const std::vector<std::string>& names);

// Holds the writes asked for with write_file_soon on this thread from its
// construction until flush(): a caller holding a lock builds the text under
// it and writes (and waits for the disk) after releasing it. Of two held
// writes of one file the one asked for later wins, whatever order the two
// are flushed in. Not movable: it is this thread's current holder.
class HeldWrites {
 public:
  HeldWrites();
  ~HeldWrites();  // flushes what is left
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;
  void flush();

 private:
  friend void write_file_soon(const std::string& path, std::string text, bool createDir,
                              std::function<bool(const std::string&)> reads);
  struct Write {
    std::string path;
    std::string text;
    bool createDir = false;
    std::function<bool(const std::string&)> reads;
    uint64_t seq = 0;
  };
  std::vector<Write> writes_;
  HeldWrites* outer_;
};

// write_file_atomic now, or when this thread's HeldWrites flushes; errors
// are ignored. With `reads`, the write goes through write_data_file, so
// copies of the file set aside earlier go only once it reads back.
void write_file_soon(const std::string& path, std::string text, bool createDir,
                     std::function<bool(const std::string&)> reads = {});

}  // namespace vm
