/*
 * Names the application of a Linux process by trying, in turn, the desktop index lookup by
 * executable, the app or snap unit found in its cgroup path, and a /snap/ install path. Unit names
 * are cut down to a desktop id, by dropping the prefix, the .scope or .service suffix and the
 * unique tail, before they are looked up in the index.
 */
#include "platform/apps.h"

#include <vector>

#include "core/util/text.h"
#include "platform/files.h"

namespace vm {

namespace {

// systemd escapes a '-' inside a name as "\x2d".
std::string unescape_unit(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs four characters from i: a backslash, 'x' and two hex digits; e.g. "a\x2db" becomes
    // "a-b". An escape with a non-hex digit is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      int v = 0;
      bool ok = true;
      for (size_t k = i + 2; k < i + 4; ++k) {
        char c = s[k];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else ok = false;
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The innermost app unit of a cgroup path: "app-...scope" or "app-...service",
// or a snap's "snap.<name>.<app>-<id>.scope".
std::string_view app_unit(std::string_view path) {
  std::string_view found;
  // A later matching component replaces an earlier one, so the innermost unit wins.
  for_parts(path, '/', [&](std::string_view c) {
    if ((starts_with(c, "app-") || starts_with(c, "snap.")) && (ends_with(c, ".scope") || ends_with(c, ".service")))
      found = c;
  });
  return found;
}

const DesktopEntry* by_dash_suffix(std::string_view t, const DesktopIndex& idx) {
  // "gnome-org.gnome.Terminal" → try the whole text, then without each
  // leading launcher word.
  while (!t.empty()) {
    // Example: "gnome-org.gnome.Terminal" tries that whole id, then "org.gnome.Terminal";
    // find_by_id also tries each one with ".desktop" added.
    if (auto* e = idx.find_by_id(unescape_unit(t))) return e;
    size_t d = t.find('-');
    if (d == std::string_view::npos) break;
    t.remove_prefix(d + 1);
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> linux_app_name(std::string_view exe, std::string_view cgroupPath, const DesktopIndex& idx) {
  if (auto* e = idx.find_by_exe(exe)) return e->name;

  std::string_view unit = app_unit(cgroupPath);
  if (starts_with(unit, "snap.")) {
    std::string_view rest = unit.substr(5);
    std::string name(rest.substr(0, rest.find('.')));
    // A snap's desktop id has the form <name>_<name>, e.g. "foo_foo" for "snap.foo.app-1.scope";
    // without such an entry, the snap name itself is the answer.
    if (auto* e = idx.find_by_id(name + "_" + name)) return e->name;
    if (!name.empty()) return name;
  } else if (!unit.empty()) {
    // Example: "app-gnome-org.gnome.Terminal-1234.scope" loses "app-" and ".scope", then its last
    // "-1234", leaving "gnome-org.gnome.Terminal".
    std::string_view t = unit.substr(4);
    bool scope = ends_with(t, ".scope");
    t.remove_suffix(scope ? 6 : 8);
    // Unit names carry a unique tail: "-<n>" on scopes, "@<id>" on services.
    if (size_t at = t.find('@'); at != std::string_view::npos) {
      t = t.substr(0, at);
    } else if (scope) {
      size_t d = t.rfind('-');
      if (d != std::string_view::npos) t = t.substr(0, d);
    }
    bool flatpak = starts_with(t, "flatpak-");
    if (auto* e = by_dash_suffix(t, idx)) return e->name;
    // A flatpak with no desktop entry is named by its unescaped id after "flatpak-".
    if (flatpak && t.size() > 8) return unescape_unit(t.substr(8));
  }

  if (starts_with(exe, "/snap/")) {
    std::string_view rest = exe.substr(6);
    std::string name(rest.substr(0, rest.find('/')));
    // The shared bin folder and core snaps name no app.
    if (!name.empty() && name != "bin" && name != "core" && !starts_with(name, "core")) {
      if (auto* e = idx.find_by_id(name + "_" + name)) return e->name;
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace vm
