/*
 * Turns an application path into a PNG icon as a data: URL for the page. app_icon checks the path
 * and consults an in-memory cache keyed by path. produce then reuses a PNG in the data folder's
 * icons directory if it is not older than the application file, or else asks a renderer to write
 * one. render_desktop_icon finds the desktop entry for the path and resolves its icon name through
 * a fresh GTK icon theme over the XDG icon folders. render_icon_png scales the image into a
 * transparent square and writes it through a temporary file.
 */
#include "surfaces/icons/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/records/json_writer.h"
#include "core/util/text.h"
#include "platform/desktop_entries.h"
#include "platform/files.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace vm {

namespace {

bool not_later(const FileTime& a, const FileTime& b) {
  // True when a is the same time as b or earlier: seconds first, then nanoseconds.
  return a.secs < b.secs || (a.secs == b.secs && a.nanos <= b.nanos);
}

std::optional<std::string> produce(const std::string& dataDir, const std::string& path, const IconRenderer& render) {
  std::error_code ec;
  const fs::path dir = fs::path(dataDir) / "icons";
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) return std::nullopt;
  const std::string png = (dir / icon_file_name(path)).string();
  std::optional<std::string> bytes;
  const std::optional<FileTime> pngTime = file_mtime(png);
  const std::optional<FileTime> appTime = file_mtime(path);
  // The stored PNG is reused only when both times are known and the app file is not newer, so an
  // updated app gets a fresh render.
  if (pngTime && appTime && not_later(*appTime, *pngTime)) bytes = read_whole_file(png);
  if (!bytes) {
    if (!render || !render(path, png, kIconEdge)) return std::nullopt;
    bytes = read_whole_file(png);
    // A PNG that reads back shorter than kIconMinBytes counts as a failure.
    if (!bytes || bytes->size() < kIconMinBytes) return std::nullopt;
  }
  return "data:image/png;base64," + base64_encode(*bytes);
}

}  // namespace

std::optional<std::string> app_icon(IconCache& cache, const std::string& dataDir, const std::string& path,
                                    const IconRenderer& render) {
  std::error_code ec;
  // Accepts only absolute paths to existing regular files; an embedded NUL would cut the path
  // short in C calls.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || !fs::is_regular_file(path, ec))
    return std::nullopt;
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.urls.find(path);
    // Misses are cached as nullopt too, so a path without an icon is not rendered again.
    if (it != cache.urls.end()) return it->second;
  }
  // Without a data folder nothing is produced, and nothing is cached.
  if (dataDir.empty()) return std::nullopt;
  // Produced outside the lock, so two threads may render the same path at once; the later store
  // wins.
  std::optional<std::string> url = produce(dataDir, path, render);
  std::lock_guard lock(cache.mu);
  cache.urls[path] = url;
  return url;
}

std::string app_icon_reply(IconCache& cache, const std::string& dataDir, const std::string& path,
                           const SharedDesktopIndex* desktop, const std::string& theme) {
  // One snapshot of the desktop index serves the whole render; it is null when there is no shared
  // index.
  const std::shared_ptr<const DesktopIndex> index = desktop ? desktop->latest() : nullptr;
  const IconRenderer render = [&index, &theme](const std::string& appPath, const std::string& pngOut, int edge) {
    return render_desktop_icon(index.get(), theme, appPath, pngOut, edge);
  };
  const std::optional<std::string> url = app_icon(cache, dataDir, path, render);
  // The reply is JSON: the literal null, or the URL as a quoted string.
  if (!url) return "null";
  std::string out;
  append_json_string(out, *url);
  return out;
}

static std::optional<DesktopEntry> entry_for(const DesktopIndex* index, const std::string& path) {
  // A .desktop path is parsed directly; any other path is looked up in the index by executable.
  if (ends_with(path, ".desktop")) {
    const std::optional<std::string> text = read_whole_file(path);
    if (!text) return std::nullopt;
    return parse_desktop_entry(*text, fs::path(path).filename().string(), path);
  }
  if (!index) return std::nullopt;
  if (const DesktopEntry* e = index->find_by_exe(path)) return *e;
  return std::nullopt;
}

std::vector<std::string> default_icon_dirs() {
  std::vector<std::string> dirs;
  const std::vector<std::string> data = xdg_data_dirs();
  // xdg_data_dirs() begins with $XDG_DATA_HOME.
  if (!data.empty()) dirs.push_back(data.front() + "/icons");
  // After the user's data icons comes ~/.icons, then the other data folders' icons, and all
  // pixmaps folders last.
  if (std::string home = home_dir(); !home.empty()) dirs.push_back(home + "/.icons");
  for (size_t i = 1; i < data.size(); ++i) dirs.push_back(data[i] + "/icons");
  for (size_t i = 1; i < data.size(); ++i) dirs.push_back(data[i] + "/pixmaps");
  return dirs;
}

