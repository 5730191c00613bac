#pragma once
// Which application a Linux process belongs to, from sources that do not
// change during its life: its executable, its cgroup, its install path.
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_entries.h"

namespace vm {

// In this order: the desktop entry whose program is the executable; the
// desktop entry named by the app-*.scope / app-*.service unit the desktop
// started it in; a flatpak app (its entry's Name, else its id); a snap
// (its entry's Name, else the snap name). None when nothing says.
std::optional<std::string> linux_app_name(std::string_view exe, std::string_view cgroupPath, const DesktopIndex& idx);

}  // namespace vm
