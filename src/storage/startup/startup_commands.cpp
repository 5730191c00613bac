/*
 * Adds startup_list and startup_toggle to the command table; both run on the pool. Each call
 * builds a StartupEnv from the App, with the first-seen file beside the settings file and the
 * app's shared StartupState. Both commands fail with the home message when no config folder is
 * known.
 */
#include "storage/startup/startup_commands.h"

#include <memory>
#include <string>

#include "core/state/subsystem_states.h"
#include "core/util/path_text.h"
#include "platform/system.h"
#include "storage/startup/startup_scan.h"
#include "storage/startup/startup_state.h"

namespace vm {
namespace {

constexpr const char* kNoHome = "找不到家目录（HOME 没设置，也查不到账户信息），没法读启动项";

// "/x/settings.json" gives "/x/startup-seen.json"; with no slash in settingsPath, dataDir is used.
std::string seen_path(const App& app) {
  size_t slash = app.settingsPath.find_last_of('/');
  std::string dir = slash == std::string::npos ? app.dataDir : app.settingsPath.substr(0, slash);
  return dir + "/startup-seen.json";
}

StartupEnv startup_env(App& app) {
  StartupEnv env = default_startup_env(seen_path(app));
  env.state = &app.states->get<StartupState>();
  return env;
}

// The latest snapshot pointer is copied under the state lock, which is released before the slow
// scan; the shared_ptr keeps the snapshot alive during the scan.
Reply startup_list(App& app) {
  StartupEnv env = startup_env(app);
  if (env.configHome.empty()) return err(kNoHome);
  std::shared_ptr<const Snapshot> latest;
  {
    auto st = app.state.lock();
    latest = st->latest;
  }
  try {
    return write_startup_items(scan_startup_items(env, latest.get(), now_ms()));
  } catch (...) {
    // Any exception from scanning or writing answers an empty list, not an error.
    return std::string("[]");
  }
}

Reply startup_toggle(App& app, const std::string& id, bool enable, bool admin) {
  // The id is the item's file path.
  if (has_nul(id)) return err(kPathHasNul);
  StartupEnv env = startup_env(app);
  if (env.configHome.empty()) return err(kNoHome);
  Status s = toggle_startup_item(env, id, enable, admin);
  if (!s) return err(s.error());
  return reply_null();
}

// Argument names are the keys the caller's request must use.
const Command kRows[] = {
    {"startup_list", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return startup_list(app); }},
    {"startup_toggle", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply {
       std::string id = a.text("id");
       bool enable = a.boolean("enable");
       bool admin = a.boolean("admin");
       return startup_toggle(app, id, enable, admin);
     }},
};

}  // namespace

CommandRows startup_commands() { return kRows; }

}  // namespace vm
