/*
 * Decides which processes the program must never stop, throttle or end, and supplies the names its
 * ignore list starts with. The lists are function-local statics built on first use and returned by
 * reference. Their views point at string literals, so they stay valid for the whole run.
 * is_protected_process tests the process name first, then the last part of the executable path.
 * Each is compared with the whole names under the short-name rule, then with the prefixes.
 */
#include "core/settings/process_names.h"

namespace vm {

const std::vector<std::string_view>& protected_process_names() {
  static const std::vector<std::string_view> names = {
      // macOS system UI
      "WindowServer", "kernel_task", "loginwindow", "launchd", "Finder", "Dock", "SystemUIServer", "coreaudiod",
      "ControlCenter",
      // Linux: the display server and compositor, the service managers, the
      // session bus, the sound server, the session manager, portals, polkit
      // and the login manager.
      "Xorg", "X", "Xwayland", "gnome-shell", "plasmashell", "systemd", "(sd-pam)", "dbus-daemon", "dbus-broker",
      "dbus-broker-launch", "pipewire", "pipewire-pulse", "wireplumber", "pulseaudio", "gnome-session",
      "gnome-session-binary", "gnome-session-service", "ksmserver", "xfce4-session", "lxsession", "lxqt-session",
      "mate-session", "cinnamon-session", "xdg-document-portal", "xdg-permission-store", "polkitd",
      "polkit-gnome-authentication-agent-1", "polkit-kde-authentication-agent-1", "polkit-mate-authentication-agent-1",
      "lxpolkit", "gdm", "gdm3", "lightdm", "sddm", "sddm-helper", "systemd-logind"};
  return names;
}

const std::vector<std::string_view>& protected_process_prefixes() {
  static const std::vector<std::string_view> prefixes = {"kwin_", "xdg-desktop-portal", "gdm-"};
  return prefixes;
}

const std::vector<std::string_view>& default_ignored_process_names() {
  static const std::vector<std::string_view> names = {
      // macOS
      "kernel_task", "WindowServer",
      // Linux: ending or freezing these takes the session down.
      "Xorg", "Xwayland", "gnome-shell", "kwin_x11", "kwin_wayland", "plasmashell", "systemd", "dbus-daemon",
      "dbus-broker", "pipewire", "pipewire-pulse", "wireplumber", "pulseaudio", "gnome-session-binary", "ksmserver",
      "xfce4-session", "xdg-desktop-portal", "xdg-document-portal", "xdg-permission-store", "polkitd", "gdm", "lightdm",
      "sddm"};
  return names;
}

bool short_name_matches(std::string_view name, std::string_view listed) {
  // An empty side never matches, so a process with no name, or an empty list entry, is passed
  // over.
  if (name.empty() || listed.empty()) return false;
  if (name == listed) return true;
  // Only a name of exactly 15 bytes counts as cut: the listed "gnome-session-binary" matches a
  // process seen as "gnome-session-b".
  if (name.size() == kShortNameMax && listed.size() > kShortNameMax) return listed.substr(0, kShortNameMax) == name;
  if (listed.size() == kShortNameMax && name.size() > kShortNameMax) return name.substr(0, kShortNameMax) == listed;
  return false;
}

namespace {
bool protected_text(std::string_view n) {
  if (n.empty()) return false;
  for (std::string_view p : protected_process_names())
    if (short_name_matches(n, p)) return true;
  for (std::string_view p : protected_process_prefixes()) {
    if (n.substr(0, p.size()) == p) return true;
    // A short name can be shorter than a long prefix, so the plain start test above misses it:
    // "xdg-desktop-por" still matches the prefix "xdg-desktop-portal".
    if (n.size() == kShortNameMax && p.size() > kShortNameMax && p.substr(0, kShortNameMax) == n) return true;
  }
  return false;
}
}  // namespace

bool is_protected_process(std::string_view name, std::string_view exe) {
  if (protected_text(name)) return true;
  if (exe.empty()) return false;
  size_t slash = exe.rfind('/');
  // With no slash the whole path is tested. "/usr/bin/Xwayland" gives "Xwayland", and a path
  // ending in a slash gives an empty part, which never matches.
  return protected_text(exe.substr(slash == std::string_view::npos ? 0 : slash + 1));
}

}  // namespace vm
