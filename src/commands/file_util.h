#pragma once
#include <optional>
#include <string>

namespace vm {

// The whole file as bytes; none when it cannot be opened or read.
std::optional<std::string> read_text_file(const std::string& path);

}  // namespace vm
