#pragma once
// A startup item, its JSON, the owner rule, the sort order and the
// first-seen store (startup-seen.json).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct StartupItem {
  std::string id;     // the full path of the entry or unit file
  std::string label;  // entry name without ".desktop", or the unit name
  std::string scope;  // "user", "agent" or "daemon"
  std::string program;
  std::vector<std::string> args;
  std::string owner;
  std::string appPath;
  std::string signer;  // the owning package, or empty
  bool runAtLoad = false;
  bool keepAlive = false;
  bool disabled = false;
  std::optional<uint32_t> pid;
  uint64_t mem = 0;
  uint64_t firstSeen = 0;
  uint64_t mtime = 0;
  bool missing = false;

  // Not sent: what the owner is made of.
  std::string appName;               // a desktop entry's Name: it stands for the bundle's name
  bool unit = false;                 // a systemd unit
  std::string filePackage;           // the package that installed a unit's file, or empty
  std::vector<std::string> command;  // the words it runs, the program as written
};

std::string write_startup_items(const std::vector<StartupItem>& items);

// The bundle an item belongs to: the first of program and arguments that
// lies in or names a ".app" folder; empty otherwise.
std::string app_path_of(const std::string& program, const std::vector<std::string>& args);

// Who the item belongs to, for display, first that applies: the bundle's
// name (a desktop entry's Name, else the ".app" of appPath); the script an
// interpreter runs; for a unit the package that installed its file, else
// the program's name (the program's own package is no owner: "/bin/true" is
// coreutils'); for anything else the signer unless empty or "Apple", else
// the program's name; the label.
std::string startup_owner(const StartupItem& item);

bool cmp_startup_items(const StartupItem& a, const StartupItem& b);

// startup-seen.json: id → first-seen ms. None when the text is not such an
// object.
std::optional<std::map<std::string, uint64_t>> parse_seen_store(std::string_view text);
std::string write_seen_store(const std::map<std::string, uint64_t>& store);

// Gives every item its firstSeen from the store, adds new ids (0 on a first
// run, else now) and drops ids no longer listed.
void apply_first_seen(std::vector<StartupItem>& items, std::map<std::string, uint64_t>& store, uint64_t now);

}  // namespace vm
