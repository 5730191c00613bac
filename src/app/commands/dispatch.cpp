/*
 * Routes an invoke message by command name to a row in one combined table: the core's own rows,
 * then each subsystem's, built once on first use. A row's RunsOn decides where its body runs:
 * inline on the calling thread, on the command thread, or through the worker or blocking task
 * spawner. Every path ends in run, which decodes the arguments, calls the body and answers the
 * message once, turning argument errors and thrown exceptions into error replies.
 */
#include "app/commands/dispatch.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "app/commands/core_commands.h"
#include "app/commands/history_commands.h"
#include "app/commands/kill.h"
#include "core/command/args.h"
#include "core/command/command.h"
#include "core/records/records.h"
#include "core/records/utf8.h"
#include "engine/control/proc_control.h"
#include "inspect/admin/admin_kill.h"
#include "inspect/breakdown/breakdown_commands.h"
#include "inspect/detail/detail_commands.h"
#include "inspect/net/net_commands.h"
#include "inspect/ports/ports_commands.h"
#include "inspect/power/power_commands.h"
#include "storage/disk/disk_commands.h"
#include "storage/junk/junk_commands.h"
#include "storage/startup/startup_commands.h"
#include "surfaces/icons/app_icon.h"
#include "surfaces/tray/ui_services.h"

namespace vm {
namespace {

// Arguments are decoded in the order they are listed in each body.
const Command kCoreCommands[] = {
    {"alive", RunsOn::Main, [](App&, ArgDecoder& a) -> Reply { return cmd_alive(a.pids("pids")); }},
    {"reveal", RunsOn::Main, [](App&, ArgDecoder& a) -> Reply { return cmd_reveal(a.text("path")); }},
    {"get_state", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply {
       // Without a view argument the reply has every process; an unknown name is an error, not a
       // fall back to all.
       if (!a.optional("view")) return cmd_get_state(app);
       std::string name = a.text("view");
       std::optional<ProcsView> view = procs_view_named(name);
       if (!view) return err("没有这种视图：" + quoted_part(name));
       return cmd_get_state(app, *view);
     }},
    {"set_feed", RunsOn::Main, [](App& app, ArgDecoder& a) -> Reply { return cmd_set_feed(app, a.text("view")); }},
    {"open_main", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_open_main(app, a.optional("target")); }},
    {"ball_menu", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_ball_menu(app); }},
    {"ball_hold", RunsOn::Main, [](App& app, ArgDecoder& a) -> Reply { return cmd_ball_hold(app, a.u64("ms")); }},
    {"reset_rules", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_reset_rules(app); }},
    {"pause_alerts", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_pause_alerts(app, a.u64("minutes")); }},
    {"save_settings", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_save_settings(app, a.settings("settings")); }},
    {"set_autostart", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_set_autostart(app, a.boolean("enabled")); }},
    {"dismiss_suggestion", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_dismiss_suggestion(app, a.text("id")); }},
    // Waits for the file manager's answer.
    {"open_login_items", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return cmd_open_login_items(app); }},
    {"test_notify", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_test_notify(app); }},
    {"clear_alerts", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_clear_alerts(app); }},
    {"ball_settle", RunsOn::Main,
     [](App& app, ArgDecoder&) -> Reply { return std::string(snap_ball(app) ? "true" : "false"); }},
    {"ball_accel", RunsOn::Main,
     [](App& app, ArgDecoder&) -> Reply {
       open_panel_accel(app, true, true);
       return reply_null();
     }},
    {"ball_state", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return to_json(current_ball_state(app)); }},
    {"hide_panel", RunsOn::Main,
     [](App& app, ArgDecoder&) -> Reply {
       hide_panel_window(app);
       return reply_null();
     }},
    {"kill_procs", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply {
       KillRequest req;
       req.pids = a.pids("pids");
       req.force = a.boolean("force");
       req.tree = a.boolean("tree");
       return to_json(kill_procs(app, req));
     }},
    {"weekly_report", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return weekly_report(app.state, a.u32("back")); }},
    {"replay_range", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply {
       // Kept as separate statements because the order in which function arguments are evaluated
       // is unspecified, and the decoder must read from before to.
       uint64_t from = a.u64("from");
       uint64_t to = a.u64("to");
       return replay_range(app.state, from, to);
     }},
    {"replay_marks", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return replay_marks(app.state); }},
    {"proc_pause", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply {
       // Decoded one at a time in the listed order, for the same reason as replay_range.
       auto pids = a.pids("pids");
       bool tree = a.boolean("tree");
       bool pause = a.boolean("pause");
       return to_json(proc_pause(app, pids, tree, pause));
     }},
    {"proc_throttle", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply {
       auto pids = a.pids("pids");
       bool tree = a.boolean("tree");
       bool on = a.boolean("on");
       return to_json(proc_throttle(app, pids, tree, on));
     }},
    {"app_icon", RunsOn::Worker,
     [](App& app, ArgDecoder& a) -> Reply {
       return app_icon_reply(app.states->get<IconCache>(), app.dataDir, a.text("path"), app.services.desktopIndex.get(),
                             app.shell.icon_theme_name());
     }},
};

