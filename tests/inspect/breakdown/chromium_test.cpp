/*
 * Tests the Chromium breakdown. flag_value pulls a flag's value out of a command line.
 * build_chromium_sections finds root processes (those with no --type), groups each root's
 * descendants by --type and utility sub-type, reads DevToolsActivePort when a root asks for port
 * 0, and lists tabs on a known debugging port. Fixture holds the processes, a command table and
 * fake files. run() indexes them, passes only the processes whose app is "Chromium", and supplies
 * readFile from the map and readTabs, which records each port and fails for 9333. The last test
 * reaches the same code through build_breakdown.
 */
#include "inspect/breakdown/chromium.h"

#include <gtest/gtest.h>

#include <map>

#include "inspect/breakdown/breakdown.h"

namespace vm {
namespace {

// Defaults give a Chromium process with the Chromium executable; tests blank app or change exe to
// mark processes that are not part of the app.
Proc proc(uint32_t pid, uint32_t ppid, std::string name, uint64_t mem = 100,
          std::string exe = "/usr/lib/chromium/chromium") {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.exe = std::move(exe);
  p.mem = mem;
  p.app = "Chromium";
  return p;
}

struct Fixture {
  std::vector<Proc> ps;
  CommandTable cmds;
  // Fake file contents keyed by absolute path; a path not in the map reads as nullopt.
  std::map<std::string, std::string> files;
  // Every port readTabs was asked for, in order, so a test can check that only real debugging
  // ports were queried.
  std::vector<uint16_t> portsAsked;

  std::vector<BreakdownSection> run(bool browser = true, const std::string& name = "Chromium") {
    // The index covers every process, including non-Chromium ones, so parent walks can pass
    // through them.
    BreakdownIndex idx = build_index(ps, cmds);
    std::vector<const Proc*> apps;
    for (const Proc& p : ps)
      if (p.app == "Chromium") apps.push_back(&p);
    ChromiumSources src;
    src.home = "/home/u";
    src.readFile = [this](const std::string& path) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    src.readTabs = [this](uint16_t port) -> Result<std::vector<TabInfo>> {
      portsAsked.push_back(port);
      // 9333 plays the port that refuses; any other port lists one tab.
      if (port == 9333) return err("连不上端口 9333");
      return std::vector<TabInfo>{{"a", "https://a/", 10}};
    };
    return build_chromium_sections(idx, apps, name, browser, src);
  }
};

TEST(FlagValue, Table) {
  // The value runs to the next space. A quoted value keeps its inner space without the quotes, a
  // bare "=" gives an empty string, and an absent flag gives nullopt.
  EXPECT_EQ(flag_value("x --user-data-dir=/tmp/p --foo", "--user-data-dir="), "/tmp/p");
  EXPECT_EQ(flag_value("x --user-data-dir=\"/tmp/a b\" --foo", "--user-data-dir="), "/tmp/a b");
  EXPECT_EQ(flag_value("x --user-data-dir=", "--user-data-dir="), "");
  EXPECT_EQ(flag_value("x", "--user-data-dir="), std::nullopt);
}

TEST(ChromiumSections, ClassificationAndGroupOrder) {
  Fixture f;
  // 100 has no --type and is the root. The other command lines give zygote, renderer, extension
  // renderer, GPU and utility sub-types; crashpad has no --type and a parent that is a root.
  f.ps = {proc(1, 0, "init"),
          proc(100, 1, "chromium", 1000),
          proc(101, 100, "chromium", 50),
          proc(102, 100, "chromium", 400),
          proc(103, 100, "chromium", 300),
          proc(104, 100, "chromium", 20),
          proc(105, 100, "chromium", 10),
          proc(106, 100, "chromium", 10),
          proc(107, 100, "chromium", 10),
          proc(108, 100, "chromium", 10),
          proc(109, 100, "chromium", 10),
          proc(110, 100, "chromium", 10),
          proc(111, 100, "chrome_crashpad", 5),
          proc(112, 100, "chromium", 3)};
  f.ps[1].app = f.ps[2].app = "Chromium";
  // Init is not part of the app.
  f.ps[0].app = "";
  f.cmds = {{100, "/usr/lib/chromium/chromium"},
            {101, "chromium --type=zygote"},
            {102, "chromium --type=renderer --foo"},
            {103, "chromium --type=renderer --extension-process"},
            {104, "chromium --type=gpu-process"},
            {105, "chromium --type=utility --utility-sub-type=network.mojom.NetworkService"},
            {106, "chromium --type=utility --utility-sub-type=storage.mojom.StorageService"},
            {107, "chromium --type=utility --utility-sub-type=audio.mojom.AudioService"},
            {108, "chromium --type=utility --utility-sub-type=video_capture.mojom.VideoCaptureService"},
            {109, "chromium --type=utility --utility-sub-type=media.mojom.CdmServiceBroker"},
            {110, "chromium --type=utility --utility-sub-type=node.mojom.NodeService"},
            {111, "/usr/lib/chromium/chrome_crashpad_handler --database=x"},
            {112, "chromium --type=utility --utility-sub-type=unzip.mojom.Unzipper"}};
  auto s = f.run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].title, "Chromium");
  // No root has a debugging port, so a browser section carries the note that tabs cannot be
  // listed.
  EXPECT_EQ(s[0].tabNote, "没开调试端口，列不出每个标签页");
  std::map<std::string, std::pair<std::string, std::vector<uint32_t>>> groups;
  std::vector<std::string> order;
  for (const auto& g : s[0].groups) {
    EXPECT_EQ(g.key, g.kind);
    order.push_back(g.key);
    std::vector<uint32_t> pids;
    for (const auto& i : g.items) {
      pids.push_back(i.pid);
      // Grouped processes carry no name of their own here.
      EXPECT_EQ(i.name, "");
    }
    groups[g.key] = {g.title, pids};
  }
  // Groups appear in this fixed order. The zygote (101), the crashpad handler (111) and the
  // unknown utility (112) land in "util"; video capture and the CDM broker (108, 109) land in
  // "media".
  EXPECT_EQ(order, (std::vector<std::string>{"main", "tabs", "ext", "util", "gpu", "media", "net", "storage", "audio",
                                             "node"}));
  EXPECT_EQ(groups["tabs"].first, "网页（标签页和框架）");
  EXPECT_EQ(groups["media"].second, (std::vector<uint32_t>{108, 109}));
  EXPECT_EQ(groups["util"].second, (std::vector<uint32_t>{101, 111, 112}));
  EXPECT_EQ(groups["main"].second, (std::vector<uint32_t>{100}));
  // The root is the only "main" item, with the main-process role.
  EXPECT_EQ(s[0].groups[0].items[0].role, "主进程");

