/*
 * Answers the core's synchronous commands from the shared App: most take a short lock on app.state
 * to copy or change fields, let it go, then build JSON text or act through the shell. Settings
 * changes go through apply_settings. The reveal and login-items commands start child programs with
 * start_child and hand them to reap_child or wait_child. Both commands first try the file manager
 * over the session bus with gdbus, then fall back to the desktop's opener.
 */
#include "app/commands/core_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "app/commands/apply_settings.h"
#include "app/commands/child.h"
#include "app/commands/events.h"
#include "app/commands/notify.h"
#include "core/records/json_writer.h"
#include "core/records/utf8.h"
#include "core/util/desktop_words.h"
#include "core/util/path_text.h"
#include "core/util/saturating.h"
#include "engine/alerts/alerts.h"
#include "engine/sampler/feed.h"
#include "platform/config_dirs.h"
#include "platform/files.h"
#include "platform/system.h"
#include "surfaces/ball/ball.h"
#include "surfaces/tray/menus.h"
#include "surfaces/tray/ui_services.h"

namespace vm {

std::string cmd_alive(const std::vector<uint32_t>& pids) {
  JsonOut o;
  o.begin_array();
  for (uint32_t p : pids) o.value(pid_alive(p));
  o.end_array();
  return o.take();
}

Result<std::string> cmd_set_feed(App& app, const std::string& view) {
  std::optional<ProcsView> v = procs_view_named(view);
  // Panel names a real view, but it is refused here, so the main feed can only hold one of the
  // other views.
  if (!v || *v == ProcsView::Panel) return err("没有这种视图：" + quoted_part(view));
  app.states->get<FeedState>().main.store(*v);
  // Only the shared pointer is copied under the lock; the JSON is built afterwards from a snapshot
  // that later samples replace rather than change.
  std::shared_ptr<const Snapshot> snap = app.state.lock()->latest;
  if (!snap) return std::string("null");
  // Built here: once per page change, a millisecond at most; the view is
  // stored in the order the page's asks arrive.
  return FeedViews(*snap).json(*v);
}

std::string cmd_get_state(App& app, ProcsView view) {
  Result<bool> auto_on = app.shell.autostart_enabled();
  bool autostart = auto_on.ok() && *auto_on;
  std::shared_ptr<const Snapshot> snap;
  std::vector<Point> history, longHistory;
  std::vector<AlertEvent> alerts;
  Settings settings;
  uint64_t pausedUntil = 0;
  {
    // Every field is copied inside this one locked scope, so the reply shows a single moment, and
    // the slow JSON writing happens after the lock is released.
    auto st = app.state.lock();
    snap = st->latest;
    history.assign(st->history.begin(), st->history.end());
    longHistory.assign(st->longTerm.points.begin(), st->longTerm.points.end());
    alerts.assign(st->alerts.begin(), st->alerts.end());
    settings = clone_settings(st->settings);
    pausedUntil = st->pausedUntil;
  }
  // Pure ASCII: the shell hands the reply over as a JavaScript string, which
  // takes one byte per character instead of two and lives in the shell's
  // own script heap until that is next collected.
  JsonOut o;
  o.ascii_only().begin_object().key("snapshot");
  if (!snap) o.null();
  else if (view == ProcsView::All) write_json(o, *snap);
  else write_json(o, view_snapshot(*snap, view));
  o.key("history");
  write_json(o, history);
  o.key("longHistory");
  write_json(o, longHistory);
  o.key("alerts");
  write_json(o, alerts);
  o.key("settings");
  write_json(o, settings);
  o.field("pausedUntil", pausedUntil).field("autostart", autostart);
  // Pages show paths under the user's home as "~"; only the core knows where it is.
  o.field("home", home_dir());
  o.end_object();
  return o.take();
}

std::string cmd_open_main(App& app, const std::optional<Json>& target) {
  show_main_window(app);
  // A target that is absent or JSON null only shows the window; any other value is passed on as a
  // goto event.
  if (target && !target->is_null()) emit_goto(app, *target);
  return "null";
}

Result<std::string> cmd_ball_menu(App& app) {
  if (!app.shell.window_exists("ball")) return std::string("null");
  uint64_t pausedUntil = app.state.lock()->pausedUntil;
  // Paused only while the stored deadline is still ahead; a pausedUntil of 0 always reads as not
  // paused.
  bool paused = now_ms() < pausedUntil;
  Status s = app.shell.popup_menu("ball", ball_menu_items(paused));
  if (!s) return err(s.error());
  return std::string("null");
}

std::string cmd_ball_hold(App& app, uint64_t ms) {
  ball_hold(app.states->get<BallWorld>(), ms);
  return "null";
}

namespace {
// Turns the applied settings into the reply text, the normalised value as saved rather than what
// the page sent, and passes apply_settings' error through unchanged.
Result<std::string> settings_reply(Result<Settings> r) {
  if (!r) return err(r.error());
  return write_settings_json(*r);
}
}  // namespace

Result<std::string> cmd_reset_rules(App& app) {
  // Copies the current settings and swaps in only the rules, so every other setting is saved back
  // as it was.
  Settings s = clone_settings(app.state.lock()->settings);
  s.rules = default_rules();
  return settings_reply(apply_settings(app, s));
}

Result<std::string> cmd_save_settings(App& app, const Settings& s) { return settings_reply(apply_settings(app, s)); }

std::string cmd_pause_alerts(App& app, uint64_t minutes) {
  // Zero clears the pause; otherwise, for example, 5 minutes gives now + 300000 ms. The saturating
  // add and multiply keep a huge count at the top of the range instead of wrapping to a past time.
  uint64_t until = minutes == 0 ? 0 : sat_add(now_ms(), sat_mul(minutes, 60000));
  app.state.lock()->pausedUntil = until;
  refresh_tray_menus(app);
  return std::to_string(until);
}

Result<std::string> cmd_set_autostart(App& app, bool enabled) {
  Status s = app.shell.set_autostart(enabled);
  if (!s) return err(s.error());
  // The reply is the state read back after the change, not the value asked for.
  Result<bool> now = app.shell.autostart_enabled();
  if (!now) return err(now.error());
  return std::string(*now ? "true" : "false");
}

std::string cmd_dismiss_suggestion(App& app, const std::string& id) {
  auto st = app.state.lock();
  st->dismissed.insert(id);
  if (st->latest) {
    // Copy-on-write: any reader still holding the old snapshot keeps it unchanged, while new
    // readers get the copy without the dismissed suggestion. The id also goes into dismissed, so
    // later snapshots can leave it out.
    auto copy = std::make_shared<Snapshot>(*st->latest);
    std::erase_if(copy->suggest, [&](const Suggestion& s) { return s.id == id; });
    st->latest = std::move(copy);
  }
  return "null";
}

std::string cmd_test_notify(App& app) {
  post_notification(app, kTestTitle, kTestBody, std::nullopt);
  return "null";
}

std::string cmd_clear_alerts(App& app) {
  auto st = app.state.lock();
  st->alerts.clear();
  // Saved while the lock is still held, so a concurrent change to alerts cannot slip in between
  // clearing and saving.
  save_alerts(app.services.alertsPath, st->alerts);
  return "null";
}

std::string expand_home(const std::string& path) {
  // Only a leading "~/" is expanded: with HOME=/home/u, "~/a/b" becomes "/home/u/a/b", while
  // "~user/x" and "~" are returned unchanged.
  if (path.rfind("~/", 0) != 0) return path;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/" + path.substr(2);
}

namespace {

// file:// URI with everything but unreserved characters and "/" escaped, so
// the text is also safe inside the quoted GVariant string.
std::string file_uri(const std::string& absPath) {
  static constexpr const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absPath) {
    // Each other byte becomes %XX in upper-case hex: a space (0x20) becomes "%20", and each byte
    // of a multi-byte UTF-8 character is escaped on its own.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

Result<std::string> cmd_reveal(const std::string& path, const RevealTools& tools) {
  // A path with a NUL byte would be cut short at the C calls below, so it is refused first.
  if (has_nul(path)) return err(kPathHasNul);
  std::string p = expand_home(path);
  if (names_twin_entries(p)) return err(kPathTwins);
  struct stat sb {};
  // A path that does not exist gets the more specific missing-path text; any other stat failure
  // gets the plain gone text.
  if (::stat(p.c_str(), &sb) != 0) return err(errno == ENOENT ? missing_path_error(p, kFileGone) : kFileGone);

  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  // If the absolute path cannot be worked out, the path is used as typed, then normalised either
  // way.
  if (ec) abs = p;
  abs = abs.lexically_normal();
  std::string parent = abs.has_parent_path() ? abs.parent_path().string() : std::string("/");
  // A path whose parent is empty, such as a bare relative name, falls back to the root folder.
  if (parent.empty()) parent = "/";

  std::string opener = tools.opener;
  // Captures copies of both strings, because it may run later on a reaper thread after this call
  // has returned.
  auto open_parent = [opener, parent] {
    auto pid = start_child({opener, parent});
    if (pid) reap_child(*pid);
  };

  auto pid = start_child({tools.gdbus, "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                          "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                          "['" + file_uri(abs.string()) + "']", ""});
  // If gdbus cannot even start, the opener is tried at once; only an opener that also cannot start
  // is an error.
  if (!pid) {
    auto o = start_child({opener, parent});
    if (!o) return err(o.error());
    reap_child(*o);
    return std::string("null");
  }
  // gdbus failing, for example with no file manager on the bus, opens the parent folder from the
  // reaper thread; the reply has already gone out by then.
  reap_child(*pid, [open_parent](bool ok) {
    if (!ok) open_parent();
  });
  return std::string("null");
}

namespace {

// The desktops' own startup settings, by the name the desktop gives itself
// in $XDG_CURRENT_DESKTOP; a desktop may have several, the first installed
// one is taken.
struct StartupSettings {
  const char* desktop;
  std::vector<std::string> argv;  // program name, then arguments
};
// Order matters: for KDE, systemsettings is preferred and kcmshell5 is used only when the first is
// not installed.
const StartupSettings kStartupSettings[] = {
    {"GNOME", {"gnome-session-properties"}},
    {"XFCE", {"xfce4-session-settings"}},
    {"MATE", {"mate-session-properties"}},
    {"X-Cinnamon", {"cinnamon-settings", "startup"}},
    {"KDE", {"systemsettings", "kcm_autostart"}},
    {"KDE", {"kcmshell5", "autostart"}},
    {"LXQt", {"lxqt-config-session"}},
};

bool same_name(std::string_view a, std::string_view b) {
  // Case-insensitive ASCII comparison of equal-length names, so "gnome" matches "GNOME".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

LoginItemsTools login_items_tools() {
  LoginItemsTools t;
  if (const char* d = std::getenv("XDG_CURRENT_DESKTOP")) t.desktops = d;
  return t;
}

std::vector<std::string> desktop_startup_settings(const LoginItemsTools& tools) {
  std::string_view rest = tools.desktops;
  // Desktops are tried in the order listed: with "ubuntu:GNOME", "ubuntu" matches no row and
  // "GNOME" finds gnome-session-properties if it is on pathDirs.
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view desktop = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    for (const StartupSettings& s : kStartupSettings) {
      if (!same_name(desktop, s.desktop)) continue;
      std::string path = find_program(s.argv[0], tools.pathDirs);
      if (path.empty()) continue;
      std::vector<std::string> argv = s.argv;
      // The program name is replaced by the full path found, because start_child needs an absolute
      // argv[0].
      argv[0] = path;
      return argv;
    }
  }
  return {};
}

Result<std::string> cmd_open_login_items(App&, const LoginItemsTools& tools) {
  std::string dir = user_autostart_dir();
  std::vector<std::string> settings = desktop_startup_settings(tools);
  if (!settings.empty()) {
    // A settings program that cannot start falls through to the folder.
    if (auto pid = start_child(settings)) {
      reap_child(*pid);
      return std::string("null");
    }
  }
  if (!dir.empty()) {
    std::error_code ec;
    // The error is ignored: a folder that cannot be created makes the later steps fail, and that
    // failure is what is reported.
    std::filesystem::create_directories(dir, ec);
    // Answered once the file manager shows the folder; no file manager on
    // the bus (or no bus) answers an error at once.
    auto r = run_with_timeout(tools.gdbus,
                              {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                               "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowFolders",
                               "['" + file_uri(dir) + "']", ""},
                              tools.limitSecs);
    if (r && r->success) return std::string("null");
    // The opener hands the folder on and ends; one that fails says so by
    // its exit status. One still running at the limit is showing it.
    if (auto pid = start_child({tools.opener, dir})) {
      // A missing exit status means the opener was still running at the limit, or could not be
      // waited for, and both count as success. With limitSecs 15, the wait is 15000 ms.
      if (wait_child(*pid, tools.limitSecs * 1000).value_or(true)) return std::string("null");
    }
  }
  // Reached when nothing opened the folder, or when the autostart folder is unknown, in which case
  // the message ends without a folder.
  return err(desktop_words(kNoLoginItemsOpener) + dir);
}

}  // namespace vm
