// Startup items: the Linux source readers, the listing on a fixture tree
// with fake tools, the first-seen store and switching items.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/files.h"
#include "platform/startup_sources.h"
#include "storage/startup/startup_model.h"
#include "storage/startup/startup_scan.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

TEST(StartupSources, AutostartFlagsAndSwitching) {
  struct Case {
    const char* text;
    bool disabled;
  } cases[] = {
      {"[Desktop Entry]\nName=A\nExec=a\n", false},
      {"[Desktop Entry]\nName=A\nHidden=true\n", true},
      {"[Desktop Entry]\nName=A\nX-GNOME-Autostart-enabled=false\n", true},
      {"[Desktop Entry]\nName=A\n[Other]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_autostart_flags(c.text).disabled(), c.disabled) << c.text;
    std::string off = switch_autostart_text(c.text, false);
    std::string on = switch_autostart_text(off, true);
    EXPECT_TRUE(read_autostart_flags(off).disabled()) << off;
    EXPECT_FALSE(read_autostart_flags(on).disabled()) << on;
    EXPECT_EQ(on.find("Name=A") != std::string::npos, std::string(c.text).find("Name=A") != std::string::npos);
  }
  std::string t = "[Desktop Entry]\nName=A\nHidden=false\nHidden=false\n[X]\nHidden=true\n";
  std::string off = switch_autostart_text(t, false);
  EXPECT_EQ(off, "[Desktop Entry]\nName=A\nHidden=true\n[X]\nHidden=true\n");
  EXPECT_TRUE(read_autostart_flags(switch_autostart_text("", false)).disabled());
}

TEST(StartupSources, Commands) {
  EXPECT_EQ(autostart_command("env FOO=1 BAR=2 /usr/bin/app --x %U"),
            (std::vector<std::string>{"/usr/bin/app", "--x"}));
  EXPECT_EQ(autostart_command("\"/opt/my app/run\" -q"), (std::vector<std::string>{"/opt/my app/run", "-q"}));
  EXPECT_EQ(split_unit_command("-/usr/bin/foo --a 'b c' \"d\\\"e\""),
            (std::vector<std::string>{"/usr/bin/foo", "--a", "b c", "d\"e"}));
  EXPECT_EQ(split_unit_command("@/usr/bin/x argv0 -v"), (std::vector<std::string>{"/usr/bin/x", "-v"}));
  UnitFile u = parse_unit_file(
      "[Unit]\nDescription=x\n[Service]\nExecStartPre=/bin/true\nExecStart=/usr/sbin/sshd -D \\\n  -e\n"
      "ExecStart=/second\nRestart=on-failure\n[Install]\nWantedBy=multi-user.target\n");
  EXPECT_EQ(u.command, (std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e"}));
  EXPECT_EQ(u.restart, "on-failure");
  EXPECT_TRUE(u.installable);
  UnitFile reset = parse_unit_file("[Service]\nExecStart=/a\nExecStart=\nExecStart=/b\n");
  EXPECT_EQ(reset.command, std::vector<std::string>{"/b"});
  EXPECT_FALSE(reset.installable);
}

TEST(StartupSources, ToolOutputs) {
  auto states = parse_unit_file_states(
      "ssh.service                enabled  enabled\ncron.service disabled enabled\n"
      "getty@.service enabled enabled\nnull.service masked -\n\nbad\n");
  EXPECT_EQ(states.size(), 4u);
  EXPECT_EQ(states["cron.service"], "disabled");
  EXPECT_TRUE(unit_state_off(states["null.service"]));
  EXPECT_FALSE(unit_state_off("static"));
  auto owners = parse_dpkg_owners(
      "openssh-server: /usr/sbin/sshd\ndiversion by x from: /usr/bin/y\nlibc-bin, foo: /usr/bin/ldd\n");
  EXPECT_EQ(owners["/usr/sbin/sshd"], "openssh-server");
  EXPECT_EQ(owners["/usr/bin/ldd"], "libc-bin, foo");
  EXPECT_FALSE(owners.count("/usr/bin/y"));
}

StartupItem item(std::string program, std::vector<std::string> args, std::string signer = "",
                 std::string label = "lbl") {
  StartupItem it;
  it.program = std::move(program);
  it.args = std::move(args);
  it.signer = std::move(signer);
  it.label = std::move(label);
  it.appPath = app_path_of(it.program, it.args);
  return it;
}

TEST(StartupModel, OwnerRules) {
  struct Case {
    StartupItem it;
    const char* owner;
  } cases[] = {
      {item("/opt/Foo.app/Contents/MacOS/foo", {}), "Foo"},
      {item("/usr/bin/open", {"/Applications/Bar.app"}), "Bar"},
      {item("/usr/bin/python3", {"-u", "/home/a/tools/sync.py"}), "tools/sync.py"},
      {item("node", {"--x", "server.js"}), "server.js"},
      {item("/usr/bin/bash", {"-c"}, "bash"), "bash"},
      {item("/usr/bin/bash", {""}), ""},
      {item("/usr/bin/nm-applet", {}, "network-manager-gnome"), "network-manager-gnome"},
      {item("/usr/bin/thing", {}, ""), "thing"},
      {item("", {}, "", "my.label"), "my.label"},
  };
  for (const Case& c : cases) EXPECT_EQ(startup_owner(c.it), c.owner) << c.it.program;
}

TEST(StartupModel, FirstSeenStore) {
  EXPECT_FALSE(parse_seen_store("[]"));
  EXPECT_FALSE(parse_seen_store("{\"a\":-1}"));
  EXPECT_FALSE(parse_seen_store("{\"a\":1.5}"));
  EXPECT_FALSE(parse_seen_store("{\"a\":1} x"));
  EXPECT_TRUE(parse_seen_store("{}")->empty());

  std::vector<StartupItem> items(2);
  items[0].id = "/a";
  items[1].id = "/b";
  std::map<std::string, uint64_t> store;  // first run
  apply_first_seen(items, store, 500);
  EXPECT_EQ(items[0].firstSeen, 0u);
  EXPECT_EQ(store, (std::map<std::string, uint64_t>{{"/a", 0}, {"/b", 0}}));
  items[1].id = "/c";  // /b removed, /c new
  apply_first_seen(items, store, 900);
  EXPECT_EQ(items[0].firstSeen, 0u);  // a stored 0 stays 0
  EXPECT_EQ(items[1].firstSeen, 900u);
  EXPECT_EQ(store, (std::map<std::string, uint64_t>{{"/a", 0}, {"/c", 900}}));
  EXPECT_EQ(*parse_seen_store(write_seen_store(store)), store);
}

TEST(StartupModel, SortAndJson) {
  std::vector<StartupItem> v(3);
  v[0].owner = "b";
  v[1].owner = "A";
  v[2].owner = "c";
  v[2].firstSeen = 5;
  std::stable_sort(v.begin(), v.end(), cmp_startup_items);
  EXPECT_EQ(v[0].owner, "c");
  EXPECT_EQ(v[1].owner, "A");
  v[0].id = "/x";
  v[0].args = {"-a"};
  v[0].pid = 7;
  std::string j = write_startup_items({v[0]});
  EXPECT_EQ(j, R"([{"id":"/x","label":"","scope":"","program":"","args":["-a"],"owner":"c","appPath":"",)"
               R"("signer":"","runAtLoad":false,"keepAlive":false,"disabled":false,"pid":7,"mem":0,)"
               R"("firstSeen":5,"mtime":0,"missing":false}])");
}

// A fixture machine: home, /etc and /usr/lib under one root, fake tools
// that log their arguments.
struct Machine {
  TempTree t;
  StartupEnv env;
  Machine() {
    env.home = t.path("home");
    env.root = t.path("root");
    env.seenPath = t.path("data/startup-seen.json");
    env.pathDirs = {"/usr/bin"};
    env.systemctl = tool("systemctl",
                         "if [ \"$1\" = --user ]; then shift; f=user; else f=sys; fi\n"
                         "case \"$1\" in list-unit-files) cat \"$D/$f-states\" 2>/dev/null;;\n"
                         " enable|disable) [ -f \"$D/fail\" ] && { echo ' denied ' >&2; exit 1; }\n"
                         "   if [ \"$1\" = enable ]; then s=enabled; else s=disabled; fi\n"
                         "   sed -i \"s/^$3 .*/$3 $s/\" \"$D/$f-states\";;\nesac\nexit 0\n");
    env.dpkgQuery = tool("dpkg-query",
                         "shift 2\nfor p; do case \"$p\" in /usr/bin/*) echo \"pkg-$(basename $p): $p\";; "
                         "*) echo \"dpkg-query: no path found matching pattern $p\" >&2;; esac; done\nexit 1\n");
    env.pkexec = tool("pkexec", "[ -f \"$D/cancel\" ] && exit 126\nexec \"$@\"\n");
    t.write("root/usr/bin/agentd", "");
    t.write("root/usr/bin/mine", "");
    t.write("root/usr/sbin/sshd", "");
    t.write("root/usr/bin/userd", "");
    for (const char* b : {"root/usr/bin/agentd", "root/usr/bin/mine", "root/usr/sbin/sshd", "root/usr/bin/userd"})
      chmod(t.path(b).c_str(), 0755);
  }
  std::string tool(const std::string& name, const std::string& body) {
    std::string p = t.path("tools/" + name);
    t.write("tools/" + name, "#!/bin/sh\nD='" + t.path("tools") + "'\necho \"" + name + " $*\" >> \"$D/log\"\n" + body);
    chmod(p.c_str(), 0755);
    return p;
  }
  std::string log() { return read_whole_file(t.path("tools/log")).value_or(""); }
  void states(const std::string& user, const std::string& sys) {
    t.write("tools/user-states", user);
    t.write("tools/sys-states", sys);
  }
};

const StartupItem* find(const std::vector<StartupItem>& v, const std::string& label) {
  for (const auto& it : v)
    if (it.label == label) return &it;
  return nullptr;
}

TEST(StartupList, ReadsEveryScopeFromTheFixtureMachine) {
  Machine m;
  m.t.write("home/.config/autostart/mine.desktop", "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine --tray\n");
  m.t.write("home/.config/autostart/off.desktop", "[Desktop Entry]\nName=Off\nExec=/gone/app\nHidden=true\n");
  m.t.write("home/.config/autostart/agent.desktop", "[Desktop Entry]\nHidden=true\n");  // the agent's override
  m.t.write("home/.config/autostart/notes.txt", "x");
  m.t.write("home/.config/systemd/user/userd.service", "[Service]\nExecStart=/usr/bin/userd\nRestart=always\n");
  m.t.write("root/etc/xdg/autostart/agent.desktop", "[Desktop Entry]\nName=Agent\nExec=agentd\n");
  m.t.write("root/etc/xdg/autostart/broken.desktop", "no group here\n");
  m.t.write("root/etc/systemd/system/local.service", "[Service]\nExecStart=/opt/local/run\n[Install]\nWantedBy=x\n");
  m.t.link("root/etc/systemd/system/alias.service", "/usr/lib/systemd/system/ssh.service");
  m.t.write("root/usr/lib/systemd/system/ssh.service",
            "[Service]\nExecStart=/usr/sbin/sshd -D\n[Install]\nWantedBy=multi-user.target\n");
  m.t.write("root/usr/lib/systemd/system/cups.service", "[Service]\nExecStart=/usr/sbin/cupsd\n");
  m.states("userd.service enabled enabled\n",
           "ssh.service enabled enabled\ncups.service disabled enabled\nlocal.service disabled enabled\n");
  Snapshot snap;
  Proc p;
  p.pid = 42;
  p.exe = "/usr/bin/mine";
  p.mem = 1234;
  snap.procs.push_back(p);

  auto items = scan_startup_items(m.env, &snap, 1000);
  std::vector<std::string> labels;
  for (auto& it : items) labels.push_back(it.label);
  EXPECT_EQ(items.size(), 6u) << ::testing::PrintToString(labels);

  const StartupItem* mine = find(items, "mine");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->scope, "user");
  EXPECT_EQ(mine->program, "/usr/bin/mine");
  EXPECT_EQ(mine->args, std::vector<std::string>{"--tray"});
  EXPECT_EQ(mine->signer, "pkg-mine");
  EXPECT_EQ(mine->owner, "pkg-mine");
  EXPECT_EQ(mine->pid, 42u);
  EXPECT_EQ(mine->mem, 1234u);
  EXPECT_TRUE(mine->runAtLoad);
  EXPECT_FALSE(mine->disabled);
  EXPECT_GT(mine->mtime, 0u);

  const StartupItem* off = find(items, "off");
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->disabled);
  EXPECT_TRUE(off->missing);
  EXPECT_EQ(off->signer, "");
  EXPECT_EQ(off->owner, "app");

  const StartupItem* agent = find(items, "agent");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->scope, "agent");
  EXPECT_EQ(agent->id, m.env.root + "/etc/xdg/autostart/agent.desktop");
  EXPECT_TRUE(agent->disabled);  // switched off by the user's override
  EXPECT_EQ(agent->program, "/usr/bin/agentd");

  const StartupItem* userd = find(items, "userd.service");
  ASSERT_TRUE(userd);
  EXPECT_TRUE(userd->keepAlive);
  EXPECT_FALSE(userd->runAtLoad);

  const StartupItem* local = find(items, "local.service");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->scope, "daemon");
  EXPECT_TRUE(local->disabled);
  EXPECT_TRUE(local->missing);

  const StartupItem* ssh = find(items, "ssh.service");
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->id, m.env.root + "/usr/lib/systemd/system/ssh.service");
  EXPECT_FALSE(find(items, "cups.service"));  // vendor unit, off and never listed
  EXPECT_FALSE(find(items, "alias.service"));

  // One run per scope for the states, one for the owners.
  std::string log = m.log();
  EXPECT_NE(log.find("systemctl --user list-unit-files"), std::string::npos);
  size_t runs = 0;
  for (size_t at = 0; (at = log.find("list-unit-files", at)) != std::string::npos; ++at) ++runs;
  EXPECT_EQ(runs, 2u);
  EXPECT_NE(log.find("dpkg-query -S -- "), std::string::npos);

  // First run: everything 0; the store holds exactly the listed ids.
  for (auto& it : items) EXPECT_EQ(it.firstSeen, 0u);
  auto store = parse_seen_store(*read_whole_file(m.env.seenPath));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->size(), 6u);

  // A vendor unit listed before stays listed once switched off; a new
  // entry is stamped with the listing time and sorts first.
  m.states("userd.service enabled enabled\n", "ssh.service disabled enabled\n");
  m.t.write("home/.config/autostart/new.desktop", "[Desktop Entry]\nName=N\nExec=/usr/bin/mine\n");
  auto again = scan_startup_items(m.env, nullptr, 5000);
  ASSERT_TRUE(find(again, "ssh.service"));
  EXPECT_TRUE(find(again, "ssh.service")->disabled);
  EXPECT_EQ(again.front().label, "new");
  EXPECT_EQ(again.front().firstSeen, 5000u);
}

