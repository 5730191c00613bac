/*
 * Reads a whole file in binary mode into a string, giving none when it cannot be opened or read.
 */
#include "commands/file_util.h"

#include <fstream>
#include <sstream>

namespace vm {

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace vm
