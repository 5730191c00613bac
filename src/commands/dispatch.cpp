/*
 * Holds the table of command names, each with the thread it runs on and a body that decodes its
 * arguments and computes its reply. handle_invoke looks a name up, then either runs the command at
 * once on the calling thread or moves the message into a task for the worker or blocking spawner.
 * run answers each message exactly once, with ok or with error. Spawners installed through
 * set_spawners take the place of the runtime's defaults, and a mutex guards the swap.
 */
#include "commands/dispatch.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "commands/args.h"
#include "commands/core_commands.h"
#include "control/proc_control.h"
#include "icons/app_icon.h"
#include "longterm/replay.h"
#include "platform/linux_power.h"
#include "weekly/report.h"
#include "commands/inspect_services.h"
#include "commands/kill.h"
#include "platform/runtime.h"
#include "records/records.h"
#include "tray/ui_services.h"

namespace vm {
namespace {

using Reply = Result<std::string>;
using Body = Reply (*)(App&, ArgDecoder&);

// Body is a plain function pointer, so every lambda in kCommands must capture nothing.
struct Command {
  std::string_view name;
  RunsOn runsOn;
  Body body;
};

// The JSON text null, for commands that have nothing else to answer.
Reply ok_null() { return std::string("null"); }

// Arguments are decoded in the order they are listed in each body.
const Command kCommands[] = {
    {"alive", RunsOn::Main, [](App&, ArgDecoder& a) -> Reply { return cmd_alive(a.pids("pids")); }},
    {"reveal", RunsOn::Main, [](App&, ArgDecoder& a) -> Reply { return cmd_reveal(a.text("path")); }},
    {"get_state", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_get_state(app); }},
    {"open_main", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_open_main(app, a.optional("target")); }},
    {"ball_menu", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_ball_menu(app); }},
    {"ball_hold", RunsOn::Main, [](App&, ArgDecoder& a) -> Reply { return cmd_ball_hold(a.u64("ms")); }},
    {"reset_rules", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_reset_rules(app); }},
    {"pause_alerts", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_pause_alerts(app, a.u64("minutes")); }},
    {"save_settings", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_save_settings(app, a.settings("settings")); }},
    {"set_autostart", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_set_autostart(app, a.boolean("enabled")); }},
    {"dismiss_suggestion", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return cmd_dismiss_suggestion(app, a.text("id")); }},
    {"open_login_items", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_open_login_items(app); }},
    {"test_notify", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_test_notify(app); }},
    {"clear_alerts", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return cmd_clear_alerts(app); }},
    {"junk_cached", RunsOn::Main, [](App&, ArgDecoder&) -> Reply { return junk_snapshot_json(); }},
    {"ball_settle", RunsOn::Main,
     [](App& app, ArgDecoder&) -> Reply { return std::string(snap_ball(app) ? "true" : "false"); }},
    {"ball_accel", RunsOn::Main,
     [](App& app, ArgDecoder&) -> Reply {
       open_panel_accel(app, true, true);
       return ok_null();
     }},
    {"ball_state", RunsOn::Main, [](App&, ArgDecoder&) -> Reply { return to_json(current_ball_state()); }},
    {"hide_panel", RunsOn::Main,
     [](App& app, ArgDecoder&) -> Reply {
       hide_panel_window(app);
       return ok_null();
     }},
    {"kill_procs", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply {
       // Each field is decoded in its own statement so the order pids, force, tree is fixed;
       // inside one call's argument list C++ leaves evaluation order unspecified. The other
       // multi-argument bodies below follow the same pattern.
       KillRequest req;
       req.pids = a.pids("pids");
       req.force = a.boolean("force");
       req.tree = a.boolean("tree");
       // The reply lists refusals as well as signalled processes. kill_procs itself records the
       // ended processes and wakes the sampler.
       return to_json(kill_procs(app, req));
     }},
    {"power_info", RunsOn::Main, [](App&, ArgDecoder&) -> Reply { return power_info_json(read_battery()); }},
    {"weekly_report", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply { return weekly_report(app.state, a.u32("back")); }},
    {"replay_range", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply {
       // from is read before to in separate statements, for the same fixed decoding order.
       uint64_t from = a.u64("from");
       uint64_t to = a.u64("to");
       return replay_range(app.state, from, to);
     }},
    {"replay_marks", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return replay_marks(app.state); }},
    {"proc_pause", RunsOn::Main,
     [](App& app, ArgDecoder& a) -> Reply {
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
    {"disk_cached", RunsOn::Main, [](App& app, ArgDecoder& a) -> Reply { return disk_cached(app, a.text("path")); }},
    {"disk_info", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return disk_info(app); }},
    // Asynchronous: tools are awaited on the worker itself.
    {"app_icon", RunsOn::Worker, [](App& app, ArgDecoder& a) -> Reply { return app_icon_reply(app.dataDir, a.text("path")); }},
    {"proc_detail", RunsOn::Worker, [](App& app, ArgDecoder& a) -> Reply { return proc_detail(app, a.pid("pid")); }},
    {"kill_admin", RunsOn::Worker,
     [](App& app, ArgDecoder& a) -> Reply {
       auto pids = a.pids("pids");
       bool force = a.boolean("force");
       return kill_admin(app, pids, force);
     }},
    {"list_ports", RunsOn::Worker, [](App& app, ArgDecoder&) -> Reply { return list_ports(app); }},
    {"port_detail", RunsOn::Worker,
     [](App& app, ArgDecoder& a) -> Reply {
       std::string proto = a.text("proto");
       uint16_t port = a.u16("port");
       return port_detail(app, proto, port);
     }},
    {"lookup_port", RunsOn::Worker, [](App& app, ArgDecoder& a) -> Reply { return lookup_port(app, a.u16("port")); }},
    // Asynchronous with the slow part on the blocking pool.
    {"app_breakdown", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply { return app_breakdown(app, a.text("name")); }},
    {"net_conns", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return net_conns(app, a.pid("pid")); }},
    {"net_list", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return net_list(app); }},
    {"disk_scan", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return disk_scan(app, a.text("path")); }},
    {"disk_trash", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return disk_trash(app, a.text("path")); }},
    {"junk_scan", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return junk_scan(app); }},
    {"junk_clean", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply {
       auto ids = a.texts("ids");
       std::string mode = a.text("mode");
       return junk_clean(app, ids, mode);
     }},
    {"startup_list", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return startup_list(app); }},
    {"startup_toggle", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply {
       std::string id = a.text("id");
       bool enable = a.boolean("enable");
       bool admin = a.boolean("admin");
       return startup_toggle(app, id, enable, admin);
     }},
};

