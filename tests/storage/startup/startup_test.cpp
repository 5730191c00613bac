// Startup items: the Linux source readers, the listing on a fixture tree
// with fake tools, the first-seen store and switching items.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/util/data_file.h"
#include "platform/files.h"
#include "platform/startup_sources.h"
#include "platform/system.h"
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
  // Each text is read for its flag, then switched off and back on; the round trip must end enabled
  // and keep the Name line where the original had one. Only keys inside [Desktop Entry] count,
  // spaces around "=" are allowed, and X-GNOME-Autostart-enabled=false disables as Hidden=true
  // does.
  for (const Case& c : cases) {
    EXPECT_EQ(read_autostart_flags(c.text).disabled(), c.disabled) << c.text;
    std::string off = switch_autostart_text(c.text, false);
    std::string on = switch_autostart_text(off, true);
    EXPECT_TRUE(read_autostart_flags(off).disabled()) << off;
    EXPECT_FALSE(read_autostart_flags(on).disabled()) << on;
    EXPECT_EQ(on.find("Name=A") != std::string::npos, std::string(c.text).find("Name=A") != std::string::npos);
  }
  // Switching off collapses the repeated Hidden keys of [Desktop Entry] into one Hidden=true and
  // leaves the [X] group as written.
  std::string t = "[Desktop Entry]\nName=A\nHidden=false\nHidden=false\n[X]\nHidden=true\n";
  std::string off = switch_autostart_text(t, false);
  EXPECT_EQ(off, "[Desktop Entry]\nName=A\nHidden=true\n[X]\nHidden=true\n");
  // Even empty text, once switched off, reads as disabled, so the switch has to supply the group
  // and key itself.
  EXPECT_TRUE(read_autostart_flags(switch_autostart_text("", false)).disabled());
}

