#pragma once
#include <string>
#include <string_view>

namespace vm {

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid
// subpart, the way lossy decoders of other languages do it).
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// What an error may quote of a text it was given: the text, or its first
// `maxBytes` (never cutting a character) followed by "…" when it is longer,
// so that an argument of megabytes is not sent back whole.
inline constexpr size_t kQuotedMax = 200;
std::string quoted_part(std::string_view s, size_t maxBytes = kQuotedMax);

}  // namespace vm
