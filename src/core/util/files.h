#pragma once
// Writing the program's data files so that no crash or power loss leaves a
// torn or empty file: the text goes to a sibling "<name>.json.tmp", which is
// flushed to disk, then renamed over the file, and the folder is flushed.
#include <string>

namespace vm {

// False when any step fails; the old file then stays as it was. createDir
// makes the folder (and its parents) first when it is missing. `error`, when
// given, receives the failing step's errno.
bool write_file_atomic(const std::string& path, const std::string& text, bool createDir, int* error = nullptr);

}  // namespace vm