// GTK's icon theme is no main-thread object when it belongs to no screen:
// each lookup makes its own (gtk_icon_theme_new), names its theme and
// folders before the first lookup, and drops it at once. So no other
// thread shares it, and it never lives the 5 s after which GTK would
// rescan the folders and queue its "changed" signal on the main loop.
// Lookups are rare: every answer is cached in memory and as a PNG file.
std::optional<std::string> find_theme_icon(const std::string& name, const std::string& theme,
                                           const std::vector<std::string>& searchPath) {
  std::error_code ec;
  if (name.empty()) return std::nullopt;
  // An absolute icon name is used as the file itself when it exists.
  if (name.front() == '/') {
    if (fs::is_regular_file(name, ec)) return name;
    return std::nullopt;
  }
  if (name.find('/') != std::string::npos) return std::nullopt;  // a bare name only
  GtkIconTheme* icons = gtk_icon_theme_new();
  std::vector<const gchar*> path;
  for (const std::string& d : searchPath) path.push_back(d.c_str());
  // The pointers stay valid because searchPath outlives this call; the path and theme are set
  // before the first lookup.
  gtk_icon_theme_set_search_path(icons, path.data(), static_cast<gint>(path.size()));
  if (!theme.empty()) gtk_icon_theme_set_custom_theme(icons, theme.c_str());
  std::optional<std::string> file;
  if (GtkIconInfo* info = gtk_icon_theme_lookup_icon(icons, name.c_str(), kIconEdge, GtkIconLookupFlags(0))) {
    if (const gchar* f = gtk_icon_info_get_filename(info)) file = f;
    g_object_unref(info);
  }
  g_object_unref(icons);
  return file;
}

bool render_icon_png(const std::string& imagePath, const std::string& pngOut, int edge) {
  GError* error = nullptr;
  // Scales to fit within edge by edge, keeping the aspect ratio.
  GdkPixbuf* src = gdk_pixbuf_new_from_file_at_scale(imagePath.c_str(), edge, edge, TRUE, &error);
  if (!src) {
    if (error) g_error_free(error);
    return false;
  }
  GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, edge, edge);
  if (!canvas) {
    g_object_unref(src);
    return false;
  }
  // Starts fully transparent, so a non-square icon leaves clear margins.
  gdk_pixbuf_fill(canvas, 0x00000000);
  const int w = std::min(gdk_pixbuf_get_width(src), edge), h = std::min(gdk_pixbuf_get_height(src), edge);
  // Centres the image: with edge 64 and a 64x48 source, ox is 0 and oy is 8.
  const int ox = (edge - w) / 2, oy = (edge - h) / 2;
  gdk_pixbuf_composite(src, canvas, ox, oy, w, h, ox, oy, 1.0, 1.0, GDK_INTERP_BILINEAR, 255);
  g_object_unref(src);
  gchar* buf = nullptr;
  gsize len = 0;
  const gboolean ok = gdk_pixbuf_save_to_buffer(canvas, &buf, &len, "png", &error, nullptr);
  g_object_unref(canvas);
  if (!ok) {
    if (error) g_error_free(error);
    return false;
  }
  // A name of its own per render: two requests for the same new icon may
  // render at once (on two threads), and neither may move the other's
  // half-written file.
  std::ostringstream name;
  name << pngOut << '.' << getpid() << '-' << std::this_thread::get_id() << ".tmp";
  const std::string tmp = name.str();
  bool written = false;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(buf, static_cast<std::streamsize>(len));
      written = static_cast<bool>(out);
    }
  }
  g_free(buf);
  std::error_code ec;
  // The rename replaces pngOut in one step; if the write or the rename fails, the temporary file
  // is removed and the render fails.
  if (written) fs::rename(tmp, pngOut, ec);
  if (!written || ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

bool render_desktop_icon(const DesktopIndex* index, const std::string& theme, const std::string& appPath,
                         const std::string& pngOut, int edge) {
  const std::optional<DesktopEntry> entry = entry_for(index, appPath);
  if (!entry) return false;
  // Resolves the entry's icon name, which may be a bare name or an absolute file.
  const std::optional<std::string> file = find_theme_icon(entry->icon, theme, default_icon_dirs());
  return file && render_icon_png(*file, pngOut, edge);
}

}  // namespace vm
