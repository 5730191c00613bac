/*
 * Turns an application path into the file name of its cached PNG, and encodes bytes as padded
 * Base64. Both functions are pure and share no state.
 */
#include <fmt/format.h>
#include <cstring>

#include "platform/siphash.h"
#include "surfaces/icons/app_icon.h"

namespace vm {

std::string icon_file_name(std::string_view path) {
  std::string bytes(path);
  // The trailing 0xFF byte is part of the hashed input, so the name differs from a hash of the
  // bare path. {:016x} zero-pads the hash to at least 16 lowercase hex digits.
  bytes.push_back(static_cast<char>(0xff));
  return fmt::format("{:016x}.png", siphash13(bytes));
}

std::string base64_encode(std::string_view in) {
  static constexpr const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  // One or two leftover bytes are padded with "=". For example, 4 input bytes give one full group
  // plus 2 characters and "==", 8 in all, matching the reserve of (4 + 2) / 3 * 4 = 8.
  const size_t rest = in.size() - i;
  if (rest == 1) {
    const uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace vm
