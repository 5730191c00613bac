#pragma once
// The desktop's configuration folders, one rule for every user of them: the
// user's own folder ($XDG_CONFIG_HOME, default ~/.config) and the system
// folders ($XDG_CONFIG_DIRS, default /etc/xdg), most important first; and
// the user's cache folder by the same rule.
// Relative values count as unset, as the desktop treats them.
#include <string>
#include <vector>

namespace vm {

// Empty when no home folder is known and $XDG_CONFIG_HOME is not set.
std::string user_config_dir();
std::vector<std::string> system_config_dirs();

// The rule on given values (null: unset).
std::string user_config_dir_of(const char* configHome, const std::string& home);
std::vector<std::string> system_config_dirs_of(const char* configDirs);

// The user's cache folder: $XDG_CACHE_HOME, default ~/.cache; empty when
// neither is known.
std::string user_cache_dir_of(const char* cacheHome, const std::string& home);

// Where the desktop reads login items: <config>/autostart.
std::string user_autostart_dir();

}  // namespace vm