  // Not a browser: renderers are the app's windows, and no tab note.
  auto app = f.run(false, "Chromium");
  // The second group is the renderers; when not a browser it takes the window title instead of the
  // tab title.
  EXPECT_EQ(app[0].groups[1].title, "窗口界面");
  EXPECT_EQ(app[0].tabNote, "");
}

TEST(ChromiumSections, RootsProfilesPortsAndTheRootlessSection) {
  Fixture f;
  // 100 is an ordinary root under a non-Chromium launcher. 200 is a debugging root and 201 its
  // renderer. 202 has no --type but a root parent, so it is not a root. 300 has a --type and an
  // unknown parent, so it has no root.
  f.ps = {proc(1, 0, "init"),
          proc(50, 1, "launcher"),
          proc(100, 50, "chromium", 100),  // ordinary profile, started by another app
          proc(200, 1, "chromium", 900),   // second profile with a debugging port 0
          proc(201, 200, "chromium", 10),  // its renderer
          proc(202, 200, "chromium", 10),  // a main process started by a main process: not a root
          proc(300, 999, "chromium", 5)};  // parent unknown and a --type: no root
  f.ps[0].app = f.ps[1].app = "";
  f.cmds = {{100, "/usr/lib/chromium/chromium"},
            {200, "/usr/lib/chromium/chromium --headless --remote-debugging-port=0 --user-data-dir=/home/u/prof"},
            {201, "chromium --type=renderer"},
            {202, "/usr/lib/chromium/chromium --other"},
            {300, "chromium --type=renderer"}};
  // 200 asks for port 0 with a data folder, so the port is read from DevToolsActivePort in that
  // folder; the spaces around 9555 are trimmed.
  f.files["/home/u/prof/DevToolsActivePort"] = " 9555 \n/devtools/browser/x\n";
  auto s = f.run();
  // Three sections: the debugging root first, the ordinary one next, and last the bucket for
  // processes without a root.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].title, "调试用的 Chromium · 端口 9555（无界面）");
  // The data folder under home /home/u is shown as ~/prof.
  EXPECT_EQ(s[0].sub, "~/prof");
  EXPECT_EQ(s[0].debugPort, 9555);
  EXPECT_EQ(s[0].tabs.size(), 1u);
  EXPECT_EQ(s[0].tabNote, "");
  // 202 joins its parent's section under "main" with its own name as role.
  bool found = false;
  for (const auto& g : s[0].groups)
    for (const auto& i : g.items)
      if (i.pid == 202) {
        found = true;
        EXPECT_EQ(g.key, "main");
        EXPECT_EQ(i.role, "chromium");
      }
  EXPECT_TRUE(found);
  EXPECT_EQ(s[1].title, "Chromium（平常用的）");
  EXPECT_EQ(s[1].debugPort, std::nullopt);
  EXPECT_EQ(s[2].title, "其他后台进程");
  EXPECT_EQ(s[2].tabNote, "");
  // Only 9555 was asked for tabs; root 100 has no port and costs no query.
  EXPECT_EQ(f.portsAsked, (std::vector<uint16_t>{9555}));

  // Two roots, the other with a data folder; a refused port shows its error.
  f.cmds[200] = "/usr/lib/chromium/chromium --remote-debugging-port=9333 --user-data-dir=/tmp/p";
  s = f.run();
  EXPECT_EQ(s[0].title, "调试用的 Chromium · 端口 9333");
  EXPECT_EQ(s[0].tabNote, "连不上端口 9333");
  EXPECT_EQ(s[0].sub, "/tmp/p");
  // 65536 does not fit a port, so the root counts as having none and gets the "another" title.
  f.cmds[200] = "/usr/lib/chromium/chromium --remote-debugging-port=65536 --user-data-dir=/tmp/p";
  s = f.run();
  EXPECT_EQ(s[0].title, "另一个 Chromium");
  EXPECT_EQ(s[0].debugPort, std::nullopt);
  // Port 0 without a data folder, or without the file: no port.
  f.cmds[200] = "/usr/lib/chromium/chromium --remote-debugging-port=0";
  EXPECT_EQ(f.run()[0].debugPort, std::nullopt);
}