TEST(StartupList, CorruptStoreCountsAsFirstRunAndConcurrentListingsLeaveValidJson) {
  Machine m;
  m.t.write("home/.config/autostart/a.desktop", "[Desktop Entry]\nName=A\nExec=/usr/bin/mine\n");
  m.t.write("data/startup-seen.json", "{\"x\":");
  testing::internal::CaptureStderr();
  auto items = scan_startup_items(m.env, nullptr, 77);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].firstSeen, 0u);
  // The damaged store is kept aside, not written over by the listing.
  EXPECT_NE(err.find("startup-seen.json"), std::string::npos) << err;
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(m.t.path("data")))
    if (e.path().filename().string().rfind("startup-seen.json.unreadable-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_whole_file(aside[0]), "{\"x\":");
  EXPECT_TRUE(parse_seen_store(*read_whole_file(m.env.seenPath)));
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) ts.emplace_back([&, i] { scan_startup_items(m.env, nullptr, 100 + i); });
  for (auto& t : ts) t.join();
  auto store = parse_seen_store(*read_whole_file(m.env.seenPath));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->at(m.t.path("home/.config/autostart/a.desktop")), 0u);
}

// A FIFO in place of the store must not hold the listing.
TEST(StartupList, AFifoInPlaceOfTheStoreDoesNotHoldTheListing) {
  Machine m;
  m.t.write("home/.config/autostart/a.desktop", "[Desktop Entry]\nName=A\nExec=/usr/bin/mine\n");
  std::filesystem::create_directories(m.t.path("data"));
  ASSERT_EQ(::mkfifo(m.env.seenPath.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  auto done = std::async(std::launch::async, [&] { return scan_startup_items(m.env, nullptr, 77); });
  bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) ::close(::open(m.env.seenPath.c_str(), O_WRONLY | O_NONBLOCK));
  auto items = done.get();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].firstSeen, 0u);
  EXPECT_TRUE(parse_seen_store(*read_whole_file(m.env.seenPath)));
}

