/*
 * Checks how processes are labelled from their command lines and executable paths. proc_tags turns
 * arguments into display tags, and bundle_name finds an .app bundle in a path. assign_apps gives
 * each process an app from its own bundle, from an ancestor's, or from a fallback, and is_ignored
 * matches a process against an ignore list. Most tests are tables of inputs and expected outputs.
 */
#include "engine/sampler/tags.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"

namespace vm {
namespace {

using Args = std::vector<std::string>;
using Tags = std::vector<std::string>;

// The table pins down these rules: the first --type wins, and an unknown --type value is shown as
// it stands. A data directory is tagged only alongside a debugging port, by its last path part
// without the trailing slash. A single argument holding a whole command line is split at spaces.
TEST(ProcTags, Table) {
  struct Case {
    Args args;
    Tags tags;
  } cases[] = {
      {{"/x/Helper", "--type=renderer", "--remote-debugging-port=9222"}, {"渲染进程", "调试端口 9222"}},
      {{"chrome", "--remote-debugging-port=0", "--user-data-dir=/tmp/profile-7/", "--headless=new"},
       {"调试端口 0", "数据目录 profile-7", "无界面"}},
      {{"chrome", "--user-data-dir=/tmp/p"}, {}},
      {{"chrome", "--remote-debugging-port=1", "--user-data-dir=plain"}, {"调试端口 1", "数据目录 plain"}},
      {{"h", "--type=utility", "--utility-sub-type=network.mojom.NetworkService"}, {"网络服务"}},
      {{"h", "--type=utility", "--utility-sub-type=node.mojom.NodeService network"}, {"Node 服务"}},
      {{"h", "--type=utility", "--utility-sub-type=audio.mojom.AudioService"}, {"音频服务"}},
      {{"h", "--type=utility"}, {"工具进程"}},
      {{"h", "--type=zygote"}, {"孵化进程"}},
      {{"h", "--type=gpu-process"}, {"显卡进程"}},
      {{"h", "--type=crashpad-handler"}, {"crashpad-handler"}},
      {{"h", "--type="}, {""}},
      {{"h", "--type=renderer", "--type=zygote"}, {"渲染进程"}},
      {{"h", "--headless", "--headless=old"}, {"无界面"}},
      {{"code", "/x/out/bootstrap-fork", "--type=extensionHost"}, {"extensionHost"}},
      {{"code", "--type=utility", "--extensionHost-id=3"}, {"工具进程", "扩展进程"}},
      {{"node", "/x/extensionHostProcess.js"}, {"扩展进程"}},
      {{"node", "/x/tsserver.js", "--language-server"}, {"TS 语言服务"}},
      {{"/usr/bin/myclangd-wrapper"}, {"C/C++ 语言服务"}},
      {{"java", "-jar", "org.eclipse.equinox.launcher_1.6.jar"}, {"Java 语言服务"}},
      {{"some", "languageserver"}, {"语言服务"}},
      {{}, {}},
      // Chromium's Linux helpers: the whole command line in one argument.
      {{"/usr/lib/chromium/chromium --type=renderer --headless --user-data-dir=/tmp/p"}, {"渲染进程", "无界面"}},
      {{"/opt/My App/app --no-flag"}, {}},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined arguments only label a failing case.
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(proc_tags(c.args), c.tags) << joined;
  }
}

// The outermost .app directory names the bundle, so a nested helper app reports Outer; an empty
// name before .app gives no bundle.
TEST(BundleName, Table) {
  struct Case {
    const char* exe;
    std::optional<std::string> name;
  } cases[] = {
      {"/Applications/Outer.app/Contents/MacOS/Outer", "Outer"},
      {"/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner", "Outer"},
      {"/Applications/Plain.app", "Plain"},
      {"/.app/x", std::nullopt},
      {"/usr/bin/top", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_name(c.exe), c.name) << c.exe;
}

// Builds a bare Proc whose uid defaults to 501, an ordinary user; cases pass 0 for root.
Proc proc(uint32_t pid, uint32_t ppid, std::string name, std::string exe, uint32_t uid = 501) {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.exe = std::move(exe);
  p.uid = uid;
  return p;
}

TEST(AssignApps, OwnBundleThenAncestorsThenSystemOrName) {
  std::vector<Proc> v = {
      proc(1, 0, "systemd", "/usr/lib/systemd/systemd", 0),
      proc(10, 1, "Outer", "/Applications/Outer.app/Contents/MacOS/Outer"),
      proc(11, 10, "tool", "/usr/bin/tool"),
      proc(12, 11, "grandchild", "/usr/bin/grandchild"),
      proc(20, 1, "rootd", "/opt/rootd", 0),
      proc(21, 1, "helper", "/usr/libexec/helper"),
      proc(22, 1, "journal", "/lib/systemd/systemd-journald"),
      proc(23, 2, "kworker/0:1", ""),
      proc(24, 1, "mine", "/home/u/bin/mine"),
      proc(25, 999, "orphan", "/home/u/bin/orphan"),
  };
  assign_apps(v);
  std::vector<std::string> apps;
  for (auto& p : v) apps.push_back(p.app);
  // Pids 11 and 12 take Outer from their ancestor 10. Root-owned processes, those under system
  // directories and the kernel thread with no executable get the system label. A user's own
  // program, or one whose parent 999 is absent, keeps its own name.
  EXPECT_EQ(apps, (std::vector<std::string>{"系统", "Outer", "Outer", "Outer", "系统", "系统", "系统", "系统", "mine",
                                            "orphan"}));
}

TEST(AssignApps, WalkStopsAfterFortySteps) {
  std::vector<Proc> v;
  v.push_back(proc(2, 1, "App", "/A/App.app/Contents/MacOS/App"));
  // Builds a chain of plain processes under the bundle app at pid 2, each the parent of the next,
  // to find the edge of the ancestor walk.
  for (uint32_t pid = 3; pid <= 43; ++pid) v.push_back(proc(pid, pid - 1, "n" + std::to_string(pid), "/usr/bin/x"));
  assign_apps(v);
  EXPECT_EQ(v[40 - 1].app, "App");  // pid 41: 39 steps up
  EXPECT_EQ(v.back().app, "n43");   // pid 43: 41 steps needed
}

TEST(AssignApps, LinuxBundlesComeFromTheHook) {
  std::vector<Proc> v = {proc(10, 1, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr"),
                         proc(11, 10, "Web Content", "/usr/lib/firefox-esr/firefox-esr")};
  // The hook names only pid 10; pid 11 gets the name through its parent, the same way a bundle
  // found in a path would pass down.
  assign_apps(v, [](const Proc& p) -> std::optional<std::string> {
    if (p.pid == 10) return "Firefox ESR";
    return std::nullopt;
  });
  EXPECT_EQ(v[0].app, "Firefox ESR");
  EXPECT_EQ(v[1].app, "Firefox ESR");
}

TEST(IsIgnored, NameAppOrAnyTagAsWholeText) {
  Proc p = proc(5, 1, "node", "/usr/bin/node");
  p.app = "Code";
  p.tags = {"扩展进程"};
  EXPECT_TRUE(is_ignored(p, {"node"}));
  EXPECT_TRUE(is_ignored(p, {"Code"}));
  EXPECT_TRUE(is_ignored(p, {"扩展进程"}));
  // Prefixes of a name or a tag do not match.
  EXPECT_FALSE(is_ignored(p, {"nod", "扩展"}));
  EXPECT_FALSE(is_ignored(p, {}));
}

// The kernel cuts a process's short name to 15 bytes; a list written with
// either form matches the process known by either form.
TEST(IsIgnored, ShortAndFullNamesMatchEachOther) {
  struct Case {
    const char* name;
    const char* listed;
    bool ignored;
  } cases[] = {
      {"gnome-session-binary", "gnome-session-b", true},  // old list, full name
      {"gnome-session-b", "gnome-session-binary", true},  // full list, short name
      {"xdg-desktop-portal-gtk", "xdg-desktop-por", true},
      {"gnome-session-binary", "gnome-session-binary", true},
      {"gnome-session", "gnome-session-b", false},  // shorter than 15: whole names only
      {"gnome-session-bin", "gnome-session-binary", false},
      {"gnome-session-xyz", "gnome-session-b", false},  // different 15-byte beginning
  };
  // Going by the cases, a match across the two forms needs one side to be exactly 15 bytes and
  // equal to the other's first 15 bytes.
  for (const Case& c : cases) {
    Proc p = proc(5, 1, c.name, "");
    p.app = "x";
    EXPECT_EQ(is_ignored(p, {c.listed}), c.ignored) << c.name << " / " << c.listed;
  }
}

TEST(IsIgnored, EveryDefaultNameMatchesItsProcess) {
  Settings s = default_settings();
  std::set<std::string> ignore(s.ignore.begin(), s.ignore.end());
  for (const char* n : {"gnome-session-binary", "xdg-desktop-portal", "xdg-document-portal", "xdg-permission-store",
                        "gnome-session-b", "xdg-desktop-por", "xdg-document-po", "xdg-permission-"}) {
    Proc p = proc(5, 1, n, "");
    p.app = n;
    p.app += "-app";
    EXPECT_TRUE(is_ignored(p, ignore)) << n;
  }
  // No default entry is 15 bytes long, so the list holds full names and the short forms above
  // match through the 15-byte rule.
  for (const std::string& n : s.ignore) EXPECT_NE(n.size(), 15u) << n << " looks like a cut short name";
}

}  // namespace
}  // namespace vm