TEST(StartupSources, Commands) {
  // A leading env is skipped with its NAME=value words, and field codes such as %U are dropped.
  EXPECT_EQ(autostart_command("env FOO=1 BAR=2 /usr/bin/app --x %U"),
            (std::vector<std::string>{"/usr/bin/app", "--x"}));
  // Double quotes keep a path containing a space as one word.
  EXPECT_EQ(autostart_command("\"/opt/my app/run\" -q"), (std::vector<std::string>{"/opt/my app/run", "-q"}));
  // A leading "-" prefix is dropped, single and double quotes group words, and \" inside double
  // quotes becomes a plain quote.
  EXPECT_EQ(split_unit_command("-/usr/bin/foo --a 'b c' \"d\\\"e\""),
            (std::vector<std::string>{"/usr/bin/foo", "--a", "b c", "d\"e"}));
  // With the "@" prefix the word after the program is its argv[0] and is left out of the
  // arguments.
  EXPECT_EQ(split_unit_command("@/usr/bin/x argv0 -v"), (std::vector<std::string>{"/usr/bin/x", "-v"}));
  // ExecStartPre is ignored, a trailing backslash joins the next line, and of two ExecStart lines
  // the first is kept; an [Install] group with WantedBy makes the unit installable.
  UnitFile u = parse_unit_file(
      "[Unit]\nDescription=x\n[Service]\nExecStartPre=/bin/true\nExecStart=/usr/sbin/sshd -D \\\n  -e\n"
      "ExecStart=/second\nRestart=on-failure\n[Install]\nWantedBy=multi-user.target\n");
  EXPECT_EQ(u.command, (std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e"}));
  EXPECT_EQ(u.restart, "on-failure");
  EXPECT_TRUE(u.installable);
  // An empty ExecStart= clears the commands before it, so only /b remains; with no [Install] group
  // the unit is not installable.
  UnitFile reset = parse_unit_file("[Service]\nExecStart=/a\nExecStart=\nExecStart=/b\n");
  EXPECT_EQ(reset.command, std::vector<std::string>{"/b"});
  EXPECT_FALSE(reset.installable);
}

TEST(StartupSources, ToolOutputs) {
  // Each line reads "name state preset"; the blank line and the one-word line are skipped, which
  // leaves 4 entries.
  auto states = parse_unit_file_states(
      "ssh.service                enabled  enabled\ncron.service disabled enabled\n"
      "getty@.service enabled enabled\nnull.service masked -\n\nbad\n");
  EXPECT_EQ(states.size(), 4u);
  EXPECT_EQ(states["cron.service"], "disabled");
  // masked counts as off, static does not.
  EXPECT_TRUE(unit_state_off(states["null.service"]));
  EXPECT_FALSE(unit_state_off("static"));
  // enable/disable changes only these states (and leaves the rest alone).
  for (const char* fixed : {"static", "indirect", "generated", "transient", "alias"})
    EXPECT_FALSE(unit_state_switchable(fixed)) << fixed;
  for (const char* st : {"enabled", "disabled", "masked", "enabled-runtime", "linked"})
    EXPECT_TRUE(unit_state_switchable(st)) << st;
  // An ASCII stem of letters, digits and "-_:\" with an optional "@instance", ending in
  // ".service"; spaces, shell characters, an empty stem, a leading "@", another suffix and
  // non-ASCII bytes are refused.
  struct Name {
    const char* name;
    bool valid;
  } names[] = {
      {"ssh.service", true},         {"getty@tty1.service", true},   {"a-b_c:d\\x2d.service", true},
      {"notes sync.service", false}, {"x;rm -rf ~.service", false},  {"$(id).service", false},
      {".service", false},           {"@x.service", false},          {"ssh.socket", false},
      {"ssh.service.d", false},      {"caf\xc3\xa9.service", false},
  };
  for (const Name& n : names) EXPECT_EQ(valid_service_name(n.name), n.valid) << n.name;
  // The limit is 255 characters in all: 247 plus the 8 of ".service" passes, 250 + 8 = 258 fails.
  EXPECT_FALSE(valid_service_name(std::string(250, 'a') + ".service"));
  EXPECT_TRUE(valid_service_name(std::string(247, 'a') + ".service"));

  struct Twin {
    const char* path;
    const char* twin;
  } twins[] = {
      {"/usr/bin/true", "/bin/true"},
      {"/bin/true", "/usr/bin/true"},
      {"/sbin/agetty", "/usr/sbin/agetty"},
      {"/usr/lib/systemd/system/ssh.service", "/lib/systemd/system/ssh.service"},
      {"/lib64/ld.so", "/usr/lib64/ld.so"},
      {"/usr/local/bin/x", ""},
      {"/opt/bin/x", ""},
      {"/usr/binx/y", ""},
      {"/bin/", ""},
      {"/usr/share/x", ""},
  };
  // /bin, /sbin, /lib and /lib64 pair with their /usr counterparts in both directions; other
  // prefixes, a near miss like /usr/binx, and a bare "/bin/" with no name after it give "".
  for (const Twin& t : twins) EXPECT_EQ(merged_usr_twin(t.path), t.twin) << t.path;

  // Each answer line is "package: path"; a comma-separated package list is kept whole and the
  // diversion line is skipped.
  auto owners = parse_dpkg_owners(
      "openssh-server: /usr/sbin/sshd\ndiversion by x from: /usr/bin/y\nlibc-bin, foo: /usr/bin/ldd\n");
  EXPECT_EQ(owners["/usr/sbin/sshd"], "openssh-server");
  EXPECT_EQ(owners["/usr/bin/ldd"], "libc-bin, foo");
  EXPECT_FALSE(owners.count("/usr/bin/y"));
}

// Builds an item and derives appPath with app_path_of from the final program and args, so owner
// rules see the bundle path those fields imply.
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

// A desktop entry: appName carries the entry's Name, and the signer is fixed to coreutils.
StartupItem entry(std::string program, std::string name) {
  StartupItem it = item(std::move(program), {}, "coreutils");
  it.appName = std::move(name);
  return it;
}

// A systemd unit: filePackage is the package owning the unit file, signer the package of its
// program.
StartupItem unit(std::string program, std::string filePackage, std::string signer, std::vector<std::string> args = {},
                 std::string label = "x.service") {
  StartupItem it = item(std::move(program), std::move(args), std::move(signer), std::move(label));
  it.unit = true;
  it.filePackage = std::move(filePackage);
  return it;
}

TEST(StartupModel, OwnerRules) {
  // Preference runs: an entry's appName; a unit's filePackage; a bundle name without ".app" from
  // program or args; a script argument to an interpreter, shown by its last two path parts
  // ("tools/sync.py") or as written when relative; then the signer, except for units; the
  // program's base name; finally the label. So the /bin/true unit shows "true" despite its signer.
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
      {entry("/usr/bin/true", "Notes Sync"), "Notes Sync"},
      {unit("/bin/true", "", "coreutils"), "true"},
      {unit("/usr/sbin/sshd", "openssh-server", "openssh-server"), "openssh-server"},
      {unit("/usr/bin/python3", "", "python3-minimal", {"/opt/sync/run.py"}), "sync/run.py"},
      {unit("", "", "", {}, "empty.service"), "empty.service"},
  };
  for (const Case& c : cases) EXPECT_EQ(startup_owner(c.it), c.owner) << c.it.program;
}

TEST(StartupModel, FirstSeenStore) {
  // The store has to be a JSON object of non-negative whole numbers with nothing after it; "{}" is
  // a valid empty store.
  EXPECT_FALSE(parse_seen_store("[]"));
  EXPECT_FALSE(parse_seen_store("{\"a\":-1}"));
  EXPECT_FALSE(parse_seen_store("{\"a\":1.5}"));
  EXPECT_FALSE(parse_seen_store("{\"a\":1} x"));
  EXPECT_TRUE(parse_seen_store("{}")->empty());

  std::vector<StartupItem> items(2);
  items[0].id = "/a";
  items[1].id = "/b";
  // An empty store marks a first run: every item is stamped 0 rather than the listing time, and
  // the store records 0 for each id.
  std::map<std::string, uint64_t> store;  // first run
  apply_first_seen(items, store, 500);
  EXPECT_EQ(items[0].firstSeen, 0u);
  EXPECT_EQ(store, (std::map<std::string, uint64_t>{{"/a", 0}, {"/b", 0}}));
  // /b is no longer listed and /c is new, so /c takes the listing time 900.
  items[1].id = "/c";  // /b removed, /c new
  apply_first_seen(items, store, 900);
  EXPECT_EQ(items[0].firstSeen, 0u);  // a stored 0 stays 0
  EXPECT_EQ(items[1].firstSeen, 900u);
  // The store keeps only the ids listed in this call, so /b is gone.
  EXPECT_EQ(store, (std::map<std::string, uint64_t>{{"/a", 0}, {"/c", 900}}));
  // Writing the store and parsing it back gives the same map.
  EXPECT_EQ(*parse_seen_store(write_seen_store(store)), store);
}

TEST(StartupModel, SortAndJson) {
  std::vector<StartupItem> v(3);
  v[0].owner = "b";
  v[1].owner = "A";
  v[2].owner = "c";
  v[2].firstSeen = 5;
  // The item with a nonzero firstSeen sorts ahead; the rest follow by owner, "A" before "b".
  // stable_sort keeps equal items in their given order.
  std::stable_sort(v.begin(), v.end(), cmp_startup_items);
  EXPECT_EQ(v[0].owner, "c");
  EXPECT_EQ(v[1].owner, "A");
  v[0].id = "/x";
  v[0].args = {"-a"};
  v[0].pid = 7;
  // Fields are written in a fixed order, and pid appears as a number because it is set.
  std::string j = write_startup_items({v[0]});
  EXPECT_EQ(j, R"([{"id":"/x","label":"","scope":"","program":"","args":["-a"],"owner":"c","appPath":"",)"
               R"("signer":"","runAtLoad":false,"keepAlive":false,"disabled":false,"pid":7,"mem":0,)"
               R"("firstSeen":5,"mtime":0,"missing":false}])");
}

// A fixture machine: home, /etc and /usr/lib under one root, fake tools
// that log their arguments. The fake systemctl keeps the unit states in
// files and takes the unit as its last argument; dpkg-query answers from a
// list of "path package" lines.
struct Machine {
  // Owns the temporary folder; every path the fixture uses lives inside it.
  TempTree t;
  // env keeps only a pointer to this state, so the Machine must outlive any call made with its
  // env.
  StartupState state;
  StartupEnv env;
  Machine() {
    // Every folder the listing reads sits in the tree: config home and dirs for entries and user
    // units, root as the prefix for system folders, /proc and /sys, and seenPath for the
    // first-seen store.
    env.configHome = t.path("home/.config");
    env.configDirs = {t.path("root/etc/xdg")};
    env.root = t.path("root");
    env.seenPath = t.path("data/startup-seen.json");
    // Bare program names are looked up in /usr/bin, checked under root, so "mine" resolves to
    // /usr/bin/mine.
    env.pathDirs = {"/usr/bin"};
    env.state = &state;
    // "--user" picks user-states over sys-states, and the unit is the last non-option word.
    // list-unit-files prints the whole state file, or the line of each named unit; enable and
    // disable obey the fail and stuck flags, then rewrite the unit's line; is-active exits 3
    // unless the unit is a line of "active"; show prints the scope's runtime file.
    env.systemctl = tool("systemctl",
                         "f=sys; [ \"$1\" = --user ] && { shift; f=user; }\nverb=$1; shift\nunit=\n"
                         "for a; do case \"$a\" in -*) ;; *) unit=$a;; esac; done\n"
                         "case $verb in\n"
                         " list-unit-files) if [ -z \"$unit\" ]; then cat \"$D/$f-states\"; else\n"
                         "   for a; do case \"$a\" in -*) ;; *) grep \"^$a \" \"$D/$f-states\";; esac; done; fi"
                         " 2>/dev/null;;\n"
                         " enable|disable) [ -f \"$D/fail\" ] && { echo ' denied ' >&2; exit 1; }\n"
                         "   [ -f \"$D/stuck\" ] && exit 0\n"
                         "   if [ $verb = enable ]; then s=enabled; else s=disabled; fi\n"
                         "   sed -i \"s/^$unit .*/$unit $s/\" \"$D/$f-states\";;\n"
                         " is-active) grep -qx \"$unit\" \"$D/active\" 2>/dev/null || exit 3;;\n"
                         " show) cat \"$D/$f-runtime\" 2>/dev/null;;\n"
                         "esac\nexit 0\n");
    // After "shift 2" drops "-S --", each path is looked up in dpkg-db and printed as "package:
    // path"; an unmatched path prints the tool's error text and sets exit status 1, while the
    // other paths still answer.
    env.dpkgQuery =
        tool("dpkg-query",
             "shift 2\nst=0\nfor p; do awk -v p=\"$p\" '$1 == p { print $2 \": \" $1; f = 1 } END { exit !f }' "
             "\"$D/dpkg-db\" || { echo \"dpkg-query: no path found matching pattern $p\" >&2; st=1; }\n"
             "done\nexit $st\n");
    // Exits 126 when the "cancel" file exists; otherwise runs the given command in its place.
    env.pkexec = tool("pkexec", "[ -f \"$D/cancel\" ] && exit 126\nexec \"$@\"\n");
    // The database the dpkg-query script reads, one "path package" pair per line.
    t.write("tools/dpkg-db",
            "/usr/bin/agentd pkg-agentd\n/usr/bin/mine pkg-mine\n/usr/sbin/sshd openssh-server\n"
            "/lib/systemd/system/ssh.service openssh-server\n/bin/true coreutils\n");
    // These programs exist under root, so items that run them are found on disk.
    for (const char* b :
         {"root/usr/bin/agentd", "root/usr/bin/mine", "root/usr/sbin/sshd", "root/usr/bin/userd", "root/usr/bin/true"})
      program(b);
  }
  // An empty executable file.
  void program(const std::string& rel) {
    t.write(rel, "");
    chmod(t.path(rel).c_str(), 0755);
  }
  // A fake tool: logs its arguments, then runs `body` with $D its folder.
  std::string tool(const std::string& name, const std::string& body) {
    std::string p = t.path("tools/" + name);
    // Every run first appends "name args" to tools/log; D is single-quoted so the folder path
    // reaches the shell as one word.
    t.write("tools/" + name, "#!/bin/sh\nD='" + t.path("tools") + "'\necho \"" + name + " $*\" >> \"$D/log\"\n" + body);
    chmod(p.c_str(), 0755);
    return p;
  }
  // The fake tools' switches: "fail" (enable/disable fail with a text),
  // "stuck" (they end well and change nothing), "cancel" (the prompt is
  // dismissed).
  void flag(const std::string& name, bool on) {
    // The scripts only test whether the file exists; its content does not matter.
    if (on) t.write("tools/" + name, "");
    else t.remove("tools/" + name);
  }
  // The units systemctl is-active names.
  void active(const std::string& lines) { t.write("tools/active", lines); }
  // A tool path with nothing there.
  std::string no_tool(const std::string& name) { return t.path("tools/no-" + name); }
  // A user unit and a system unit (in `sysDir` below the root), both
  // enabled.
  struct Units {
    // Full paths of the user unit and the system unit.
    std::string user, sys;
  };
  // Writes both unit files and replaces both state files so each unit reads enabled; the default
  // sysDir is /etc/systemd/system, while "usr/lib/systemd/system" puts the system unit among the
  // vendor units.
  Units units(const std::string& sysDir = "etc/systemd/system") {
    const std::string user = "home/.config/systemd/user/userd.service", sys = "root/" + sysDir + "/ssh.service";
    t.write(user, "[Service]\nExecStart=/usr/bin/userd\n");
    t.write(sys, "[Service]\nExecStart=/usr/sbin/sshd\n");
    states("userd.service enabled enabled\n", "ssh.service enabled enabled\n");
    return {t.path(user), t.path(sys)};
  }
  // Empty when no tool has run yet.
  std::string log() { return read_whole_file(t.path("tools/log")).value_or(""); }
  // Deleting the log starts a fresh record for the checks that follow.
  void clear_log() { t.remove("tools/log"); }
  // The logged lines of one tool.
  std::string runs_of(const std::string& name) {
    std::string out, all = log();
    // Walks the log one line at a time, each line keeping its newline; a last line without one
    // runs to the end.
    for (size_t at = 0; at < all.size();) {
      size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
      // A prefix test; the space after the name keeps "pkexec" from matching lines logged by
      // "pkexec-no" or "pkexec-none".
      if (line.rfind(name + " ", 0) == 0) out += line;
      at = nl == std::string::npos ? all.size() : nl + 1;
    }
    return out;
  }
  // Replaces both state files whole.
  void states(const std::string& user, const std::string& sys) {
    t.write("tools/user-states", user);
    t.write("tools/sys-states", sys);
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Overlapping matches count, as the search restarts one past each hit: "aaa" holds "aa" twice.
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

// The first item carrying that label, or nullptr.
const StartupItem* find(const std::vector<StartupItem>& v, const std::string& label) {
  for (const auto& it : v)
    if (it.label == label) return &it;
  return nullptr;
}

TEST(StartupList, ReadsEveryScopeFromTheFixtureMachine) {
  Machine m;
  // Exec names "mine" bare; it is resolved through pathDirs.
  m.t.write("home/.config/autostart/mine.desktop", "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine --tray\n");
  m.t.write("home/.config/autostart/notes.desktop",
            "[Desktop Entry]\nName=Notes Sync\nName[zh_CN]=笔记同步\nExec=/usr/bin/true\n");
  // Hidden and pointing at a program that does not exist: listed as disabled and missing.
  m.t.write("home/.config/autostart/off.desktop", "[Desktop Entry]\nName=Off\nExec=/gone/app\nHidden=true\n");
  // This file has no Exec; the system entry of the same file name still supplies the program.
  m.t.write("home/.config/autostart/agent.desktop", "[Desktop Entry]\nHidden=true\n");  // the agent's override
  // Not a .desktop file, so it is not listed.
  m.t.write("home/.config/autostart/notes.txt", "x");
  m.t.write("home/.config/systemd/user/userd.service", "[Service]\nExecStart=/usr/bin/userd\nRestart=always\n");
  m.t.write("home/.config/systemd/user/helper.service", "[Service]\nExecStart=/usr/bin/userd\n");  // static
  // This name and the next contain characters systemd refuses, so neither unit is listed.
  m.t.write("home/.config/systemd/user/my job.service", "[Service]\nExecStart=/usr/bin/userd\n");
  m.t.write("home/.config/systemd/user/$(id).service", "[Service]\nExecStart=/usr/bin/userd\n");
  m.t.write("root/etc/xdg/autostart/agent.desktop", "[Desktop Entry]\nName=Agent\nExec=agentd\n");
  // No group line, so the entry cannot be read and is left out.
  m.t.write("root/etc/xdg/autostart/broken.desktop", "no group here\n");
  // Its program /opt/local/run does not exist under root, so the unit is listed as missing.
  m.t.write("root/etc/systemd/system/local.service", "[Service]\nExecStart=/opt/local/run\n[Install]\nWantedBy=x\n");
  m.t.write("root/etc/systemd/system/notes.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=x\n");
  m.t.write("root/etc/systemd/system/gen.service", "[Service]\nExecStart=/usr/sbin/sshd\n");
  // The alias link itself is left out; its target, ssh.service, is read under root and listed
  // under the vendor path.
  m.t.link("root/etc/systemd/system/alias.service", "/usr/lib/systemd/system/ssh.service");
  // The wants link brings the vendor cron.service into the listing.
  m.t.link("root/etc/systemd/system/multi-user.target.wants/cron.service", "/usr/lib/systemd/system/cron.service");
  m.t.write("root/usr/lib/systemd/system/cron.service", "[Service]\nExecStart=/usr/sbin/cron -f\n");
  // Neither this unit nor cups.service is named by a link in /etc; neither is listed, and neither
  // state is asked for.
  m.t.write("root/usr/lib/systemd/system/unlinked.service", "[Service]\nExecStart=/usr/sbin/cron\n");
  m.t.write("root/usr/lib/systemd/system/ssh.service",
            "[Service]\nExecStart=/usr/sbin/sshd -D\n[Install]\nWantedBy=multi-user.target\n");
  m.t.write("root/usr/lib/systemd/system/cups.service", "[Service]\nExecStart=/usr/sbin/cupsd\n");
  // /bin/true now exists beside /usr/bin/true; notes.service runs it.
  m.program("root/bin/true");
  m.states("userd.service enabled enabled\nhelper.service static -\n",
           "ssh.service enabled enabled\ncups.service disabled enabled\nlocal.service disabled enabled\n"
           "notes.service enabled enabled\ngen.service generated -\ncron.service enabled enabled\n"
           "unlinked.service enabled enabled\n");
  Snapshot snap;
  Proc p;
  p.pid = 42;
  p.exe = "/usr/bin/mine";
  p.mem = 1234;
  snap.procs.push_back(p);
  // The command line is NUL-separated, 5 bytes for "mine\0" and 7 for "--tray\0", hence the
  // explicit length 12; a plain literal would end at the first NUL.
  m.t.write("root/proc/42/cmdline", std::string("mine\0--tray\0", 12));

  auto items = scan_startup_items(m.env, &snap, 1000);
  std::vector<std::string> labels;
  for (auto& it : items) labels.push_back(it.label);
  std::sort(labels.begin(), labels.end());
  // Left out: the static and generated units, the names systemd refuses,
  // the alias, the broken entry, the vendor unit that is off.
  EXPECT_EQ(labels, (std::vector<std::string>{"agent", "cron.service", "local.service", "mine", "notes",
                                              "notes.service", "off", "ssh.service", "userd.service"}));

  const StartupItem* mine = find(items, "mine");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->scope, "user");
  EXPECT_EQ(mine->program, "/usr/bin/mine");
  EXPECT_EQ(mine->args, std::vector<std::string>{"--tray"});
  EXPECT_EQ(mine->signer, "pkg-mine");
  EXPECT_EQ(mine->owner, "Mine");  // the entry's Name, not its package
  // pid and mem come from the snapshot process whose command line matches the entry's words.
  EXPECT_EQ(mine->pid, 42u);
  EXPECT_EQ(mine->mem, 1234u);
  EXPECT_TRUE(mine->runAtLoad);
  EXPECT_FALSE(mine->disabled);
  // mtime is taken from the entry file.
  EXPECT_GT(mine->mtime, 0u);

  // The localised name first; the package is found under the other
  // spelling of a merged-/usr path.
  const StartupItem* notes = find(items, "notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->owner, "笔记同步");
  EXPECT_EQ(notes->signer, "coreutils");

  const StartupItem* off = find(items, "off");
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->disabled);
  EXPECT_TRUE(off->missing);
  // /gone/app belongs to no package, so there is no signer.
  EXPECT_EQ(off->signer, "");
  EXPECT_EQ(off->owner, "Off");

  const StartupItem* agent = find(items, "agent");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->scope, "agent");
  EXPECT_EQ(agent->id, m.env.root + "/etc/xdg/autostart/agent.desktop");
  EXPECT_TRUE(agent->disabled);  // switched off by the user's override
  // The program comes from the system file, resolved through pathDirs.
  EXPECT_EQ(agent->program, "/usr/bin/agentd");

  const StartupItem* userd = find(items, "userd.service");
  ASSERT_TRUE(userd);
  // Restart=always sets keepAlive; runAtLoad stays false for this unit.
  EXPECT_TRUE(userd->keepAlive);
  EXPECT_FALSE(userd->runAtLoad);

  const StartupItem* local = find(items, "local.service");
  ASSERT_TRUE(local);
  // Units in /etc/systemd/system carry the "daemon" scope.
  EXPECT_EQ(local->scope, "daemon");
  EXPECT_TRUE(local->disabled);
  EXPECT_TRUE(local->missing);

  // A unit's owner is the package of its file, else its program's name;
  // the program's own package is its signer only.
  const StartupItem* trueUnit = find(items, "notes.service");
  ASSERT_TRUE(trueUnit);
  EXPECT_EQ(trueUnit->signer, "coreutils");
  EXPECT_EQ(trueUnit->owner, "true");
  const StartupItem* ssh = find(items, "ssh.service");
  ASSERT_TRUE(ssh);
  // The id is the vendor file's path, not the alias link that named it.
  EXPECT_EQ(ssh->id, m.env.root + "/usr/lib/systemd/system/ssh.service");
  EXPECT_EQ(ssh->owner, "openssh-server");

  // One run per scope for the states and for the running processes, one
  // for the owners.
  std::string log = m.log();
  // The user scope's query carries --user.
  EXPECT_NE(log.find("systemctl --user list-unit-files"), std::string::npos);
  EXPECT_EQ(count(log, "list-unit-files"), 2u);
  EXPECT_EQ(count(log, " show "), 2u);
  // States are asked for by name: the units of the folders, those the
  // enablement links name.
  EXPECT_NE(log.find("systemctl list-unit-files --type=service --no-legend --no-pager -- alias.service cron.service "
                     "gen.service local.service notes.service ssh.service\n"),
            std::string::npos)
      << log;
  // The packages of every listed program are asked in a single dpkg-query run.
  EXPECT_EQ(count(log, "dpkg-query -S -- "), 1u);

  // First run: everything 0; the store holds exactly the listed ids.
  for (auto& it : items) EXPECT_EQ(it.firstSeen, 0u);
  auto store = parse_seen_store(*read_whole_file(m.env.seenPath));
  ASSERT_TRUE(store);
  // One stored id per listed item.
  EXPECT_EQ(store->size(), items.size());

  // A vendor unit listed before stays listed once switched off; a new
  // entry is stamped with the listing time and sorts first. Owners of
  // unchanged files are not asked for again.
  m.clear_log();
  // ssh is now disabled, and cron has dropped out of the state list.
  m.states("userd.service enabled enabled\nhelper.service static -\n",
           "ssh.service disabled enabled\ncups.service disabled enabled\nlocal.service disabled enabled\n"
           "notes.service enabled enabled\ngen.service generated -\n");
  // A new entry, so it gets the listing time rather than 0.
  m.t.write("home/.config/autostart/new.desktop", "[Desktop Entry]\nName=N\nExec=/usr/bin/mine\n");
  // No snapshot this time, so no process is matched.
  auto again = scan_startup_items(m.env, nullptr, 5000);
  ASSERT_TRUE(find(again, "ssh.service"));
  EXPECT_TRUE(find(again, "ssh.service")->disabled);
  EXPECT_EQ(find(again, "ssh.service")->owner, "openssh-server");
  // Stamped 5000, the new entry sorts ahead of the items stamped 0.
  EXPECT_EQ(again.front().label, "new");
  EXPECT_EQ(again.front().firstSeen, 5000u);
  // pkg-mine for /usr/bin/mine, known from the first run's answers.
  EXPECT_EQ(again.front().signer, "pkg-mine");
  // The same env, and with it the same StartupState, carries those answers over, so dpkg-query
  // does not run at all.
  EXPECT_EQ(count(m.log(), "dpkg-query"), 0u) << m.log();
}

TEST(StartupSources, RunningProcessSources) {
  // Blocks are separated by blank lines, keys may come in any order, and a non-numeric MainPID
  // reads as 0.
  auto runs = parse_unit_runtimes(
      "MainPID=812\nId=ssh.service\nControlGroup=/system.slice/ssh.service\n\n"
      "MainPID=0\nId=oneshot.service\nControlGroup=/system.slice/oneshot.service\n\n"
      "Id=gone.service\nMainPID=0\nControlGroup=\n\nMainPID=x\nId=odd.service\n");
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs["ssh.service"].mainPid, 812u);
  EXPECT_EQ(runs["oneshot.service"].controlGroup, "/system.slice/oneshot.service");
  EXPECT_EQ(runs["gone.service"].controlGroup, "");
  EXPECT_EQ(runs["odd.service"].mainPid, 0u);

  using V = std::vector<std::string>;
  const V py = {"/usr/bin/python3", "-c", "import time; time.sleep(9)"};
  struct Case {
    // cmdline is the process's argv, words the item's command.
    V cmdline, words;
    const char* program;
    bool runs;
    const char* shebang = "";  // the script's "#!" line
  } cases[] = {
      {py, py, "/usr/bin/python3", true},
      {{"/usr/bin/python3", "-m", "http.server"}, py, "/usr/bin/python3", false},  // another python
      {{"/usr/bin/python3", "-c"}, py, "/usr/bin/python3", false},
      {{"sleep", "777"}, {"sleep", "1000"}, "/usr/bin/sleep", false},
      {{"sleep", "1000"}, {"sleep", "1000"}, "/usr/bin/sleep", true},                  // as written
      {{"/usr/bin/sleep", "1000"}, {"sleep", "1000"}, "/usr/bin/sleep", true},         // as found on PATH
      {{"/bin/sh", "/opt/run.sh", "-a"}, {"/opt/run.sh", "-a"}, "/opt/run.sh", true},  // a script
      {{"/usr/bin/env", "-S", "/opt/run.sh", "-a"}, {"/opt/run.sh", "-a"}, "/opt/run.sh", true, "/usr/bin/env -S"},
      {{"/bin/sh", "-e", "-x", "/opt/run.sh", "-a"}, {"/opt/run.sh", "-a"}, "/opt/run.sh", false},
      {{"/bin/sh", "run.sh", "-a"}, {"run.sh", "-a"}, "run.sh", false},  // not found: no path to compare
      {{}, {"x"}, "/usr/bin/x", false},                                  // a zombie
      {{"x"}, {}, "", false},
  };
  // All words must match, the first either as written or as the resolved program, so a shorter
  // argv fails. A script may also run with a shell or its shebang's program before it, with at
  // most one option. A relative script cannot be compared, an empty argv (a zombie) never matches,
  // and neither do empty words.
  for (const Case& c : cases)
    EXPECT_EQ(command_line_runs(c.cmdline, c.words, c.program, c.shebang), c.runs)
        << (c.cmdline.empty() ? "" : c.cmdline[0]) << " " << c.cmdline.size();

  // Who runs a script: the program its "#!" line names (through env, the
  // program env starts) or a shell, with at most one option; a program
  // that only reads or shows the file does not.
  const std::string run = "/home/u/bin/run.sh";
  struct Script {
    V cmdline;
    const char* shebang;
    bool runs;
  } scripts[] = {
      {{"vim", run}, "/bin/bash", false},
      {{"/usr/bin/less", run}, "/bin/sh", false},
      {{"tail", "-f", run}, "/bin/sh", false},
      {{"/usr/bin/vim", run}, "", false},
      {{"bash", run}, "/bin/bash", true},
      {{"/bin/sh", run}, "", true},  // no "#!" line: the shell runs it
      {{"bash", "-e", run}, "/bin/bash", true},
      {{"bash", "-e", "-x", run}, "/bin/bash", false},  // two options
      {{"/usr/bin/python3", run}, "/usr/bin/python3", true},
      {{"/usr/bin/python3", "-u", run}, "/usr/bin/python3 -u", true},
      {{"/usr/bin/python3", run}, "/bin/bash", false},  // not its interpreter
      {{"python3", run}, "/usr/bin/env python3", true},
      {{"python3", run}, "/usr/bin/env -S python3 -u", true},
      {{"node", run}, "/usr/bin/env python3", false},
      {{"/usr/bin/env", run}, "", false},
  };
  // The words are only the script path; each argv is judged against that script's shebang.
  for (const Script& c : scripts)
    EXPECT_EQ(command_line_runs(c.cmdline, {run}, run, c.shebang), c.runs) << c.cmdline[0] << " " << c.shebang;

  TempTree t;
  // The shebang comes back without "#!", surrounding spaces or a CR; a file without "#!", one too
  // short, a missing path or a folder gives "".
  t.write("py", "#!/usr/bin/python3 -u\nprint()\n");
  t.write("crlf", "#! /bin/sh\r\necho\n");
  t.write("plain", "echo\n");
  t.write("short", "#");
  EXPECT_EQ(read_shebang(t.path("py")), "/usr/bin/python3 -u");
  EXPECT_EQ(read_shebang(t.path("crlf")), "/bin/sh");
  EXPECT_EQ(read_shebang(t.path("plain")), "");
  EXPECT_EQ(read_shebang(t.path("short")), "");
  EXPECT_EQ(read_shebang(t.path("none")), "");
  EXPECT_EQ(read_shebang(t.path("")), "");  // a folder

  struct Scope {
    const char* cgroup;
    const char* id;
    bool in;
  } scopes[] = {
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-tray-4211.scope", "tray", true},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-tray-4211.scope", "tray.desktop", true},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-tray@autostart.service", "tray", true},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-tray.service", "tray", true},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-traybar-4211.scope", "tray", false},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-my\\x2dtray-4211.scope", "my-tray", true},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-my\\x2dtray-4211.scope", "tray", false},
      {"/user.slice/user-1000.slice/session-2.scope", "tray", false},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/tray.service", "tray", false},
      {"", "tray", false},
  };
  // The cgroup must end in an app-…scope or app-…service below app.slice whose app name, with or
  // without a launcher part such as "gnome", equals the desktop id with ".desktop" removed. The
  // name is split before "\x2d" is decoded, so "my\x2dtray" is "my-tray" and not "tray", and
  // "traybar" never matches "tray". A session scope, a service without the app- prefix, or an
  // empty cgroup gives false.
  for (const Scope& c : scopes) EXPECT_EQ(cgroup_runs_desktop_app(c.cgroup, c.id), c.in) << c.cgroup;

  // Exit status 127 with the no-agent text counts; 127 with a refusal does not, and neither does
  // status 1 with an authority error.
  EXPECT_TRUE(pkexec_found_no_prompt(127, "Error executing command as another user: No authentication agent found.\n"));
  EXPECT_FALSE(pkexec_found_no_prompt(127, "Error executing command as another user: Not authorized\n"));
  EXPECT_FALSE(pkexec_found_no_prompt(1, "Error getting authority: x\n"));
}

