/*
 * Creates and checks the per-launch invoke key and routes each message a page posts. handle parses
 * the JSON, rejects non-app documents and wrong keys before reading anything else, builds an
 * InvokeMessage, and sends "plugin:group|name" commands to the shell callback and all others to
 * the app callback. Both routes require the window to be in permittedWindows, and shell commands
 * also need their name in allowedShell. Every early exit answers through respond.error, so each
 * message gets one reply; js_string and valid_event_name serve the scripts the shell injects into
 * pages.
 */
#include "shell/bridge.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "core/records/json_reader.h"
#include "core/records/utf8.h"

namespace vm {

// Loops because getrandom can return fewer bytes than asked or be interrupted. Each byte becomes
// two lowercase hex digits, high nibble first, e.g. 0xa5 gives "a5".
std::string make_invoke_key() {
  uint8_t buf[32];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's generator there is no safe key: refuse to start.
      throw std::runtime_error("no random source for the invoke key");
    }
    got += static_cast<size_t>(n);
  }
  static constexpr const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : buf) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Walks the longer length and ORs every byte difference into diff, so the work depends only on the
// lengths, not on where the texts first differ. A length mismatch alone sets diff: "ab" against
// "abc" compares 'c' with 0.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned diff = a.size() == b.size() ? 0 : 1;
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? a[i] : 0;
    unsigned char y = i < b.size() ? b[i] : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

void Bridge::handle(std::string_view label, bool appDocument, std::string_view messageJson, Responder respond) const {
  Json msg;
  try {
    msg = parse_json(messageJson);
  } catch (const std::exception&) {
    respond.error("invalid IPC message");
    return;
  }
  if (!msg.is_object()) {
    respond.error("invalid IPC message");
    return;
  }
  // The key first: a page without it learns nothing else.
  auto key = msg.find("key");
  // A document from another scheme gets the same reply as a wrong key.
  if (!appDocument || key == msg.end() || !key->is_string() || !same_secret(key->get_ref<const std::string&>(), key_)) {
    respond.error("invalid invoke key");
    return;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    respond.error("invalid IPC message");
    return;
  }
  InvokeMessage m;
  m.cmd = cmd->get<std::string>();
  m.label = std::string(label);
  auto bytes = msg.find("bytes");
  // Only a literal true counts; "bytes": 1 or "yes" means a JSON payload.
  m.bytesPayload = bytes != msg.end() && bytes->is_boolean() && bytes->get<bool>();
  auto args = msg.find("args");
  // With a byte payload, args is not copied into the message even when present.
  if (!m.bytesPayload && args != msg.end()) {
    m.args = *args;
    m.rawArgs = args->dump();
  }
  m.respond = respond;

  // Both routes need the window in permittedWindows; the two reply texts are built once for
  // whichever path fails.
  const bool windowPermitted = cfg_.permittedWindows.count(m.label) > 0;
  const std::string notAllowed = fmt::format("Command {} not allowed by ACL", quoted_part(m.cmd));
  const std::string notFound = fmt::format("Command {} not found", quoted_part(m.cmd));

  constexpr std::string_view kPlugin = "plugin:";
  if (m.cmd.rfind(kPlugin, 0) == 0) {
    std::string rest = m.cmd.substr(kPlugin.size());
    auto bar = rest.find('|');
    if (bar == std::string::npos) {
      respond.error(notFound);
      return;
    }
    // E.g. "plugin:fs|read" becomes "fs:read", the form allowedShell holds; only the first '|'
    // splits.
    std::string name = rest.substr(0, bar) + ":" + rest.substr(bar + 1);
    // The allow-list check comes before the lookup, so a refused caller cannot learn whether the
    // command exists.
    if (!windowPermitted || !cfg_.allowedShell.count(name)) {
      respond.error(notAllowed);
      return;
    }
    // A missing callback, or one returning false, means not found; on true the callback owns the
    // reply.
    if (!shell_ || !shell_(name, m)) respond.error(notFound);
    return;
  }
  if (!windowPermitted || !cfg_.appCommands) {
    respond.error(notAllowed);
    return;
  }
  if (!app_ || !app_(m)) respond.error(notFound);
}

// Wraps the text in double quotes and escapes quote, backslash, control characters, DEL and '<',
// so "</script>" cannot end an enclosing script tag. Other bytes, including UTF-8 above 0x7f, pass
// through, except U+2028 and U+2029.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // Line and paragraph separators end a line in older script parsers.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two continuation bytes just written as one escape.
          i += 2;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// Non-empty and only ASCII letters, digits, '-', '/', ':' and '_'; a space or '.' fails.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vm
