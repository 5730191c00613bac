/*
 * Drives handle_invoke with messages shaped as the shell sends them, and checks the command
 * table's contract: which names exist, which thread each row runs on, that each call gets exactly
 * one reply, and the exact text of refusals. Most tests build an Env and install Inline, which
 * routes the App's worker, pool and per-command thread services through recording lambdas that run
 * tasks at once. They then use call() to turn a command name and JSON text into a Reply. Tests
 * that run rows able to touch files or the desktop first point HOME and the desktop variables at
 * the test directory through EnvVarGuard.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/commands/dispatch.h"
#include "test_env.h"

namespace vm::test {
namespace {

// Snapshot of what a Responder received: count lets tests demand exactly one reply, or none for
// declined names, while ok and body hold the values of the last reply.
struct Reply {
  int count = 0;
  bool ok = false;
  std::string body;
};

// The App's asynchronous commands run inline and record where they were sent.
struct Inline {
  // One entry per dispatched task, in dispatch order; tests compare its size before and after a
  // call to see whether a row left the main path and which service took it.
  std::vector<RunsOn> sent;
  // The lambdas capture this, so Inline must outlive every call made through the App. Because each
  // task runs before the service returns, a reply from an asynchronous row is already recorded
  // when handle_invoke returns.
  explicit Inline(App& app) {
    app.services.worker = [this](std::function<void()> t) {
      sent.push_back(RunsOn::Worker);
      t();
    };
    app.services.blocking = [this](std::function<void()> t) {
      sent.push_back(RunsOn::Pool);
      t();
    };
    // Unlike the other two services, the per-command thread service reports whether a thread was
    // obtained; returning true means the task always counts as started.
    app.services.commandThread = [this](std::function<void()> t) {
      sent.push_back(RunsOn::Thread);
      t();
      return true;
    };
  }
};

// The responder writes into the caller's Reply by reference, so that Reply must outlive any reply
// that arrives later; rawArgs keeps the text as sent next to its parsed form.
InvokeMessage message(const std::string& cmd, const std::string& argsText, Reply& reply) {
  InvokeMessage m;
  m.cmd = cmd;
  m.rawArgs = argsText;
  std::vector<DuplicateKey> dups;  // the shell keeps the last of a repeated key
  // Empty text gives an empty Json without parsing, which is how the weekly_report case with no
  // argument text reaches its missing-key refusal.
  m.args = argsText.empty() ? Json() : parse_json(argsText, &dups);
  m.label = "main";
  m.respond = Responder([&reply](bool ok, std::string body) {
    ++reply.count;
    reply.ok = ok;
    reply.body = std::move(body);
  });
  return m;
}

// Returns the reply as it stands when handle_invoke returns, which with Inline installed includes
// replies from asynchronous rows; handled, when given, receives whether the dispatcher accepted
// the name.
Reply call(Env& env, const std::string& cmd, const std::string& argsText, bool* handled = nullptr) {
  // The reply lives in a shared_ptr owned by the responder, so a reply arriving after call()
  // returns (no Inline installed) still writes into live memory instead of a finished stack frame.
  auto r = std::make_shared<Reply>();
  // scratch only satisfies message(); its responder is replaced on the next statements, so scratch
  // never receives a reply.
  Reply scratch;
  InvokeMessage m = message(cmd, argsText, scratch);
  m.respond = Responder([r](bool ok, std::string body) {
    ++r->count;
    r->ok = ok;
    r->body = std::move(body);
  });
  bool h = handle_invoke(env.app, m);
  if (handled) *handled = h;
  // Copied here, so a reply that comes after this point is not seen by the caller.
  Reply now = *r;
  if (!h) {
    EXPECT_FALSE(m.respond.replied());  // declined: left for the shell's own reply
  }
  return now;
}

// Pins the table's size and thread split: 44 distinct names, 28 rows on the main thread, then 5 on
// the worker, 10 on the pool and 1 on its own thread, so 28 + 5 + 10 + 1 = 44.
TEST(CommandTable, FortyFourNamesAndWhereTheyRun) {
  std::set<std::string_view> names, worker, pool, thread;
  size_t main = 0;
  for (const auto& c : command_table()) {
    names.insert(c.name);
    if (c.runsOn == RunsOn::Main) ++main;
    if (c.runsOn == RunsOn::Worker) worker.insert(c.name);
    if (c.runsOn == RunsOn::Pool) pool.insert(c.name);
    if (c.runsOn == RunsOn::Thread) thread.insert(c.name);
  }
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(main, 28u);
  EXPECT_EQ(worker,
            (std::set<std::string_view>{"app_icon", "port_detail", "list_ports", "lookup_port", "proc_detail"}));
  // The administrator prompt may stay open for an hour: never on a shared worker.
  EXPECT_EQ(thread, (std::set<std::string_view>{"kill_admin"}));
  EXPECT_EQ(pool, (std::set<std::string_view>{"disk_trash", "disk_scan", "net_conns", "net_list", "app_breakdown",
                                              "startup_list", "startup_toggle", "junk_scan", "junk_clean",
                                              "open_login_items"}));
}

// With {} as arguments, each row must reply exactly once; main rows dispatch nothing, and every
// other row dispatches exactly once, to the service its runsOn names.
TEST(Dispatch, EveryCommandRepliesExactlyOnceOnItsThread) {
  Env env;
  Inline rt(env.app);
  EnvVarGuard vars;  // open_login_items must not touch the real home
  vars.set("HOME", env.dir.path.c_str());
  vars.set("XDG_CONFIG_HOME", env.dir.path.c_str());
  vars.set("DISPLAY", nullptr);  // and the desktop's opener must not open a window
  vars.set("WAYLAND_DISPLAY", nullptr);
  vars.set("XDG_CURRENT_DESKTOP", nullptr);
  // An address that cannot be reached, so anything that tries the session bus fails instead of
  // reaching the real desktop.
  vars.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  // /bin/true as the browser makes an opener that reads BROWSER succeed without opening anything.
  vars.set("BROWSER", "/bin/true");
  for (const auto& c : command_table()) {
    size_t before = rt.sent.size();
    // Rows with required keys refuse {}, and rows without them run for real; either way each must
    // answer once.
    Reply r = call(env, std::string(c.name), "{}");
    EXPECT_EQ(r.count, 1) << c.name;
    if (c.runsOn == RunsOn::Main) {
      EXPECT_EQ(rt.sent.size(), before) << c.name;
    } else {
      // ASSERT stops this row's checks when nothing was dispatched, so back() is never compared
      // against an entry from an earlier row.
      ASSERT_EQ(rt.sent.size(), before + 1) << c.name;
      EXPECT_EQ(rt.sent.back(), c.runsOn) << c.name;
    }
  }
}

// The contract of every row of the table, derived from the table itself:
// arguments of the wrong shape (not an object, or every value of the wrong
// type) are answered with exactly one reply, from the row's own thread, and
// a refusal names the command. Nothing that takes no arguments is listed
// here: a row whose body reads no key runs as with {}.
TEST(Dispatch, BadArgumentsGetExactlyOneReplyFromEveryRow) {
  Env env;
  Inline rt(env.app);
  EnvVarGuard vars;  // rows that take no arguments run: keep them off the real home
  vars.set("HOME", env.dir.path.c_str());
  vars.set("XDG_CONFIG_HOME", env.dir.path.c_str());
  vars.set("DISPLAY", nullptr);
  vars.set("WAYLAND_DISPLAY", nullptr);
  vars.set("XDG_CURRENT_DESKTOP", nullptr);
  vars.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  vars.set("BROWSER", "/bin/true");
  for (const auto& c : command_table()) {
    // Two shapes that are not objects: an array and a bare string.
    for (const char* args : {"[1]", "\"x\""}) {
      size_t before = rt.sent.size();
      Reply r = call(env, std::string(c.name), args);
      EXPECT_EQ(r.count, 1) << c.name << " " << args;
      if (c.runsOn != RunsOn::Main) {
        ASSERT_EQ(rt.sent.size(), before + 1) << c.name;
        EXPECT_EQ(rt.sent.back(), c.runsOn) << c.name;
      }
      // Only argument-handling refusals start with these prefixes, so the name check skips body
      // refusals and successes; rfind(prefix, 0) == 0 is a starts-with test.
      if (!r.ok && (r.body.rfind("invalid args", 0) == 0 || r.body.rfind("command ", 0) == 0)) {
        EXPECT_NE(r.body.find(std::string(c.name)), std::string::npos) << r.body;
      }
    }
  }
}

// Lookup is exact: changed case, a leading or trailing space, a shorter or longer name and the
// empty name are all declined with no reply, and call() also checks that the responder was never
// used. No Inline is installed because a declined name dispatches nothing.
TEST(Dispatch, NamesMatchExactly) {
  Env env;
  for (const char* name : {"Get_state", "GET_STATE", "get_state ", " get_state", "get_stat", "get_states", ""}) {
    bool handled = true;
    Reply r = call(env, name, "{}", &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(r.count, 0) << name;
  }
}

// One row of the error table: the command, its raw argument text and the full expected reply body.
struct ArgCase {
  std::string cmd;
  std::string args;
  std::string error;  // the exact error reply
};

// A megabyte argument, and the start of it an error may quote.
const std::string kHuge(1 << 20, 'a');
// An error quotes the first 200 characters followed by an ellipsis, so the 1,048,576-character
// kHuge appears as 200 'a's and '…'.
const std::string kHugeQuoted = std::string(200, 'a') + "…";

class ErrorReplies : public ::testing::TestWithParam<ArgCase> {};

// Inline makes refusals from pool, worker and own-thread rows arrive before the assertions run, so
// count is already 1 for them.
TEST_P(ErrorReplies, AnswerTheirText) {
  Env env;
  Inline rt(env.app);
  const ArgCase& c = GetParam();
  Reply r = call(env, c.cmd, c.args);
  ASSERT_EQ(r.count, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, c.error);
  // Nothing ran: no wake, no signal booked.
  EXPECT_EQ(env.wakes(), 0);
}

// Boundaries in the table: a pid parses as u32 but must stay within 0 to 2147483647, so 2147483648
// and 4294967295 get the process-id message, while -1 and 4294967296 fail u32 itself. The float
// 1e3 is reported as 1000.0, and the first element of the wrong type in an array is the one
// quoted. save_settings refuses repeated keys, although message() parses the text as the shell
// would, keeping the last value of a repeated key.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorReplies,
    ::testing::Values(
        ArgCase{"kill_procs", R"({"force":false,"tree":false})", "command kill_procs missing required key pids"},
        ArgCase{"kill_procs", R"({"pids":[999999],"force":1,"tree":false})",
                "invalid args `force` for command `kill_procs`: invalid type: integer `1`, expected a boolean"},
        ArgCase{"kill_procs", R"({"pids":[999999],"force":false})", "command kill_procs missing required key tree"},
        ArgCase{"kill_procs", R"({"pids":[4294967295],"force":false,"tree":false})",
                "invalid args `pids` for command `kill_procs`: invalid value: integer `4294967295`, expected a "
                "process id from 0 to 2147483647"},
        ArgCase{"kill_procs", R"({"pids":[12,"13"],"force":false,"tree":false})",
                "invalid args `pids` for command `kill_procs`: invalid type: string \"13\", expected u32"},
        ArgCase{"kill_procs", R"({"pids":7,"force":false,"tree":false})",
                "invalid args `pids` for command `kill_procs`: invalid type: integer `7`, expected a sequence"},
        ArgCase{"proc_detail", R"({"pid":-1})",
                "invalid args `pid` for command `proc_detail`: invalid value: integer `-1`, expected u32"},
        ArgCase{"proc_detail", R"({"pid":1.5})",
                "invalid args `pid` for command `proc_detail`: invalid type: floating point `1.5`, expected u32"},
        ArgCase{"proc_detail", R"({"pid":4294967296})",
                "invalid args `pid` for command `proc_detail`: invalid value: integer `4294967296`, expected u32"},
        ArgCase{"proc_detail", R"({"pid":4294967295})",
                "invalid args `pid` for command `proc_detail`: invalid value: integer `4294967295`, expected a "
                "process id from 0 to 2147483647"},
        ArgCase{"proc_detail", R"({"pid":2147483648})",
                "invalid args `pid` for command `proc_detail`: invalid value: integer `2147483648`, expected a "
                "process id from 0 to 2147483647"},
        ArgCase{"alive", R"({"pids":[1,2147483648]})",
                "invalid args `pids` for command `alive`: invalid value: integer `2147483648`, expected a process id "
                "from 0 to 2147483647"},
        ArgCase{"kill_admin", R"({"pids":[4294967295],"force":true})",
                "invalid args `pids` for command `kill_admin`: invalid value: integer `4294967295`, expected a "
                "process id from 0 to 2147483647"},
        ArgCase{"proc_pause", R"({"pids":[4294967295],"tree":false,"pause":true})",
                "invalid args `pids` for command `proc_pause`: invalid value: integer `4294967295`, expected a "
                "process id from 0 to 2147483647"},
        ArgCase{"proc_throttle", R"({"pids":[2147483648],"tree":false,"on":true})",
                "invalid args `pids` for command `proc_throttle`: invalid value: integer `2147483648`, expected a "
                "process id from 0 to 2147483647"},
        ArgCase{"net_conns", R"({"pid":4294967295})",
                "invalid args `pid` for command `net_conns`: invalid value: integer `4294967295`, expected a "
                "process id from 0 to 2147483647"},
        ArgCase{"port_detail", R"({"proto":"tcp","port":70000})",
                "invalid args `port` for command `port_detail`: invalid value: integer `70000`, expected u16"},
        ArgCase{"port_detail", R"({"port":80})", "command port_detail missing required key proto"},
        // A protocol or a mode other than the known ones is refused, not guessed.
        ArgCase{"port_detail", R"({"proto":"sctp","port":80})",
                "invalid args `proto` for command `port_detail`: unknown variant `sctp`, expected `TCP` or `UDP`"},
        ArgCase{"port_detail", R"({"proto":"udp ","port":80})",
                "invalid args `proto` for command `port_detail`: unknown variant `udp `, expected `TCP` or `UDP`"},
        ArgCase{"junk_clean", R"({"ids":["npm"],"mode":"Delete"})",
                "invalid args `mode` for command `junk_clean`: unknown variant `Delete`, expected `trash` or `delete`"},
        // What an error quotes of an argument of megabytes is its start.
        ArgCase{"junk_clean", R"({"ids":["npm"],"mode":")" + kHuge + R"("})",
                "invalid args `mode` for command `junk_clean`: unknown variant `" + kHugeQuoted +
                    "`, expected `trash` or `delete`"},
        ArgCase{
            "proc_detail", R"({"pid":")" + kHuge + R"("})",
            "invalid args `pid` for command `proc_detail`: invalid type: string \"" + kHugeQuoted + "\", expected u32"},
        ArgCase{"get_state", R"({"view":")" + kHuge + R"("})", "没有这种视图：" + kHugeQuoted},
        ArgCase{"save_settings", R"({"settings":{")" + kHuge + R"(":1,")" + kHuge + R"(":2}})",
                "invalid args `settings` for command `save_settings`: duplicate field `" + kHugeQuoted + "`"},
        ArgCase{"list_ports", R"({"tag":1,"have":-1})",
                "invalid args `have` for command `list_ports`: invalid value: integer `-1`, expected u64"},
        ArgCase{"reveal", R"({"path":null})",
                "invalid args `path` for command `reveal`: invalid type: null, expected a string"},
        ArgCase{"pause_alerts", R"({"minutes":-5})",
                "invalid args `minutes` for command `pause_alerts`: invalid value: integer `-5`, expected u64"},
        ArgCase{"ball_hold", R"({"ms":1e3})",
                "invalid args `ms` for command `ball_hold`: invalid type: floating point `1000.0`, expected u64"},
        ArgCase{"weekly_report", "", "command weekly_report missing required key back"},
        ArgCase{"save_settings", R"({"settings":5})",
                "invalid args `settings` for command `save_settings`: invalid type: integer `5`, expected struct "
                "Settings"},
        ArgCase{"save_settings", R"({"settings":{"intervalMs":1000,"intervalMs":2000}})",
                "invalid args `settings` for command `save_settings`: duplicate field `intervalMs`"},
        // Refusals of the bodies themselves, before any tool runs.
        ArgCase{"kill_admin", R"({"pids":[0,1],"force":true})", "没有能结束的进程"},
        ArgCase{"proc_detail", R"({"pid":1})", "还没采到数据"},
        ArgCase{"app_breakdown", R"({"name":"Code"})", "还没采到数据"},
        ArgCase{"reveal", R"({"path":"/no/such/file"})", "文件不在了"},
        ArgCase{"junk_clean", R"({"ids":["a",1],"mode":"trash"})",
                "invalid args `ids` for command `junk_clean`: invalid type: integer `1`, expected a string"},
        ArgCase{"get_state", R"({"view":"Panel"})", "没有这种视图：Panel"},
        ArgCase{"get_state", R"({"view":1})",
                "invalid args `view` for command `get_state`: invalid type: integer `1`, expected a string"}));

// Whatever a command answers to a text argument of megabytes, it quotes at
// most the start of it.
TEST(Dispatch, NoReplyEchoesAHugeTextArgument) {
  // Each reply is capped at 600 bytes, so it may quote a prefix of the 1,048,576-byte value but
  // never the value itself, whether the row refuses or runs.
  Env env;
  Inline rt(env.app);
  EnvVarGuard vars;
  // HOME is a fresh directory under the test directory, XDG_CONFIG_HOME is unset so no value
  // inherited from the runner applies, and data goes to its own directory.
  const std::string home = env.dir.file("home");
  std::filesystem::create_directories(home);
  vars.set("HOME", home.c_str());
  vars.set("XDG_CONFIG_HOME", nullptr);
  vars.set("XDG_DATA_HOME", env.dir.file("data").c_str());
  // A sample with a single process, so rows that read the latest sample find one instead of none.
  set_latest(env.state, {proc(4242, 1, "worker")});
  // A path whose last component is the megabyte value, for the rows that take a path.
  const std::string path = "/tmp/" + kHuge;
  struct Case {
    std::string cmd;
    std::string args;
  } cases[] = {
      {"app_breakdown", R"({"name":")" + kHuge + R"("})"},
      {"disk_cached", R"({"path":")" + path + R"("})"},
      {"disk_cached", R"({"path":"~/)" + kHuge + R"("})"},
      {"disk_scan", R"({"path":")" + path + R"("})"},
      {"disk_trash", R"({"path":"~/)" + kHuge + R"("})"},
      {"reveal", R"({"path":")" + path + R"("})"},
      {"get_state", R"({"view":")" + kHuge + R"("})"},
      {"set_feed", R"({"view":")" + kHuge + R"("})"},
      {"dismiss_suggestion", R"({"id":")" + kHuge + R"("})"},
      {"startup_toggle", R"({"id":")" + path + R"(","enable":false,"admin":false})"},
      {"junk_clean", R"({"ids":[")" + kHuge + R"("],"mode":"trash"})"},
      {"app_icon", R"({"path":")" + path + R"("})"},
      {"port_detail", R"({"proto":")" + kHuge + R"(","port":80})"},
  };
  for (const Case& c : cases) {
    Reply r = call(env, c.cmd, c.args);
    EXPECT_EQ(r.count, 1) << c.cmd;
    // substr keeps the failure message short when a reply does echo the value.
    EXPECT_LE(r.body.size(), 600u) << c.cmd << ": " << r.body.substr(0, 300);
  }
}

// The bytes flag alone produces a refusal naming the first key the command reads (path for
// reveal); message() with empty text leaves args empty.
TEST(Dispatch, BytesPayloadNamesTheFirstKey) {
  Env env;
  Reply r;
  InvokeMessage m = message("reveal", "", r);
  m.bytesPayload = true;
  ASSERT_TRUE(handle_invoke(env.app, m));
  EXPECT_EQ(r.body, "command reveal expected a value for key path but the IPC call used a bytes payload");
}

// The type error in force refuses the whole call before any pid is signalled, so even the sampled
// pid 4242 books nothing and the weekly days list stays empty.
TEST(Dispatch, ForceAsNumberSignalsNothingEvenWithValidPids) {
  Env env;
  set_latest(env.state, {proc(4242, 1, "victim", 100)});
  Reply r = call(env, "kill_procs", R"({"pids":[4242],"force":1,"tree":false})");
  EXPECT_FALSE(r.ok);
  auto st = env.state.lock();
  EXPECT_TRUE(st->longTerm.weekly.days.empty());
}

// An empty settings object means all defaults: the reply body, the in-memory settings and the file
// in its pretty form all equal the normalized defaults, replacing the 7000 interval set first. The
// save wakes the Env once.
TEST(Dispatch, SaveSettingsWithEmptyObjectStoresDefaults) {
  Env env;
  env.state.lock()->settings.intervalMs = 7000;
  Reply r = call(env, "save_settings", R"({"settings":{}})");
  ASSERT_TRUE(r.ok) << r.body;
  std::string defaults = write_settings_json(normalize_settings(default_settings()));
  EXPECT_EQ(r.body, defaults);
  EXPECT_EQ(write_settings_json(env.state.lock()->settings), defaults);
  EXPECT_EQ(read_file(env.app.settingsPath), write_settings_pretty(normalize_settings(default_settings())));
  EXPECT_EQ(env.wakes(), 1);
}

// A key repeated inside a nested rule is refused like a top-level one, and the settings file is
// never created.
TEST(Dispatch, RepeatedSettingsKeyChangesNothing) {
  Env env;
  Reply r = call(env, "save_settings", R"({"settings":{"rules":[{"kind":"gpu","kind":"gpu"}]}})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "invalid args `settings` for command `save_settings`: duplicate field `kind`");
  EXPECT_FALSE(std::filesystem::exists(env.app.settingsPath));
}

// open_main always replies null, and it emits one goto to the main window only for a non-null
// target object. The expected payloads show the target written back with its keys in alphabetical
// order. Each case gets its own Env, so no case sees the events of an earlier one.
TEST(Dispatch, OpenMainSendsGotoOnlyForATarget) {
  struct Case {
    const char* args;
    const char* gotoPayload;  // nullptr: no "goto"
  } cases[] = {
      {"{}", nullptr},
      {R"({"target":null})", nullptr},
      {R"({"target":{"view":"alerts","pid":42,"app":"X"}})", R"({"app":"X","pid":42,"view":"alerts"})"},
      {R"({"target":{"week":1,"view":"report"}})", R"({"view":"report","week":1})"},
  };
  for (const Case& c : cases) {
    Env env;
    Reply r = call(env, "open_main", c.args);
    EXPECT_EQ(r.body, "null");
    auto ev = env.shell.emitted_copy();
    std::vector<Emitted> gotos;
    for (auto& e : ev)
      if (e.event == "goto") gotos.push_back(e);
    if (!c.gotoPayload) {
      EXPECT_TRUE(gotos.empty()) << c.args;
    } else {
      ASSERT_EQ(gotos.size(), 1u) << c.args;
      EXPECT_EQ(gotos[0].target, "main");
      EXPECT_EQ(gotos[0].payload, c.gotoPayload);
    }
  }
}

// Without Inline, the real runtime serves the worker row lookup_port, so the reply can come from
// another thread. The mutex and condition variable hand it over within five seconds, and the
// expected body is an empty list.
TEST(Dispatch, AsyncCommandRepliesFromTheRuntime) {
  Env env;
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  std::string body;
  InvokeMessage m;
  m.cmd = "lookup_port";
  m.args = parse_json(R"({"port":8080})");
  m.respond = Responder([&](bool, std::string b) {
    std::lock_guard l(mu);
    ++count;
    body = std::move(b);
    cv.notify_all();
  });
  ASSERT_TRUE(handle_invoke(env.app, m));
  std::unique_lock l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return count == 1; }));
  EXPECT_EQ(body, "[]");
}

// A command of its own thread when no thread can be had: one clear reply,
// nothing run.
TEST(Dispatch, NoThreadForAnOwnThreadCommandAnswersAtOnce) {
  // The thread service declines by returning false, since started stays false, so kill_admin is
  // answered at once with a refusal and its body does not run.
  Env env;
  bool started = false;
  env.app.services.commandThread = [&](std::function<void()>) { return started; };
  Reply r = call(env, "kill_admin", R"({"pids":[4321],"force":false})");
  EXPECT_EQ(r.count, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "现在开不了新的线程，请稍后再试");
}

}  // namespace
}  // namespace vm::test
