/*
 * Pure helpers for the desktop shell, with no GTK calls, each working only on its arguments.
 * Request paths become asset paths, or are refused when a segment could leave the asset folder,
 * and file extensions map to MIME types. Text for a desktop entry's Exec key is quoted in two
 * layers, and a file-name-safe stem is built from a tray id. A window's top-left corner is chosen
 * to centre it on a monitor's work area, and template icon pixels are recoloured grey.
 */
#include "shell/shell_util.h"

#include <array>
#include <utility>

namespace vm {

std::string mime_for_path(std::string_view path) {
  // Keys are lowercase, so the extension is lowered before this linear search.
  static const std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  }};
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // No dot, or a trailing dot as in "photo.", has no extension. ".bashrc" yields "bashrc", which
  // is not in the table, so it also falls back.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext;
  // Only ASCII letters are lowered, so "A.PNG" yields "png".
  for (char c : name.substr(dot + 1)) ext.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::string> asset_path(std::string_view requestPath, std::string_view page) {
  std::string_view p = requestPath;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  // Every leading slash is stripped first, so "", "/" and "///" all answer the page.
  if (p.empty()) return std::string(page);
  std::string out;
  size_t start = 0;
  // The loop runs while start equals the size, so a trailing slash produces an empty last segment.
  // "a/" and "a//b" are therefore refused.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view seg = p.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos ||
        seg.find('\0') != std::string_view::npos)
      return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out.append(seg);
    start = end + 1;
  }
  return out;
}

bool is_app_uri(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  return uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/';
}

std::string desktop_exec_arg(std::string_view arg) {
  // Reserved characters force quoting; inside quotes ", `, $ and \ take a
  // backslash, and the key's own escaping doubles every backslash again.
  bool quote = arg.empty();
  // An empty argument is quoted, as "", so it still counts as one argument.
  for (char c : arg)
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=%").find(c) != std::string_view::npos) quote = true;
  std::string inner;
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') inner.push_back('\\');
    // A percent sign is doubled whether or not the argument ends up quoted.
    if (c == '%') {
      inner += "%%";
      continue;
    }
    inner.push_back(c);
  }
  std::string out = quote ? "\"" + inner + "\"" : inner;
  // Second layer: the key value's own escaping doubles every backslash. For example, a"b becomes
  // "a\"b" and then "a\\"b".
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\t') escaped += "\\t";
    else escaped.push_back(c);
  }
  return escaped;
}

std::string autostart_entry(std::string_view name, std::string_view program) {
  std::string out = "[Desktop Entry]\nType=Application\nName=";
  out.append(name);
  out += "\nExec=" + desktop_exec_arg(program) + " --hidden\n";
  out += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return out;
}

std::string tray_file_stem(std::string_view id) {
  std::string out;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out.empty() ? "_" : out;
}

std::optional<std::pair<int32_t, int32_t>> centred_position(const Rect& win, const std::vector<MonitorInfo>& mons,
                                                            int primary) {
  if (mons.empty()) return std::nullopt;
  // Sums are taken in 64 bits so that x plus half the width cannot overflow int32.
  const int64_t cx = int64_t(win.x) + win.w / 2, cy = int64_t(win.y) + win.h / 2;
  const MonitorInfo* on = nullptr;
  for (const MonitorInfo& m : mons) {
    const Rect& f = m.frame;
    // The frame test is half-open, and the first monitor holding the centre wins.
    if (cx >= f.x && cy >= f.y && cx < int64_t(f.x) + f.w && cy < int64_t(f.y) + f.h) {
      on = &m;
      break;
    }
  }
  if (!on) on = &mons[primary >= 0 && size_t(primary) < mons.size() ? size_t(primary) : 0];
  const Rect& a = on->work;
  // A window larger than the work area gets a negative offset, which places it left of or above
  // the area's origin.
  return std::pair<int32_t, int32_t>(int32_t(a.x + (int64_t(a.w) - win.w) / 2),
                                     int32_t(a.y + (int64_t(a.h) - win.h) / 2));
}

std::vector<uint8_t> tint_template(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out(rgba);
  // Only whole 4-byte pixels are touched, and alpha is kept, so a 10-byte buffer changes two
  // pixels.
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    out[i] = 0x8e;
    out[i + 1] = 0x8e;
    out[i + 2] = 0x93;
  }
  return out;
}

}  // namespace vm