// A chain of 40 non-Chromium renderers hangs under root 10, and only the last two belong to the
// app. 1038 is 39 generations below the root and is found; 1039 is 40 below, so the walk stops
// short and it falls into the rootless section.
TEST(ChromiumSections, RootWalkOfFortySteps) {
  Fixture f;
  f.ps = {proc(1, 0, "init"), proc(10, 1, "chromium", 1)};
  f.ps[0].app = "";
  f.cmds[10] = "/usr/lib/chromium/chromium";
  // Chains under the root: a process 39 generations down finds it, 40 does not.
  uint32_t parent = 10;
  for (uint32_t i = 0; i < 40; ++i) {
    uint32_t pid = 1000 + i;
    f.ps.push_back(proc(pid, parent, "x", 1, "/other"));
    f.ps.back().app = i == 38 || i == 39 ? "Chromium" : "Other";
    f.cmds[pid] = "x --type=renderer";
    parent = pid;
  }
  auto s = f.run();
  ASSERT_EQ(s.size(), 2u);
  // Two groups, main and tabs; the non-app links in the chain are not shown.
  EXPECT_EQ(s[0].groups.size(), 2u);  // main and tabs: pid 1038 is 39 below
  EXPECT_EQ(s[1].title, "其他后台进程");
  EXPECT_EQ(s[1].groups[0].items[0].pid, 1039u);
}

// The only app process has a --type and no root above it, so the single section is the rootless
// one, with no note and no port.
TEST(ChromiumSections, NoRootAtAll) {
  Fixture f;
  f.ps = {proc(1, 0, "init"), proc(20, 1, "x", 5)};
  f.ps[0].app = "";
  f.cmds[20] = "chromium --type=renderer";
  auto s = f.run();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].title, "其他后台进程");
  EXPECT_EQ(s[0].tabNote, "");
  EXPECT_EQ(s[0].debugPort, std::nullopt);
}

// build_breakdown takes the Chromium kind because one command line has --type=renderer, even
// though the names are not Chromium. With the name "Slack" the section gets no tab note.
TEST(ChromiumKind, ChosenByARendererAndNoteByName) {
  std::vector<Proc> ps = {proc(10, 1, "electron-app", 5), proc(11, 10, "electron-app", 5)};
  for (auto& p : ps) p.app = "Slack";
  BreakdownSources src;
  src.commands = [](const std::vector<uint32_t>&) { return CommandTable{{11, "slack --type=renderer"}}; };
  auto b = build_breakdown(ps, "Slack", src);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, "chromium");
  EXPECT_EQ(b->note, "按 Chromium 的进程类型合计：窗口界面、扩展、显卡、网络……");
  EXPECT_EQ(b->sections[0].tabNote, "");
}

}  // namespace
}  // namespace vm
