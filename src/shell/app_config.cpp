/*
 * Turns the embedded JSON configuration into an AppConfig, or an error result whose text names the
 * offending field. The top-level identity fields are read first, then each window through
 * read_window, then the optional permissions block, and the identifier is checked last. Helpers
 * report problems by throwing JsonError; parse_app_config's single catch converts that, and any
 * other exception, into err. A window's page is resolved against the top-level page, so that page
 * must be read before the windows list.
 */
#include "shell/app_config.h"

#include <fmt/format.h>

#include "core/records/json_reader.h"

namespace vm {
namespace {

// Reads `key` into `out` when present and otherwise leaves the default. The type of `out` picks
// the check: bool needs a JSON boolean, int an integer in 0..100000 (so -1 or 1e9 is refused
// before narrowing to int), anything else a string. A missing required key throws.
template <class T>
void get(const Json& o, const char* key, T& out, bool required) {
  auto it = o.find(key);
  if (it == o.end()) {
    if (required) throw JsonError(fmt::format("missing field `{}`", key));
    return;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) throw JsonError(fmt::format("`{}` must be a boolean", key));
    out = it->template get<bool>();
  } else if constexpr (std::is_same_v<T, int>) {
    if (!it->is_number_integer() || it->template get<int64_t>() < 0 || it->template get<int64_t>() > 100000)
      throw JsonError(fmt::format("`{}` must be a size in pixels", key));
    out = it->template get<int>();
  } else {
    if (!it->is_string()) throw JsonError(fmt::format("`{}` must be a string", key));
    out = it->template get<std::string>();
  }
}

// Throws instead of returning an error, relying on parse_app_config's catch. Absent optional keys
// keep WindowConfig's defaults.
WindowConfig read_window(const Json& w) {
  if (!w.is_object()) throw JsonError("a window must be an object");
  WindowConfig c;
  get(w, "label", c.label, true);
  get(w, "title", c.title, true);
  get(w, "page", c.page, false);
  get(w, "width", c.width, true);
  get(w, "height", c.height, true);
  get(w, "minWidth", c.minWidth, false);
  get(w, "minHeight", c.minHeight, false);
  get(w, "resizable", c.resizable, false);
  get(w, "decorations", c.decorations, false);
  get(w, "transparent", c.transparent, false);
  get(w, "alwaysOnTop", c.alwaysOnTop, false);
  get(w, "allWorkspaces", c.allWorkspaces, false);
  get(w, "skipTaskbar", c.skipTaskbar, false);
  get(w, "shadow", c.shadow, false);
  get(w, "focus", c.focus, false);
  get(w, "acceptFirstMouse", c.acceptFirstMouse, false);
  get(w, "visible", c.visible, false);
  if (c.label.empty()) throw JsonError("a window needs a label");
  // Zero passes get's range check, so an explicit zero width or height is refused here.
  if (c.width == 0 || c.height == 0) throw JsonError(fmt::format("window {} has no size", c.label));
  return c;
}

}  // namespace

// Every throw inside, from parsing or from get and read_window, becomes an err carrying the
// exception's text.
Result<AppConfig> parse_app_config(std::string_view jsonText) {
  try {
    Json j = parse_json(jsonText);
    if (!j.is_object()) return err("the configuration must be an object");
    AppConfig c;
    get(j, "productName", c.productName, true);
    get(j, "version", c.version, true);
    get(j, "identifier", c.identifier, true);
    get(j, "page", c.page, true);
    auto ws = j.find("windows");
    if (ws == j.end() || !ws->is_array()) return err("`windows` must be a list");
    for (const Json& w : *ws) {
      WindowConfig wc = read_window(w);
      // A window without its own page inherits the top-level page.
      if (wc.page.empty()) wc.page = c.page;
      // find_window scans only windows already pushed, so the second window with a label fails the
      // whole configuration.
      if (find_window(c, wc.label)) return err(fmt::format("window {} is declared twice", wc.label));
      c.windows.push_back(std::move(wc));
    }
    auto perms = j.find("permissions");
    if (perms != j.end()) {
      if (!perms->is_object()) return err("`permissions` must be an object");
      get(*perms, "appCommands", c.appCommands, false);
      // Both lists share one loop; the key picks which set gets the strings, and a repeated string
      // collapses in the set.
      for (const char* key : {"windows", "allow"}) {
        auto list = perms->find(key);
        if (list == perms->end()) continue;
        if (!list->is_array()) return err(fmt::format("`permissions.{}` must be a list", key));
        for (const Json& v : *list) {
          if (!v.is_string()) return err(fmt::format("`permissions.{}` must hold strings", key));
          (std::string_view(key) == "windows" ? c.permittedWindows : c.allowedShell).insert(v.get<std::string>());
        }
      }
    }
    // Runs after everything else, so a bad windows list is reported before a bad identifier; the
    // empty check precedes indexing [0].
    if (c.identifier.find('/') != std::string::npos || c.identifier.empty() || c.identifier[0] == '.')
      return err("`identifier` must be a reverse-DNS name");
    return c;
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

const WindowConfig* find_window(const AppConfig& c, std::string_view label) {
  for (const auto& w : c.windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace vm
