#pragma once
// Small pure helpers of the desktop shell (no GTK), kept apart so they can be
// tested on their own.
#include <optional>
#include <string>
#include <string_view>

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

// A file-name-safe form of a tray id.
std::string tray_file_stem(std::string_view id);

}  // namespace vm