// The running process of an item comes from exact sources only: a unit's
// main process or its cgroup, an entry's command line (its own app scope
// first). Programs shared by many items never name one by themselves.
TEST(StartupList, RunningProcessesFromExactSources) {
  Machine m;
  // Process 52 runs exactly this command but under another uid.
  m.t.write("home/.config/autostart/py.desktop",
            "[Desktop Entry]\nName=Py\nExec=/usr/bin/python3 -c \"import time; time.sleep(9)\"\n");
  m.t.write("home/.config/autostart/nap.desktop", "[Desktop Entry]\nName=Nap\nExec=/usr/bin/sleep 1000\n");
  // %U is dropped, so the words are python3 and /opt/tray.py.
  m.t.write("home/.config/autostart/tray.desktop",
            "[Desktop Entry]\nName=Tray\nExec=/usr/bin/python3 /opt/tray.py %U\n");
  m.t.write("home/.config/autostart/script.desktop", "[Desktop Entry]\nName=Script\nExec=/opt/run.sh --quiet\n");
  // Scripts open in an editor or a pager, not run; one run by its own "#!" program.
  m.t.write("home/.config/autostart/edited.desktop", "[Desktop Entry]\nName=Edited\nExec=/opt/edited.sh\n");
  // edited.sh names /bin/sh in its shebang, yet it is only open in viewers.
  m.t.write("root/opt/edited.sh", "#!/bin/sh\nsleep 1000\n");
  m.t.write("home/.config/autostart/pyscript.desktop", "[Desktop Entry]\nName=PyScript\nExec=/opt/tool.py\n");
  // tool.py's shebang names /usr/bin/python3, so process 91 counts as running it.
  m.t.write("root/opt/tool.py", "#!/usr/bin/python3\nimport time\n");
  m.t.write("root/etc/systemd/system/nap.service",
            "[Service]\nExecStart=/usr/bin/sleep infinity\n[Install]\nWantedBy=x\n");
  m.t.write("root/etc/systemd/system/ssh.service", "[Service]\nExecStart=/usr/sbin/sshd -D\n[Install]\nWantedBy=x\n");
  m.t.write("root/etc/systemd/system/job.service", "[Service]\nExecStart=/usr/bin/true\n[Install]\nWantedBy=x\n");
  m.t.write("home/.config/systemd/user/userd.service", "[Service]\nExecStart=/usr/bin/userd\n");
  m.states("userd.service enabled enabled\n",
           "nap.service enabled enabled\nssh.service enabled enabled\n"
           "job.service enabled enabled\n");
  // nap.service has neither main pid nor cgroup, ssh.service a main pid 60, job.service only a
  // cgroup.
  m.t.write("tools/sys-runtime",
            "MainPID=0\nId=nap.service\nControlGroup=\n\n"
            "MainPID=60\nId=ssh.service\nControlGroup=/system.slice/ssh.service\n\n"
            "MainPID=0\nId=job.service\nControlGroup=/system.slice/job.service\n");
  // userd's main pid 90 is absent from the snapshot.
  m.t.write("tools/user-runtime", "Id=userd.service\nMainPID=90\nControlGroup=/user.slice/userd.service\n");
  // The job's cgroup lists 71 then 70; only 70 is in the snapshot, and 70 is the pid expected.
  m.t.write("root/sys/fs/cgroup/system.slice/job.service/cgroup.procs", "71\n70\n");

  // Processes of this account can match entries; 52 is given another uid, and its matching command
  // line is passed over.
  const uint32_t me = ::geteuid();
  const std::string app = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
  Snapshot snap;
  auto proc = [&](uint32_t pid, const std::string& exe, std::vector<std::string> cmd, const std::string& cgroup,
                  uint32_t uid) {
    Proc p;
    p.pid = pid;
    p.exe = exe;
    p.uid = uid;
    // mem is pid × 1000, so the expected memory follows from the pid.
    p.mem = pid * 1000;
    snap.procs.push_back(p);
    std::string argv;
    for (const std::string& a : cmd) argv += a + '\0';
    m.t.write("root/proc/" + std::to_string(pid) + "/cmdline", argv);
    // A cgroup v2 line: "0::" then the path.
    m.t.write("root/proc/" + std::to_string(pid) + "/cgroup", "0::" + cgroup + "\n");
  };
  // Terminal-launched processes in a vte-spawn scope: another python and "sleep 777", neither
  // matching an entry.
  proc(50, "/usr/bin/python3.11", {"/usr/bin/python3", "-m", "http.server"}, app + "vte-spawn-1.scope", me);
  proc(51, "/usr/bin/sleep", {"sleep", "777"}, app + "vte-spawn-1.scope", me);
  proc(52, "/usr/bin/python3.11", {"/usr/bin/python3", "-c", "import time; time.sleep(9)"}, "/x", me + 1);
  // sshd has rewritten its argv; MainPID still names it.
  proc(60, "/usr/sbin/sshd", {"sshd: /usr/sbin/sshd -D [listener]"}, "/system.slice/ssh.service", 0);
  proc(70, "/usr/bin/true", {"/usr/bin/true"}, "/system.slice/job.service", 0);
  // 80 and 81 both run tray.py; 81 sits in the tray entry's own app scope and is the one chosen.
  proc(80, "/usr/bin/python3.11", {"/usr/bin/python3", "/opt/tray.py"}, app + "vte-spawn-1.scope", me);
  proc(81, "/usr/bin/python3.11", {"/usr/bin/python3", "/opt/tray.py"}, app + "app-gnome-tray-81.scope", me);
  // The script run through /bin/sh in the script entry's own scope.
  proc(85, "/usr/bin/bash", {"/bin/sh", "/opt/run.sh", "--quiet"}, app + "app-gnome-script-85.scope", me);
  // vim, less and tail -f only view edited.sh.
  proc(86, "/usr/bin/vim.basic", {"vim", "/opt/edited.sh"}, app + "vte-spawn-1.scope", me);
  proc(87, "/usr/bin/less", {"less", "/opt/edited.sh"}, app + "vte-spawn-1.scope", me);
  proc(88, "/usr/bin/tail", {"tail", "-f", "/opt/edited.sh"}, app + "vte-spawn-1.scope", me);
  // vim opens tool.py; 91 then runs it with the program its shebang names.
  proc(89, "/usr/bin/vim.basic", {"vim", "/opt/tool.py"}, app + "vte-spawn-1.scope", me);
  proc(91, "/usr/bin/python3.11", {"/usr/bin/python3", "/opt/tool.py"}, app + "vte-spawn-1.scope", me);

  auto items = scan_startup_items(m.env, &snap, 1000);
  struct Want {
    const char* label;
    std::optional<uint32_t> pid;
  } wants[] = {
      {"py", std::nullopt},           // never started; other pythons run
      {"nap", std::nullopt},          // sleep 777 is someone else's
      {"nap.service", std::nullopt},  // no main process, no cgroup
      {"ssh.service", 60u},           // its main process, whatever it calls itself
      {"job.service", 70u},           // no main process: the first of its cgroup
      {"userd.service", 90u},         // not in the snapshot: running, memory unknown
      {"tray", 81u},                  // the one in its own app scope
      {"script", 85u},                // a script: the interpreter's process
      {"edited", std::nullopt},       // only open in vim, less and tail -f
      {"pyscript", 91u},              // its "#!" program, not the editor before it
  };
  for (const Want& w : wants) {
    const StartupItem* it = find(items, w.label);
    ASSERT_TRUE(it) << w.label;
    EXPECT_EQ(it->pid, w.pid) << w.label;
    // Expected memory is pid × 1000 from the snapshot; 0 with no pid, and for 90, which the
    // snapshot lacks.
    EXPECT_EQ(it->mem, w.pid && *w.pid != 90 ? *w.pid * 1000 : 0) << w.label;
  }
  // One show call covers the system scope, naming its units in sorted order.
  EXPECT_NE(m.log().find("systemctl show --property=Id,MainPID,ControlGroup --no-pager -- job.service nap.service "
                         "ssh.service\n"),
            std::string::npos)
      << m.log();
}

