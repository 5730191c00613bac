#include "app/main/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/commands/apply_settings.h"
#include "core/records/utf8.h"
#include "core/settings/settings.h"
#include "core/state/tracker.h"
#include "core/state/weekly_data.h"
#include "core/util/data_file.h"
#include "core/util/files.h"
#include "engine/alerts/alerts.h"
#include "engine/longterm/history_store.h"
#include "engine/sampler/sampler.h"
#include "inspect/net/net_commands.h"
#include "inspect/ports/ports_commands.h"
#include "platform/desktop_entries.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "storage/disk/disk_commands.h"
#include "surfaces/tray/ui_services.h"

namespace vm {

Settings load_settings(const std::string& path) {
  Settings s = default_settings();
  if (auto text = read_data_file(path, kSettingsFileMax)) {
    if (!is_valid_utf8(*text)) {
      reject_data_file(path, *text, "不是 UTF-8 文本");
    } else if (auto r = read_settings_text(*text)) {
      s = std::move(*r);
    } else {
      reject_data_file(path, *text, r.error());
    }
  }
  return normalize_settings(std::move(s));
}

std::vector<AlertEvent> load_alerts(const std::string& path) {
  std::vector<AlertEvent> stored;
  if (auto text = read_data_file(path, kAlertsFileMax)) {
    if (auto r = read_json_text<std::vector<AlertEvent>>(*text, stored_ctx())) stored = std::move(*r);
    else reject_data_file(path, *text, r.error());
  }
  return stored;
}

std::deque<AlertEvent> restore_alerts(std::vector<AlertEvent> alerts, uint64_t nowMs) {
  constexpr uint64_t kWeekMs = 604800000;
  uint64_t cutoff = nowMs > kWeekMs ? nowMs - kWeekMs : 0;
  std::deque<AlertEvent> out;
  for (AlertEvent& a : alerts) {
    if (a.ts < cutoff) continue;
    if (out.size() == kAlertsMax) break;
    out.push_back(std::move(a));
  }
  return out;
}

SurfacePhase show_main_after_first_sample(SurfacePhase surfaces) {
  // Called on the sampler's thread only.
  auto shown = std::make_shared<bool>(false);
  return [surfaces = std::move(surfaces), shown](App& app, const Snapshot& sample, const Settings& settings,
                                                 bool recentAlert) {
    if (surfaces) surfaces(app, sample, settings, recentAlert);
    if (*shown) return;
    *shown = true;
    // A hidden window gets no snapshots; this one goes ahead of the show, so
    // the page has it before its first frame.
    app.shell.emit_to("main", "snapshot", to_ascii_json(sample));
    show_main_window(app);
  };
}

namespace {

// Every data file the program writes in its data folder.
const std::vector<std::string>& data_file_names() {
  static const std::vector<std::string> names = {
      "settings.json",   "alerts.json",    "history-24h.json", "history-top.json", "weekly.json",
      "ports-idle.json", "net-today.json", "disk-today.json",  "ball.json",        "startup-seen.json"};
  return names;
}

}  // namespace

Status setup_app(App& app, WakeReceiver wake, SamplerPhases phases, const NamedThreadStarter& startThread) {
  // A save cut short by a kill leaves its temporary file; nothing else ever
  // removes one, and nothing writes yet.
  remove_leftover_temporaries(app.dataDir, data_file_names());
  // 0. The desktop index the sampler publishes and the icon command reads.
  if (!app.services.desktopIndex) app.services.desktopIndex = std::make_shared<SharedDesktopIndex>();
  // 1. Settings (read, never written back here).
  Settings settings = load_settings(app.settingsPath);
  apply_dock_visibility(app, settings.showDock);
  {
    auto st = app.state.lock();
    st->settings = clone_settings(settings);
    // 2. Long-term history.
    st->longTerm = load_history(data_file(app.settingsPath, "history-24h.json"));
    // 3. Alerts.
    st->alerts = restore_alerts(load_alerts(app.services.alertsPath), now_ms());
  }

  // 4. The tray icon "main".
  auto menu = build_tray_menu(app);
  if (!menu) return err(menu.error());
  TraySpec tray;
  tray.id = "main";
  tray.image = default_tray_icon();
  tray.image.templ = true;
  tray.tooltip = "Velmora";
  tray.menu = std::move(*menu);
  if (Status s = app.shell.tray_create(tray); !s) return s;
  App* a = &app;
  app.shell.set_menu_handler([a](const std::string& id) { handle_menu_event(*a, id); });

  // 5. Menu-bar items and the ball.
  sync_menubar_items(app, settings.menubar);
  apply_ball_settings(app, settings);

  // 6. The sampler; unless started at login, the main window (10.) shows
  // after its first sample.
  auto args = app.shell.launch_args();
  if (std::find(args.begin(), args.end(), "--hidden") == args.end())
    phases.update_surfaces = show_main_after_first_sample(std::move(phases.update_surfaces));
  auto receiver = std::make_shared<WakeReceiver>(std::move(wake));
  auto hooks = std::make_shared<SamplerPhases>(std::move(phases));
  if (!startThread("sampler", app.states,
                   [a, receiver, hooks] { run_sampler(*a, std::move(*receiver), std::move(*hooks)); })) {
    std::fprintf(stderr, "%s\n", kSamplerWontStart);
    std::exit(101);
  }

  // 7-9. Port, network and disk trackers; a thread that cannot start is left out.
  Tracker ports = ports_idle_tracker(app);
  ports.restore();
  startThread(ports.thread, app.states, [ports] { run_tracker(ports); });

  Tracker net = net_today_tracker(app);
  net.restore();
  startThread(net.thread, app.states, [net] { run_tracker(net); });

  Tracker disk = disk_today_tracker(app);
  disk.restore();
  startThread(disk.thread, app.states, [disk] { run_tracker(disk); });
  return Status::success();
}

}  // namespace vm
