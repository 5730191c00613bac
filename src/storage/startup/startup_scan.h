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
#include "storage/startup/startup_state.h"

namespace vm {

// Where the items live and which tools read and switch them; tests point
// these at fixture trees and fake tools.
struct StartupEnv {
  std::string configHome;               // the user's config folder (empty: unknown)
  std::vector<std::string> configDirs;  // the system's config folders, most important first
  std::string root;                     // prefix of the systemd folders ("" on the machine)
  std::string systemctl = "/usr/bin/systemctl";
  std::string dpkgQuery = "/usr/bin/dpkg-query";
  std::string pkexec = "/usr/bin/pkexec";  // the administrator prompt
  bool asRoot = false;                     // system units are switched without the prompt
  std::string seenPath;                    // startup-seen.json
  std::vector<std::string> pathDirs = {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"};
  // What listings share: the lock of startup-seen.json and the package
  // owners. None: the listing keeps its own (owners asked every time).
  StartupState* state = nullptr;
};

// The desktop's config folders, the system's tools, whether the program
// runs as root.
StartupEnv default_startup_env(const std::string& seenPath);

// startup-seen.json holds one id (a path) and time per startup item; a
// machine has at most a few thousand.
inline constexpr uint64_t kSeenFileMax = 16u << 20;

struct StartupFolder {
  std::string dir;
  std::string scope;
  bool units;           // *.service files; else *.desktop entries
  bool vendor = false;  // the distribution's units: listed when enabled
};
// The folders an item may live in, in listing order.
std::vector<StartupFolder> startup_folders(const StartupEnv& env);

// Reads every item, the unit states, the owners and startup-seen.json (which
// it rewrites); sorted newest first.
std::vector<StartupItem> scan_startup_items(const StartupEnv& env, const Snapshot* latest, uint64_t now);

inline constexpr const char* kNotStartupFile = "不是启动项目录里的文件";
inline constexpr const char* kUnreadableItem = "读不了这个启动项";
inline constexpr const char* kCancelled = "取消了";
// pkexec found no password prompt to ask (no polkit agent or authority).
inline constexpr const char* kNoAdminPrompt = "系统里没有在运行的管理员授权提示，没法要管理员权限，什么都没改";
inline constexpr const char* kNotEnabled = "没打开成功";
inline constexpr const char* kNotDisabled = "need-admin:没停用成功";
// A unit whose state enable/disable cannot change, followed by that state
// and "）". launchd has no such service: any launch item can be switched.
inline constexpr const char* kFixedUnit = "这个服务不能单独打开或停用（systemd 状态：";

// Switches one item on or off and reads its state back.
Status toggle_startup_item(const StartupEnv& env, const std::string& id, bool enable, bool admin);

}  // namespace vm