// The same on this machine's processes, as an ordinary account sees them.
TEST(StartupList, AnEntryThatNeverStartedIsNotRunningWhileAnotherPythonRuns) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  Machine m;
  // An empty root makes the listing read this machine's /proc; the systemctl script does nothing.
  m.env.root = "";
  m.env.systemctl = m.tool("systemctl", "exit 0\n");
  // This command exits at once and is never started here.
  m.t.write("home/.config/autostart/py.desktop",
            "[Desktop Entry]\nName=Py\nExec=/usr/bin/python3 -c \"import sys; sys.exit(0)\"\n");
  m.t.write("home/.config/autostart/live.desktop",
            "[Desktop Entry]\nName=Live\nExec=/usr/bin/python3 -c \"import time; time.sleep(60)\"\n");
  m.t.write("home/.config/autostart/nap.desktop", "[Desktop Entry]\nName=Nap\nExec=/usr/bin/sleep 1000\n");
  auto start = [](std::vector<const char*> argv) {
    // The child execs argv and exits with 127 if exec fails; the parent gets the child's pid.
    pid_t pid = fork();
    if (pid == 0) {
      // execv needs a null-terminated array.
      argv.push_back(nullptr);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    return pid;
  };
  pid_t live = start({"/usr/bin/python3", "-c", "import time; time.sleep(60)"});
  pid_t other = start({"/usr/bin/python3", "-c", "import time; time.sleep(61)"});
  pid_t nap = start({"/usr/bin/sleep", "777"});
  // Each has run its program once its command line says so.
  auto started = [](pid_t pid, const std::string& arg) {
    // Polls up to 500 × 10 ms = 5 s: until exec, the child's cmdline is still the test binary's.
    for (int i = 0; i < 500; ++i) {
      auto cmd = read_whole_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmd && cmd->find(arg) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(started(live, "sleep(60)") && started(other, "sleep(61)") && started(nap, "777"));
  Snapshot snap;
  // All three get the same exe and this uid, so only their command lines can tell them apart.
  for (pid_t pid : {other, nap, live}) {
    Proc p;
    p.pid = uint32_t(pid);
    p.uid = ::geteuid();
    p.exe = "/usr/bin/python3";
    p.mem = 4096;
    snap.procs.push_back(p);
  }
  auto items = scan_startup_items(m.env, &snap, 1000);
  // Killed and reaped right after the listing so no child outlives the test.
  for (pid_t pid : {live, other, nap}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(find(items, "py") && find(items, "live") && find(items, "nap"));
  // The other python sleeps 61, not py's command, and sleep 777 is not nap's sleep 1000.
  EXPECT_EQ(find(items, "py")->pid, std::nullopt);
  EXPECT_EQ(find(items, "nap")->pid, std::nullopt);
  EXPECT_EQ(find(items, "live")->pid, uint32_t(live));
  EXPECT_EQ(find(items, "live")->mem, 4096u);
}

TEST(StartupList, PackageOwnersAreAskedOnceInOneRunAndAgainWhenTheFileChanges) {
  Machine m;
  m.t.write("home/.config/autostart/a.desktop", "[Desktop Entry]\nName=A\nExec=/usr/bin/mine\n");
  m.t.write("home/.config/autostart/b.desktop", "[Desktop Entry]\nName=B\nExec=/usr/bin/true\n");
  scan_startup_items(m.env, nullptr, 1);
  std::string log = m.log();
  ASSERT_EQ(count(log, "dpkg-query"), 1u) << log;
  // Each program is asked under both spellings of a merged-/usr path, here /usr/bin/true and
  // /bin/true.
  for (const char* p : {" /usr/bin/mine", " /usr/bin/true", " /bin/true"})
    EXPECT_NE(log.find(p), std::string::npos) << p;

  m.clear_log();
  // Rewriting mine's file changes it, so only mine is asked again, under both spellings, while b's
  // answer is reused.
  m.t.write("root/usr/bin/mine", "new build");
  auto items = scan_startup_items(m.env, nullptr, 2);
  EXPECT_EQ(m.runs_of("dpkg-query"), "dpkg-query -S -- /usr/bin/mine /bin/mine\n");
  EXPECT_EQ(find(items, "b")->signer, "coreutils");

  // A run that fails is remembered for nothing.
  m.clear_log();
  // Changed again while dpkg-query points at no file: the run fails, mine has no signer, and since
  // the failure is not kept, the next run with the real tool asks again and gets pkg-mine.
  m.t.write("root/usr/bin/mine", "newer build");
  std::string realDpkg = m.env.dpkgQuery;
  m.env.dpkgQuery = m.no_tool("dpkg-query");
  EXPECT_EQ(find(scan_startup_items(m.env, nullptr, 3), "a")->signer, "");
  m.env.dpkgQuery = realDpkg;
  EXPECT_EQ(find(scan_startup_items(m.env, nullptr, 4), "a")->signer, "pkg-mine");
}

// The program's own tools and the desktop's folders, whoever runs it.
TEST(StartupList, TheProgramsEnvironment) {
  struct Var {
    const char* name;
    std::optional<std::string> old;
  } vars[] = {{"XDG_CONFIG_HOME", {}}, {"XDG_CONFIG_DIRS", {}}};
  // The XDG values are saved so they can be put back after the call.
  for (Var& v : vars)
    if (const char* x = std::getenv(v.name)) v.old = x;
  setenv("XDG_CONFIG_HOME", "/cfg/home", 1);
  setenv("XDG_CONFIG_DIRS", "/etc/xdg/xdg-a:/etc/xdg", 1);
  // default_startup_env reads the variables during this call; they are restored right after it.
  StartupEnv env = default_startup_env("/data/startup-seen.json");
  for (Var& v : vars) {
    if (v.old) setenv(v.name, v.old->c_str(), 1);
    else unsetenv(v.name);
  }
  EXPECT_EQ(env.configHome, "/cfg/home");
  // XDG_CONFIG_DIRS is split on ":".
  EXPECT_EQ(env.configDirs, (std::vector<std::string>{"/etc/xdg/xdg-a", "/etc/xdg"}));
  EXPECT_EQ(env.pkexec, "/usr/bin/pkexec");
  // asRoot follows the effective uid.
  EXPECT_EQ(env.asRoot, geteuid() == 0);
  EXPECT_EQ(env.root, "");
  std::vector<std::string> dirs;
  for (const StartupFolder& f : startup_folders(env)) dirs.push_back(f.dir + " " + f.scope);
  // Only the first five folders are pinned: the user's autostart and units, each config dir's
  // autostart as "agent", then /etc/systemd/system as "daemon".
  EXPECT_EQ(std::vector<std::string>(dirs.begin(), dirs.begin() + 5),
            (std::vector<std::string>{"/cfg/home/autostart user", "/cfg/home/systemd/user user",
                                      "/etc/xdg/xdg-a/autostart agent", "/etc/xdg/autostart agent",
                                      "/etc/systemd/system daemon"}));
}

TEST(StartupList, FollowsTheDesktopsConfigFolders) {
  Machine m;
  m.env.configHome = m.t.path("cfg");
  m.env.configDirs = {m.t.path("xdg1"), m.t.path("xdg2")};
  m.t.write("cfg/autostart/own.desktop", "[Desktop Entry]\nName=Own\nExec=/usr/bin/mine --hidden\n");
  // both.desktop is in two config dirs; the copy in the first one wins.
  m.t.write("xdg1/autostart/both.desktop", "[Desktop Entry]\nName=First\nExec=/usr/bin/agentd\n");
  m.t.write("xdg2/autostart/both.desktop", "[Desktop Entry]\nName=Second\nExec=/usr/bin/agentd\n");
  m.t.write("xdg2/autostart/late.desktop", "[Desktop Entry]\nName=Late\nExec=/usr/bin/agentd\n");
  // An override in configHome switches off late.desktop from xdg2.
  m.t.write("cfg/autostart/late.desktop", "[Desktop Entry]\nHidden=true\n");
  // Under the default config home, which env no longer searches, so it is ignored.
  m.t.write("home/.config/autostart/stale.desktop", "[Desktop Entry]\nName=Stale\nExec=x\n");
  auto items = scan_startup_items(m.env, nullptr, 1);
  std::vector<std::string> got;
  for (const auto& it : items) got.push_back(it.owner + (it.disabled ? " off" : "") + " @" + it.id);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"First @" + m.t.path("xdg1/autostart/both.desktop"),
                                           "Late off @" + m.t.path("xdg2/autostart/late.desktop"),
                                           "Own @" + m.t.path("cfg/autostart/own.desktop")}));

  // The override of a system entry is written in the user's config folder.
  ASSERT_TRUE(toggle_startup_item(m.env, m.t.path("xdg1/autostart/both.desktop"), false, false).ok());
  // Switching off the system entry writes an override of the same name into configHome's autostart
  // folder.
  EXPECT_TRUE(read_autostart_flags(*read_whole_file(m.t.path("cfg/autostart/both.desktop"))).disabled());
  ASSERT_TRUE(toggle_startup_item(m.env, m.t.path("xdg2/autostart/late.desktop"), true, false).ok());
  EXPECT_FALSE(read_autostart_flags(*read_whole_file(m.t.path("cfg/autostart/late.desktop"))).disabled());
  // A file outside the current folders is refused.
  EXPECT_EQ(toggle_startup_item(m.env, m.t.path("home/.config/autostart/stale.desktop"), false, false).error(),
            kNotStartupFile);
}

