#pragma once
// Desktop entries (*.desktop files in the XDG data folders): the Linux
// stand-in for an application bundle. The process sampler attributes
// processes to apps with them, the icon command finds an app's Icon= here.
// Every path is looked up under a root folder ("/" in the program, a
// fixture tree in tests).
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct DesktopEntry {
  std::string id;       // desktop-file id: path below applications/, '/' → '-' ("org.gnome.Nautilus.desktop")
  std::string path;     // the file, without the root prefix
  std::string name;     // Name=
  std::string nameZh;   // Name[zh_CN]= (empty when absent)
  std::string exec;     // Exec= as written (escapes of the value resolved)
  std::string tryExec;  // TryExec=
  std::string icon;     // Icon=
  bool noDisplay = false;
  bool terminal = false;  // Terminal=true: runs inside a terminal window
  bool hidden = false;    // Hidden=true: the entry counts as deleted
};

// The data folders in lookup order: $XDG_DATA_HOME (default
// ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share:/usr/share),
// then the flatpak and snap export folders when not already listed.
std::vector<std::string> xdg_data_dirs();

// Parses one file's text. None when it has no [Desktop Entry] group, its
// Type is not Application, or it has no Name.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id, std::string path);

// Splits an Exec= value into arguments (double quotes and their backslash
// escapes resolved). Field codes (%u, %F, ...) are dropped.
std::vector<std::string> split_exec(std::string_view exec);

// The program an entry starts: TryExec when set, else the first argument of
// Exec, skipping a leading `env` and its VAR=value assignments. Empty when
// there is none.
std::string exec_program(const DesktopEntry& e);

// Every application entry under <root><dir>/applications for each data
// folder; an id found in an earlier folder hides later ones; Hidden entries
// are dropped.
std::vector<DesktopEntry> load_desktop_entries(const std::string& root, const std::vector<std::string>& dataDirs);

// Lookups over a set of entries, built once.
class DesktopIndex {
 public:
  DesktopIndex() = default;
  // `root` is used to resolve a bare program name on PATH and symlinks.
  DesktopIndex(std::vector<DesktopEntry> entries, const std::string& root = "/");

  // The entry whose program is this executable: exact path (also after
  // resolving symlinks of the entry's program), else the same file name.
  // Entries hidden from menus (NoDisplay) and terminal programs take no
  // part: their processes belong to the app that started them.
  const DesktopEntry* find_by_exe(std::string_view exePath) const;
  // By desktop-file id, with or without the ".desktop" suffix.
  const DesktopEntry* find_by_id(std::string_view id) const;
  const std::vector<DesktopEntry>& entries() const { return entries_; }

 private:
  std::vector<DesktopEntry> entries_;
  std::map<std::string, size_t, std::less<>> byPath_;
  std::map<std::string, size_t, std::less<>> byBase_;
  std::map<std::string, size_t, std::less<>> byId_;
};

// The program's one index, shared between threads: its reader (the sampler,
// which reads the entries again every few minutes) publishes each index it
// builds; other users take the latest.
class SharedDesktopIndex {
 public:
  void publish(std::shared_ptr<const DesktopIndex> index);
  // Null until the first one is published.
  std::shared_ptr<const DesktopIndex> latest() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const DesktopIndex> index_;
};

}  // namespace vm
