#pragma once
// Application icons for the web UI as PNG data URLs, with a memory cache of
// every answer and a folder of rendered PNGs ("icons" in the data folder)
// that survives restarts. On Linux an application is its desktop entry: its
// Icon= is looked up in the icon theme and rendered to 64 x 64 in process.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_entries.h"
#include "platform/siphash.h"

namespace vm {

// "{:016x}.png" of SipHash-1-3 (keys 0) of the path's bytes followed by one 0xFF byte.
std::string icon_file_name(std::string_view path);
std::string base64_encode(std::string_view bytes);

constexpr int kIconEdge = 64;
constexpr size_t kIconMinBytes = 301;  // a smaller render is a failure

// Renders the icon of the application at `appPath` as an n x n PNG at
// `pngOut`; false on failure.
using IconRenderer = std::function<bool(const std::string& appPath, const std::string& pngOut, int edge)>;

// The program's is its App's (app.states->get<IconCache>()).
struct IconCache {
  std::mutex mu;
  std::map<std::string, std::optional<std::string>> urls;  // failures kept as none
};

// The data URL of the application at `path`, or none. On Linux the path is
// a desktop entry (".desktop") or a program, whose desktop entry is found by
// its executable; it must be an absolute path to an existing file (a NUL
// in it would let the system see a shorter path than the one asked for).
// `dataDir` empty: the data folder is unknown. The PNG is rendered again
// when the file at `path` is newer than it.
std::optional<std::string> app_icon(IconCache& cache, const std::string& dataDir, const std::string& path,
                                    const IconRenderer& render);
// The reply of the IPC command app_icon: a JSON string or null. A program's
// desktop entry is looked up in the latest index of `desktop` (null: none);
// icons come from the icon theme named `theme` (the desktop's).
std::string app_icon_reply(IconCache& cache, const std::string& dataDir, const std::string& path,
                           const SharedDesktopIndex* desktop, const std::string& theme);

// The icon file for an Icon= value: an absolute path as is, else GTK's
// choice for 64 px in the icon theme `theme` (empty: hicolor alone), with
// the themes it inherits and hicolor, over the folders of `searchPath`,
// whose loose image files (pixmaps) come last.
std::optional<std::string> find_theme_icon(const std::string& name, const std::string& theme,
                                           const std::vector<std::string>& searchPath);
// searchPath for the running user, in GTK's own order: $XDG_DATA_HOME/icons,
// ~/.icons, <each data dir>/icons, then <each data dir>/pixmaps.
std::vector<std::string> default_icon_dirs();

// Loads an image file, fits it into edge x edge (aspect kept, centred) and
// writes PNG bytes atomically to `pngOut`.
bool render_icon_png(const std::string& imagePath, const std::string& pngOut, int edge);
// The renderer of the program: desktop entry (the file itself, or the entry
// in `index` whose program is the executable; null: none) → Icon= → theme
// file → PNG.
bool render_desktop_icon(const DesktopIndex* index, const std::string& theme, const std::string& appPath,
                         const std::string& pngOut, int edge);

}  // namespace vm
