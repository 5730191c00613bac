/*
 * Resolves the XDG configuration and cache folders: the _of functions hold the rules on given
 * values, and the wrappers feed them the environment and home folder.
 */
#include "platform/config_dirs.h"

#include <cstdlib>
#include <string_view>

#include "platform/system.h"

namespace vm {

std::string user_config_dir_of(const char* configHome, const std::string& home) {
  // Only an absolute value counts; unset, empty or relative falls back to the home folder, and
  // with no home the result is empty.
  if (configHome && configHome[0] == '/') return configHome;
  if (home.empty()) return {};
  return home + "/.config";
}

std::string user_cache_dir_of(const char* cacheHome, const std::string& home) {
  if (cacheHome && cacheHome[0] == '/') return cacheHome;
  if (home.empty()) return {};
  return home + "/.cache";
}

std::vector<std::string> system_config_dirs_of(const char* configDirs) {
  std::vector<std::string> out;
  // Each colon-separated entry loses trailing slashes but a lone "/" is kept; empty and relative
  // entries are skipped. Example: "/a//::rel:/b" gives "/a" and "/b".
  std::string_view rest = configDirs ? configDirs : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view one = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    while (one.size() > 1 && one.back() == '/') one.remove_suffix(1);
    if (!one.empty() && one.front() == '/') out.emplace_back(one);
  }
  // When nothing valid remains, including an unset variable, /etc/xdg is used.
  if (out.empty()) out.emplace_back("/etc/xdg");
  return out;
}

std::string user_config_dir() { return user_config_dir_of(std::getenv("XDG_CONFIG_HOME"), home_dir()); }

std::vector<std::string> system_config_dirs() { return system_config_dirs_of(std::getenv("XDG_CONFIG_DIRS")); }

std::string user_autostart_dir() {
  std::string dir = user_config_dir();
  // An empty config folder stays empty rather than becoming "/autostart".
  return dir.empty() ? dir : dir + "/autostart";
}

}  // namespace vm