TEST(StartupList, CorruptStoreCountsAsFirstRunAndConcurrentListingsLeaveValidJson) {
  Machine m;
  m.t.write("home/.config/autostart/a.desktop", "[Desktop Entry]\nName=A\nExec=/usr/bin/mine\n");
  // Truncated JSON that the store cannot parse.
  m.t.write("data/startup-seen.json", "{\"x\":");
  testing::internal::CaptureStderr();
  auto items = scan_startup_items(m.env, nullptr, 77);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(items.size(), 1u);
  // An unreadable store counts as a first run, so the item is stamped 0.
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
  // Six listings at once against one store; afterwards it must still parse and keep a's 0.
  for (int i = 0; i < 6; ++i) ts.emplace_back([&, i] { scan_startup_items(m.env, nullptr, 100 + i); });
  for (auto& t : ts) t.join();
  auto store = parse_seen_store(*read_whole_file(m.env.seenPath));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->at(m.t.path("home/.config/autostart/a.desktop")), 0u);

  // Once a good store stands, the copies set aside shrink to the newest few.
  for (int i = 0; i < kUnreadableKept; ++i) m.t.write("data/startup-seen.json.unreadable-" + std::to_string(i), "x");
  // The kUnreadableKept new copies plus the one made above make kUnreadableKept + 1; this listing,
  // with a good store in place, trims them to kUnreadableKept.
  scan_startup_items(m.env, nullptr, 200);
  aside.clear();
  for (const auto& e : std::filesystem::directory_iterator(m.t.path("data")))
    if (e.path().filename().string().rfind("startup-seen.json.unreadable-", 0) == 0) aside.push_back(e.path());
  EXPECT_EQ(aside.size(), size_t(kUnreadableKept));
}