// The core's rows, then each subsystem's.
const std::vector<Command>& all_commands() {
  // A function-local static is built once, and the language makes its first initialisation safe
  // across threads; every later call returns the same vector.
  static const std::vector<Command> rows = [] {
    std::vector<Command> t(std::begin(kCoreCommands), std::end(kCoreCommands));
    // Subsystem rows follow the core's, and within each subsystem the order is kept as given.
    for (CommandRows sub : {detail_commands(), admin_commands(), ports_commands(), net_commands(), power_commands(),
                            breakdown_commands(), disk_commands(), junk_commands(), startup_commands()})
      t.insert(t.end(), sub.begin(), sub.end());
    return t;
  }();
  return rows;
}

// A linear scan over the table; if two rows share a name, the first one wins.
const Command* find_command(std::string_view name) {
  for (const Command& c : all_commands())
    if (c.name == name) return &c;
  return nullptr;
}

void run(const Command& c, App& app, InvokeMessage& msg) {
  // Only a placeholder; each path below either replaces it or returns.
  Reply r = err("");
  try {
    ArgDecoder a(msg);
    r = c.body(app, a);
  } catch (const ArgError& e) {
    msg.respond.error(e.what());
    return;
  } catch (const std::exception& e) {
    // A body that fails unexpectedly still answers its call, with the
    // failure's own words, rather than ending the program.
    msg.respond.error(e.what());
    return;
  }
  // Exactly one of ok or error is sent for every call that reaches here.
  if (r) msg.respond.ok(std::move(*r));
  else msg.respond.error(r.error());
}

}  // namespace

const std::vector<CommandInfo>& command_table() {
  // Names and places only, built once from the same combined rows that dispatch uses, so the two
  // always agree.
  static const std::vector<CommandInfo> table = [] {
    std::vector<CommandInfo> t;
    for (const Command& c : all_commands()) t.push_back({c.name, c.runsOn});
    return t;
  }();
  return table;
}

bool handle_invoke(App& app, InvokeMessage& msg) {
  const Command* c = find_command(msg.cmd);
  // False tells the caller no row has this name, so the message is left unanswered and not moved
  // from.
  if (!c) return false;
  // Main bodies run inline on the caller's thread, so the reply is sent before this returns.
  if (c->runsOn == RunsOn::Main) {
    run(*c, app, msg);
    return true;
  }
  // The raw App pointer assumes the App outlives every queued body; c points into the static table
  // and stays valid.
  App* a = &app;
  if (c->runsOn == RunsOn::Thread) {
    // The message moves into a shared pointer so that both the queued task and this code can reach
    // it; this code needs it to answer if no thread is available.
    auto m = std::make_shared<InvokeMessage>(std::move(msg));
    // Both a missing command thread and one that refuses the task get a busy error reply instead
    // of being dropped.
    if (!app.services.commandThread || !app.services.commandThread([c, a, m] { run(*c, *a, *m); }))
      m->respond.error("现在开不了新的线程，请稍后再试");
    return true;
  }
  // Worker rows use the worker spawner; every other placement, Pool included, uses the blocking
  // one.
  const TaskSpawner& spawn = c->runsOn == RunsOn::Worker ? app.services.worker : app.services.blocking;
  // Mutable because run takes the moved-in message by non-const reference in order to answer it.
  spawn([c, a, m = std::move(msg)]() mutable { run(*c, *a, m); });
  return true;
}

}  // namespace vm
