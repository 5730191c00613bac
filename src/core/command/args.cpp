/*
 * Decodes the arguments of one IPC call through one typed accessor per kind, each throwing
 * ArgError with the page-facing text on any failure. need finds a required key in the argument
 * object, read converts it through the strict JSON reader, and invalid wraps the reader's text
 * with the key and command name. pid, pids and choice add range or spelling checks after the basic
 * read. settings also scans the raw argument text for a key repeated inside the settings object. A
 * decoder holds only a reference to its message, so it must not outlive it.
 */
#include "core/command/args.h"
#include "core/records/utf8.h"

#include <fmt/format.h>

namespace vm {

const Json& ArgDecoder::need(const char* key) {
  // A bytes payload carries no keys, so every key lookup fails at once with its own message.
  if (m_.bytesPayload)
    throw ArgError(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", m_.cmd, key));
  // Non-object args, including null when nothing was sent, count as having no keys.
  if (m_.args.is_object()) {
    auto it = m_.args.find(key);
    if (it != m_.args.end()) return *it;
  }
  throw ArgError(fmt::format("command {} missing required key {}", m_.cmd, key));
}

void ArgDecoder::invalid(const char* key, const std::string& why) {
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, m_.cmd, why));
}

template <class T>
T ArgDecoder::read(const char* key) {
  const Json& v = need(key);
  Result<T> r = read_json_value<T>(v);
  // Example: key "pid" given as -3 yields "invalid args `pid` for command `...`: invalid value:
  // integer `-3`, expected u32".
  if (!r) invalid(key, r.error());
  return std::move(*r);
}

uint32_t ArgDecoder::u32(const char* key) { return read<uint32_t>(key); }
uint16_t ArgDecoder::u16(const char* key) { return read<uint16_t>(key); }
uint64_t ArgDecoder::u64(const char* key) { return read<uint64_t>(key); }
bool ArgDecoder::boolean(const char* key) { return read<bool>(key); }
std::string ArgDecoder::text(const char* key) { return read<std::string>(key); }
std::vector<std::string> ArgDecoder::texts(const char* key) { return read<std::vector<std::string>>(key); }
std::vector<uint32_t> ArgDecoder::u32s(const char* key) { return read<std::vector<uint32_t>>(key); }

namespace {
std::string pid_range_text(uint32_t pid) {
  return fmt::format("invalid value: integer `{}`, expected a process id from 0 to {}", pid, kMaxPid);
}
}  // namespace

uint32_t ArgDecoder::pid(const char* key) {
  uint32_t p = u32(key);
  // Checked after the u32 read, so 4294967295 passes u32 but fails here with the pid range text.
  if (p > kMaxPid) invalid(key, pid_range_text(p));
  return p;
}

std::vector<uint32_t> ArgDecoder::pids(const char* key) {
  std::vector<uint32_t> ps = u32s(key);
  for (uint32_t p : ps)
    if (p > kMaxPid) invalid(key, pid_range_text(p));
  return ps;
}

std::string ArgDecoder::choice(const char* key, std::initializer_list<std::string_view> allowed, bool anyCase) {
  const std::string v = text(key);
  // Lowers only ASCII A to Z on both sides; any other byte must match exactly.
  auto same = [anyCase](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (anyCase && x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (anyCase && y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  std::string expected;
  size_t n = 0;
  for (std::string_view a : allowed) {
    if (same(v, a)) return std::string(a);
    // Produces "`a`, `b` or `c`": nothing before the first item, " or " before the last, ", "
    // otherwise. Two allowed values give "`a` or `b`".
    expected += fmt::format("{}`{}`", n == 0 ? "" : n + 1 == allowed.size() ? " or " : ", ", a);
    ++n;
  }
  // Reached only when nothing matched. invalid never returns, which is why no return follows.
  invalid(key, fmt::format("unknown variant `{}`, expected {}", quoted_part(v), expected));
}

std::optional<Json> ArgDecoder::optional(const char* key) {
  if (m_.bytesPayload)
    throw ArgError(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", m_.cmd, key));
  // Unlike need, non-object args and an explicit null both give none instead of an error.
  if (!m_.args.is_object()) return std::nullopt;
  auto it = m_.args.find(key);
  if (it == m_.args.end() || it->is_null()) return std::nullopt;
  return *it;
}

Settings ArgDecoder::settings(const char* key) {
  const Json& v = need(key);
  // The parsed arguments keep only the last of a repeated key; the raw text
  // tells whether the settings object named one twice.
  if (!m_.rawArgs.empty()) {
    std::vector<DuplicateKey> dups;
    try {
      parse_json(m_.rawArgs, &dups);
    } catch (const JsonError&) {
      // Raw text that does not parse yields no duplicates, and the parsed args alone decide.
      dups.clear();
    }
    // Only repeats whose root key is this key count. For example, {"s":{"a":1,"a":2}} fails with
    // duplicate field `a`, while a repeat under another top-level key is ignored.
    for (const DuplicateKey& d : dups)
      if (d.topKey == key) invalid(key, "duplicate field `" + quoted_part(d.key) + "`");
  }
  Result<Settings> r = settings_from_value(v);
  if (!r) invalid(key, r.error());
  return std::move(*r);
}

}  // namespace vm