// A FIFO in place of the store must not hold the listing.
TEST(StartupList, AFifoInPlaceOfTheStoreDoesNotHoldTheListing) {
  Machine m;
  m.t.write("home/.config/autostart/a.desktop", "[Desktop Entry]\nName=A\nExec=/usr/bin/mine\n");
  std::filesystem::create_directories(m.t.path("data"));
  // A FIFO stands where the store goes; opening it to read can block until a writer appears.
  ASSERT_EQ(::mkfifo(m.env.seenPath.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  auto done = std::async(std::launch::async, [&] { return scan_startup_items(m.env, nullptr, 77); });
  bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // If the listing is still stuck after 20 s, opening the FIFO for writing and closing it at once
  // releases the blocked reader, so get() returns and the failure is reported.
  if (!finished) ::close(::open(m.env.seenPath.c_str(), O_WRONLY | O_NONBLOCK));
  auto items = done.get();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].firstSeen, 0u);
  // Afterwards a parseable store stands at that path.
  EXPECT_TRUE(parse_seen_store(*read_whole_file(m.env.seenPath)));
}

TEST(StartupToggle, RefusesFilesOutsideTheStartupFolders) {
  Machine m;
  m.t.write("home/.config/autostart/sub/x.desktop", "[Desktop Entry]\nName=X\n");
  m.t.write("home/other/x.desktop", "[Desktop Entry]\nName=X\n");
  m.t.write("home/.config/autostart/x.service", "");
  m.t.write("home/.config/autostart/y.desktop", "[Desktop Entry]\nName=Y\n");
  // Refused: a subfolder, a folder outside, a non-.desktop file in autostart, and a path through
  // ".." even though it ends at a file of the folder.
  for (const char* rel : {"home/.config/autostart/sub/x.desktop", "home/other/x.desktop",
                          "home/.config/autostart/x.service", "home/.config/autostart/sub/../y.desktop"})
    EXPECT_EQ(toggle_startup_item(m.env, m.t.path(rel), false, false).error(), kNotStartupFile) << rel;
  // Inside the folder but absent: unreadable rather than refused.
  EXPECT_EQ(toggle_startup_item(m.env, m.t.path("home/.config/autostart/missing.desktop"), false, false).error(),
            kUnreadableItem);
  // No tool runs for any of these.
  EXPECT_EQ(m.log(), "");
}

