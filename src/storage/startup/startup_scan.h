#pragma once
// Listing and switching startup items: XDG autostart entries (user and all
// users), user systemd units and system units.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/records/result.h"
#include "storage/startup/startup_model.h"

namespace vm {

// Where the items live and which tools read and switch them; tests point
// these at fixture trees and fake tools.
struct StartupEnv {
  std::string home;
  std::string root;  // prefix of the system folders ("" on the machine)
  std::string systemctl = "/usr/bin/systemctl";
  std::string dpkgQuery = "/usr/bin/dpkg-query";
  std::string pkexec = "/usr/bin/pkexec";
  std::string seenPath;  // startup-seen.json
  std::vector<std::string> pathDirs = {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"};
};

StartupEnv default_startup_env(const std::string& seenPath);

// startup-seen.json holds one id (a path) and time per startup item; a
// machine has at most a few thousand.
inline constexpr uint64_t kSeenFileMax = 16u << 20;

struct StartupFolder {
  std::string dir;
  std::string scope;
  bool units;  // *.service files; else *.desktop entries
};
// The folders an item may live in, in listing order.
std::vector<StartupFolder> startup_folders(const StartupEnv& env);

// Reads every item, the unit states, the owners and startup-seen.json (which
// it rewrites); sorted newest first.
std::vector<StartupItem> scan_startup_items(const StartupEnv& env, const Snapshot* latest, uint64_t now);

inline constexpr const char* kNotStartupFile = "不是启动项目录里的文件";
inline constexpr const char* kUnreadableItem = "读不了这个启动项";
inline constexpr const char* kCancelled = "取消了";
inline constexpr const char* kNotEnabled = "没打开成功";
inline constexpr const char* kNotDisabled = "need-admin:没停用成功";

// Switches one item on or off and reads its state back.
Status toggle_startup_item(const StartupEnv& env, const std::string& id, bool enable, bool admin);

}  // namespace vm