TEST(StartupToggle, RefusesFilesOutsideTheStartupFolders) {
  Machine m;
  m.t.write("home/.config/autostart/sub/x.desktop", "[Desktop Entry]\nName=X\n");
  m.t.write("home/other/x.desktop", "[Desktop Entry]\nName=X\n");
  m.t.write("home/.config/autostart/x.service", "");
  for (const char* rel :
       {"home/.config/autostart/sub/x.desktop", "home/other/x.desktop", "home/.config/autostart/x.service"})
    EXPECT_EQ(toggle_startup_item(m.env, m.t.path(rel), false, false).error(), kNotStartupFile) << rel;
  EXPECT_EQ(toggle_startup_item(m.env, m.t.path("home/.config/autostart/missing.desktop"), false, false).error(),
            kUnreadableItem);
  EXPECT_EQ(m.log(), "");
}

TEST(StartupToggle, DesktopEntriesSwitchThroughTheUserFile) {
  Machine m;
  std::string mine = m.t.path("home/.config/autostart/mine.desktop");
  m.t.write("home/.config/autostart/mine.desktop", "[Desktop Entry]\nName=Mine\nExec=mine\n");
  ASSERT_TRUE(toggle_startup_item(m.env, mine + "/", false, false).ok() ||
              toggle_startup_item(m.env, mine, false, false).ok());
  EXPECT_TRUE(read_autostart_flags(*read_whole_file(mine)).disabled());
  ASSERT_TRUE(toggle_startup_item(m.env, mine, true, false).ok());
  EXPECT_FALSE(read_autostart_flags(*read_whole_file(mine)).disabled());

  std::string sys = m.t.path("root/etc/xdg/autostart/agent.desktop");
  std::string sysText = "[Desktop Entry]\nName=Agent\nExec=agentd\n";
  m.t.write("root/etc/xdg/autostart/agent.desktop", sysText);
  ASSERT_TRUE(toggle_startup_item(m.env, m.t.path("root/etc//xdg/autostart/agent.desktop"), false, true).ok());
  std::string over = m.t.path("home/.config/autostart/agent.desktop");
  EXPECT_TRUE(read_autostart_flags(*read_whole_file(over)).disabled());
  EXPECT_EQ(*read_whole_file(sys), sysText);  // the system file is never touched
  ASSERT_TRUE(toggle_startup_item(m.env, sys, true, false).ok());
  EXPECT_FALSE(read_autostart_flags(*read_whole_file(over)).disabled());
  EXPECT_EQ(m.log(), "");
}