TEST(StartupToggle, DesktopEntriesSwitchThroughTheUserFile) {
  Machine m;
  std::string mine = m.t.path("home/.config/autostart/mine.desktop");
  m.t.write("home/.config/autostart/mine.desktop", "[Desktop Entry]\nName=Mine\nExec=mine\n");
  // A trailing "/" names the folder's entry, which then is no file to read.
  EXPECT_EQ(toggle_startup_item(m.env, mine + "/", false, false).error(), kUnreadableItem);
  EXPECT_FALSE(read_autostart_flags(*read_whole_file(mine)).disabled());
  // The user's own entry is rewritten in place.
  ASSERT_TRUE(toggle_startup_item(m.env, mine, false, false).ok());
  EXPECT_TRUE(read_autostart_flags(*read_whole_file(mine)).disabled());
  ASSERT_TRUE(toggle_startup_item(m.env, mine, true, false).ok());
  EXPECT_FALSE(read_autostart_flags(*read_whole_file(mine)).disabled());

  std::string sys = m.t.path("root/etc/xdg/autostart/agent.desktop");
  std::string sysText = "[Desktop Entry]\nName=Agent\nExec=agentd\n";
  m.t.write("root/etc/xdg/autostart/agent.desktop", sysText);
  // A doubled slash still names the system entry; the override goes to the user's autostart folder
  // under the same name, here with the fourth argument true.
  ASSERT_TRUE(toggle_startup_item(m.env, m.t.path("root/etc//xdg/autostart/agent.desktop"), false, true).ok());
  std::string over = m.t.path("home/.config/autostart/agent.desktop");
  EXPECT_TRUE(read_autostart_flags(*read_whole_file(over)).disabled());
  EXPECT_EQ(*read_whole_file(sys), sysText);  // the system file is never touched
  // Switching on rewrites the override, not the system file.
  ASSERT_TRUE(toggle_startup_item(m.env, sys, true, false).ok());
  EXPECT_FALSE(read_autostart_flags(*read_whole_file(over)).disabled());
  // Switching desktop entries never starts a tool.
  EXPECT_EQ(m.log(), "");
}

TEST(StartupToggle, AFailedWriteAnswersTheSystemsTextNamingTheFile) {
  Machine m;
  m.t.write("root/etc/xdg/autostart/agent.desktop", "[Desktop Entry]\nName=Agent\nExec=agentd\n");
  // A folder stands where the override has to go, so the write fails with EISDIR and the error
  // names that path before the system's text.
  std::filesystem::create_directories(m.t.path("home/.config/autostart/agent.desktop"));
  EXPECT_EQ(toggle_startup_item(m.env, m.t.path("root/etc/xdg/autostart/agent.desktop"), false, false).error(),
            m.t.path("home/.config/autostart/agent.desktop") + ": " + os_error_text(EISDIR));
}

