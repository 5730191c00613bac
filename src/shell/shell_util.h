#pragma once
// Small pure helpers of the desktop shell (no GTK), kept apart so they can be
// tested on their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace vm {

// The scheme and host the embedded page is served from.
inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://app";

// MIME type by file extension (ASCII case ignored); octet-stream otherwise.
std::string mime_for_path(std::string_view path);

// The resource path behind a request path of the app scheme ("/" and ""
// mean the page); none for paths that try to leave the asset folder.
std::optional<std::string> asset_path(std::string_view requestPath, std::string_view page);

// True for a URI of the app's own origin.
bool is_app_uri(std::string_view uri);

// One argument of a desktop entry's Exec key, quoted when needed.
std::string desktop_exec_arg(std::string_view arg);
// The login item's desktop entry.
std::string autostart_entry(std::string_view name, std::string_view program);

// The top-left corner that centres a window of `win`'s size on the work area
// of its screen: the one holding the window's centre, else the primary one
// (index `primary`, the first when out of range). None without screens.
std::optional<std::pair<int32_t, int32_t>> centred_position(const Rect& win, const std::vector<MonitorInfo>& mons,
                                                            int primary);

// A file-name-safe form of a tray id.
std::string tray_file_stem(std::string_view id);

// Linux panels do not recolour template images (black shapes drawn in the
// alpha channel) the way a menu bar does, and black vanishes on the usual
// dark panels: templates are drawn in a grey that reads on dark and light.
std::vector<uint8_t> tint_template(const std::vector<uint8_t>& rgba);

}  // namespace vm