TEST(StartupToggle, UnitsThroughSystemctlAndThePrompt) {
  Machine m;
  std::string userUnit = m.t.path("home/.config/systemd/user/userd.service");
  m.t.write("home/.config/systemd/user/userd.service", "[Service]\nExecStart=/usr/bin/userd\n");
  std::string sysUnit = m.t.path("root/usr/lib/systemd/system/ssh.service");
  m.t.write("root/usr/lib/systemd/system/ssh.service", "[Service]\nExecStart=/usr/sbin/sshd\n");
  m.states("userd.service enabled enabled\n", "ssh.service enabled enabled\n");

  ASSERT_TRUE(toggle_startup_item(m.env, userUnit, false, false).ok());
  EXPECT_NE(m.log().find("systemctl --user disable -- userd.service"), std::string::npos) << m.log();
  EXPECT_NE(m.log().find("systemctl --user stop --no-block -- userd.service"), std::string::npos);

  m.t.write("tools/fail", "");
  EXPECT_EQ(toggle_startup_item(m.env, userUnit, true, false).error(), "need-admin:denied");
  m.t.remove("tools/fail");

  if (geteuid() != 0) {
    ASSERT_TRUE(toggle_startup_item(m.env, sysUnit, false, false).ok());
    EXPECT_NE(m.log().find("pkexec " + m.env.systemctl + " disable --now -- ssh.service"), std::string::npos);
    m.t.write("tools/cancel", "");
    EXPECT_EQ(toggle_startup_item(m.env, sysUnit, true, true).error(), kCancelled);
  } else {
    ASSERT_TRUE(toggle_startup_item(m.env, sysUnit, false, true).ok());
    EXPECT_NE(m.log().find("systemctl disable -- ssh.service"), std::string::npos);
  }
  EXPECT_NE(read_whole_file(m.t.path("tools/sys-states"))->find("ssh.service disabled"), std::string::npos);

  // Verification reads the state back: a unit still enabled was not switched off.
  m.t.write("tools/systemctl",
            "#!/bin/sh\n[ \"$1\" = --user ] && shift\n"
            "[ \"$1\" = list-unit-files ] && echo 'userd.service enabled enabled'\nexit 0\n");
  EXPECT_EQ(toggle_startup_item(m.env, userUnit, false, false).error(), kNotDisabled);
  // A unit the manager does not list counts as on.
  m.t.write("tools/systemctl", "#!/bin/sh\nexit 0\n");
  EXPECT_TRUE(toggle_startup_item(m.env, userUnit, true, false).ok());
}

}  // namespace
}  // namespace vm
