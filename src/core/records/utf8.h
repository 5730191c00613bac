#pragma once
#include <string>
#include <string_view>

namespace vm {

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid
// subpart, the way lossy decoders of other languages do it).
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace vm
