#pragma once
// The synchronous commands the core answers itself. Each answers the reply's
// JSON text or an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/json_reader.h"
#include "core/records/records.h"
#include "core/records/result.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "platform/shell.h"

namespace vm {

inline constexpr const char* kTestTitle = "Velmora";
inline constexpr const char* kTestBody = "通知能正常弹出来。超过阈值时会这样提醒你，点一下能跳到那个进程。";
inline constexpr const char* kFileGone = "文件不在了";

std::string cmd_alive(const std::vector<uint32_t>& pids);
// The state a page loads. A window that draws only some processes names its
// view and gets the snapshot cut as its "snapshot" events are (a panel
// keeps four apps, not every process); without one, every process.
std::string cmd_get_state(App& app, ProcsView view = ProcsView::All);
// The main window's page says which processes it draws; the reply is the
// latest snapshot cut to that (null before the first sample), so the page
// can draw at once rather than at the next tick.
Result<std::string> cmd_set_feed(App& app, const std::string& view);
std::string cmd_open_main(App& app, const std::optional<Json>& target);
Result<std::string> cmd_ball_menu(App& app);
std::string cmd_ball_hold(App& app, uint64_t ms);
Result<std::string> cmd_reset_rules(App& app);
std::string cmd_pause_alerts(App& app, uint64_t minutes);
Result<std::string> cmd_save_settings(App& app, const Settings& s);
Result<std::string> cmd_set_autostart(App& app, bool enabled);
std::string cmd_dismiss_suggestion(App& app, const std::string& id);
std::string cmd_test_notify(App& app);
std::string cmd_clear_alerts(App& app);

// "~/rest" becomes HOME + "/" + rest (an unset HOME counts as empty); any
// other path, "~" alone included, stays as it is. Deliberately not home_dir():
// reveal takes $HOME literally, as the shell that typed the path would.
std::string expand_home(const std::string& path);

// Shows the file in the file manager: org.freedesktop.FileManager1.ShowItems
// over the session bus, else the parent folder opened with the desktop's
// opener. Nothing is waited for on the calling thread; every child started is
// reaped. Error: kFileGone, or the system's text when no tool can start.
struct RevealTools {
  std::string gdbus = "/usr/bin/gdbus";
  std::string opener = "/usr/bin/xdg-open";
};
Result<std::string> cmd_reveal(const std::string& path, const RevealTools& tools = {});

// The desktop's login items: its own startup settings where one is known
// and installed (started, not waited for), else the user's autostart
// folder (created when missing) as the disk page reveals a file: the file
// manager over the session bus, else the folder opened with the desktop's
// opener.
struct LoginItemsTools {
  std::string desktops;  // $XDG_CURRENT_DESKTOP: desktop names separated by ":"
  std::vector<std::string> pathDirs = {"/usr/local/bin", "/usr/bin", "/bin"};
  std::string gdbus = "/usr/bin/gdbus";
  std::string opener = "/usr/bin/xdg-open";
  uint64_t limitSecs = 15;
};
LoginItemsTools login_items_tools();

// The first installed settings program of the desktops named, with its
// arguments; empty when there is none.
std::vector<std::string> desktop_startup_settings(const LoginItemsTools& tools);

// Nothing could open them (no opener could start, or it failed); followed by
// the folder.
inline constexpr const char* kNoLoginItemsOpener =
    "打不开登录项：没找到桌面的启动项设置，也没有文件管理器。登录项的文件夹在 ";
Result<std::string> cmd_open_login_items(App& app, const LoginItemsTools& tools = login_items_tools());

}  // namespace vm