// The direct run (a user's unit, or a system unit when running as root) and
// the administrator prompt, whoever runs the tests.
TEST(StartupToggle, UnitsThroughSystemctlAndThePrompt) {
  Machine m;
  // The system unit is placed among the vendor units.
  auto [userUnit, sysUnit] = m.units("usr/lib/systemd/system");
  const std::string sc = m.env.systemctl;

  // A user's unit: directly, also when the page asks for rights.
  ASSERT_TRUE(toggle_startup_item(m.env, userUnit, false, true).ok());
  // The unit name follows "--", so systemctl cannot read it as an option.
  EXPECT_NE(m.log().find("systemctl --user disable -- userd.service\n"), std::string::npos) << m.log();
  EXPECT_NE(m.log().find("systemctl --user stop --no-block -- userd.service"), std::string::npos);
  // Disable comes before stop in the log.
  EXPECT_LT(m.log().find("--user disable"), m.log().find("--user stop"));
  EXPECT_EQ(m.log().find("pkexec"), std::string::npos);
  m.flag("fail", true);
  // A failing systemctl answers "need-admin:" followed by its stderr with the spaces trimmed.
  EXPECT_EQ(toggle_startup_item(m.env, userUnit, true, false).error(), "need-admin:denied");
  m.flag("fail", false);

  // A system unit as root: directly, checked, then stopped.
  m.env.asRoot = true;
  m.clear_log();
  ASSERT_TRUE(toggle_startup_item(m.env, sysUnit, false, false).ok());
  // The state is read once before the switch and once after it; the stop comes only after the
  // second read.
  EXPECT_EQ(m.runs_of("systemctl"),
            "systemctl list-unit-files --type=service --no-legend --no-pager -- ssh.service\n"
            "systemctl disable -- ssh.service\n"
            "systemctl list-unit-files --type=service --no-legend --no-pager -- ssh.service\n"
            "systemctl stop --no-block -- ssh.service\n");
  ASSERT_TRUE(toggle_startup_item(m.env, sysUnit, true, false).ok());
  // Enabling as root is followed by start --no-block.
  EXPECT_NE(m.log().find("systemctl start --no-block -- ssh.service"), std::string::npos);

  // Otherwise through the prompt: switched on and started in one; switched
  // off, checked, and stopped with a second prompt only while it runs.
  m.env.asRoot = false;
  m.clear_log();
  ASSERT_TRUE(toggle_startup_item(m.env, sysUnit, false, false).ok());
  // pkexec gets systemctl's full path; the script's is-active exits 3 for a unit not in "active",
  // so no stop prompt follows.
  EXPECT_EQ(m.runs_of("pkexec"), "pkexec " + sc + " disable -- ssh.service\n");
  // The state file really changed, since pkexec ran the systemctl script.
  EXPECT_NE(read_whole_file(m.t.path("tools/sys-states"))->find("ssh.service disabled"), std::string::npos);
  m.clear_log();
  ASSERT_TRUE(toggle_startup_item(m.env, sysUnit, true, false).ok());
  EXPECT_EQ(m.runs_of("pkexec"), "pkexec " + sc + " enable --now -- ssh.service\n");
  m.active("ssh.service\n");
  m.clear_log();
  ASSERT_TRUE(toggle_startup_item(m.env, sysUnit, false, false).ok());
  // Now that the unit runs, a second prompt stops it.
  EXPECT_EQ(m.runs_of("pkexec"),
            "pkexec " + sc + " disable -- ssh.service\npkexec " + sc + " stop --no-block -- ssh.service\n");

  // The prompt's answers: dismissed, refused with the tool's own text.
  m.flag("cancel", true);
  // Exit status 126 from pkexec means the prompt was dismissed.
  EXPECT_EQ(toggle_startup_item(m.env, sysUnit, true, true).error(), kCancelled);
  m.flag("cancel", false);
  m.env.pkexec =
      m.tool("pkexec-no", "printf 'Error executing command as another user: Not authorized\\n' >&2\nexit 127\n");
  // Exit status 127 with a refusal returns pkexec's stderr as written, newline included.
  EXPECT_EQ(toggle_startup_item(m.env, sysUnit, true, true).error(),
            "Error executing command as another user: Not authorized\n");

  // No agent in the session, or no polkit at all: nobody was asked and
  // systemctl never ran; said in one line of the page's own words.
  for (const char* said : {"Error executing command as another user: No authentication agent found.",
                           "Error getting authority: Error initializing authority: Could not connect: No such file "
                           "or directory",
                           "Error getting authority: Error initializing authority: Error calling StartServiceByName "
                           "for org.freedesktop.PolicyKit1: Timeout was reached"}) {
    // Each script prints one of these texts and exits 127 without running anything.
    m.env.pkexec = m.tool("pkexec-none", std::string("echo '") + said + "' >&2\nexit 127\n");
    m.clear_log();
    for (bool enable : {false, true})
      EXPECT_EQ(toggle_startup_item(m.env, sysUnit, enable, true).error(), kNoAdminPrompt);
    // "able" matches both enable and disable.
    EXPECT_EQ(count(m.runs_of("systemctl"), "able"), 0u) << m.log();
  }
}

// A switch that did not take is never followed by a stop, and units that
// enable/disable cannot change are refused before anything is switched.
TEST(StartupToggle, NothingIsStoppedUnlessTheSwitchTook) {
  Machine m;
  auto [userUnit, sysUnit] = m.units();
  m.active("ssh.service\nuserd.service\n");

  m.flag("stuck", true);  // disable ends well, the state stays
  m.states("userd.service enabled-runtime enabled\n", "ssh.service enabled-runtime enabled\n");
  // The disable ends well but the state read back is still enabled-runtime, so the answer is
  // kNotDisabled for the user unit, for the system unit through the prompt, and below for it as
  // root.
  EXPECT_EQ(toggle_startup_item(m.env, userUnit, false, false).error(), kNotDisabled);
  EXPECT_EQ(toggle_startup_item(m.env, sysUnit, false, true).error(), kNotDisabled);
  m.env.asRoot = true;
  EXPECT_EQ(toggle_startup_item(m.env, sysUnit, false, true).error(), kNotDisabled);
  // No stop follows a switch that did not take.
  EXPECT_EQ(m.log().find("stop"), std::string::npos) << m.log();
  m.flag("stuck", false);

  for (const char* state : {"static", "indirect", "generated", "transient", "alias"}) {
    m.states(std::string("userd.service ") + state + " -\n", std::string("ssh.service ") + state + " -\n");
    for (bool asRoot : {false, true}) {
      m.env.asRoot = asRoot;
      m.clear_log();
      // Each fixed state, for both units, both verbs and both rights settings, answers kFixedUnit
      // followed by the state and a closing mark.
      for (const std::string& id : {userUnit, sysUnit})
        for (bool enable : {false, true})
          EXPECT_EQ(toggle_startup_item(m.env, id, enable, true).error(), std::string(kFixedUnit) + state + "）") << id;
      // Only the state query ran: no enable, disable, stop or prompt.
      EXPECT_EQ(m.log().find("able"), std::string::npos) << m.log();
      EXPECT_EQ(m.log().find("stop"), std::string::npos) << m.log();
      EXPECT_EQ(m.runs_of("pkexec"), "");
    }
  }

  // A name systemd refuses is not handed to any tool.
  for (const char* name : {"my job.service", "x;reboot.service", "$(id).service"}) {
    m.t.write(std::string("home/.config/systemd/user/") + name, "[Service]\nExecStart=/usr/bin/userd\n");
    m.clear_log();
    // Such a name answers kUnreadableItem, and nothing is logged, not even a state query.
    EXPECT_EQ(
        toggle_startup_item(m.env, m.t.path(std::string("home/.config/systemd/user/") + name), false, false).error(),
        kUnreadableItem);
    EXPECT_EQ(m.log(), "");
  }
}

// Tools that cannot start answer the system's text.
TEST(StartupToggle, ToolsThatCannotStartAnswerTheSystemsText) {
  Machine m;
  auto [userUnit, sysUnit] = m.units();
  m.env.pkexec = m.no_tool("pkexec");
  // With pkexec absent the system unit's prompt cannot start, and the answer is ENOENT's text.
  EXPECT_EQ(toggle_startup_item(m.env, sysUnit, false, true).error(), os_error_text(ENOENT));
  m.env.systemctl = m.no_tool("systemctl");
  // With systemctl absent as well, the user unit's direct run answers the same.
  EXPECT_EQ(toggle_startup_item(m.env, userUnit, false, false).error(), os_error_text(ENOENT));
}

TEST(StartupToggle, VerificationReadsTheStateBack) {
  Machine m;
  std::string userUnit = m.units().user;
  // A unit still enabled was not switched off.
  m.env.systemctl = m.tool("systemctl",
                           "[ \"$1\" = --user ] && shift\n"
                           "[ \"$1\" = list-unit-files ] && echo 'userd.service enabled enabled'\nexit 0\n");
  // This systemctl lists the unit as enabled whatever happens, so the disable is refused with
  // kNotDisabled.
  EXPECT_EQ(toggle_startup_item(m.env, userUnit, false, false).error(), kNotDisabled);
  // A unit the manager does not list counts as on.
  m.env.systemctl = m.tool("systemctl", "exit 0\n");
  // With an empty listing an enable succeeds, since an unlisted unit counts as on.
  EXPECT_TRUE(toggle_startup_item(m.env, userUnit, true, false).ok());
  // For the same reason a disable can never be confirmed.
  EXPECT_EQ(toggle_startup_item(m.env, userUnit, false, false).error(), kNotDisabled);
}

}  // namespace
}  // namespace vm