// A linear search over the 43 entries by exact comparison. The names are distinct, so the first
// match is the only one, and an unknown name gives nullptr.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

void run(const Command& c, App& app, InvokeMessage& msg) {
  // Reply has to be given a value before the try. This placeholder is overwritten when the body
  // returns and never reaches respond, because both catches return early.
  Reply r = err("");
  try {
    // The decoder is built inside the try, so anything its constructor throws is caught and
    // answered too.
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
  // On every path through run, exactly one of ok or error is called for the message.
  if (r) msg.respond.ok(std::move(*r));
  else msg.respond.error(r.error());
}

// spawnMu guards spawners against set_spawners running on another thread.
std::mutex spawnMu;
Spawners spawners;

// The chosen spawner is copied out under the lock and called after the lock is released, so a slow
// spawner cannot hold up set_spawners. An empty function falls back to spawn_worker or
// spawn_blocking, and any RunsOn other than Worker goes to the blocking side.
void spawn(RunsOn where, std::function<void()> task) {
  std::function<void(std::function<void()>)> fn;
  {
    std::lock_guard l(spawnMu);
    fn = where == RunsOn::Worker ? spawners.worker : spawners.blocking;
  }
  if (fn) fn(std::move(task));
  else if (where == RunsOn::Worker) spawn_worker(std::move(task));
  else spawn_blocking(std::move(task));
}

}  // namespace

// Built once, on the first call, from kCommands in table order. The views point at string
// literals, so they stay valid for the life of the program.
const std::vector<CommandInfo>& command_table() {
  static const std::vector<CommandInfo> table = [] {
    std::vector<CommandInfo> t;
    for (const Command& c : kCommands) t.push_back({c.name, c.runsOn});
    return t;
  }();
  return table;
}

// Main-thread commands are answered before this returns. For the others, msg is moved into the
// task, so the caller must not use it after a true return.
bool handle_invoke(App& app, InvokeMessage& msg) {
  const Command* c = find_command(msg.cmd);
  if (!c) return false;
  if (c->runsOn == RunsOn::Main) {
    run(*c, app, msg);
    return true;
  }
  // The task keeps raw pointers: c points into the static table, and app must outlive every
  // spawned task.
  App* a = &app;
  // mutable lets run take the captured message by non-const reference.
  spawn(c->runsOn, [c, a, m = std::move(msg)]() mutable { run(*c, *a, m); });
  return true;
}

// Both spawners are replaced together, and an empty member sends that kind of task back to the
// runtime default.
void set_spawners(Spawners s) {
  std::lock_guard l(spawnMu);
  spawners = std::move(s);
}

}  // namespace vm
