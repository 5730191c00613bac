/*
 * Tests the generic breakdown model: parsing ps-style pid and command lines, naming each process's
 * role from its command line, walking the parent/child tree under a size cap, building the plain
 * per-app breakdown with its totals, writing it as JSON and matching browser names. Processes come
 * from a local helper and command lines from a CommandTable or a BreakdownSources callback, so
 * nothing reads the real system.
 */
#include "inspect/breakdown/breakdown_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "inspect/breakdown/breakdown.h"

namespace vm {
namespace {

// app defaults to empty, so a process belongs to no app unless one is given.
Proc proc(uint32_t pid, uint32_t ppid, std::string name, std::string exe = "", uint64_t mem = 100,
          std::string app = "") {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.exe = std::move(exe);
  p.mem = mem;
  p.app = std::move(app);
  return p;
}

TEST(PsCommands, LinesParsedAsPsPrintsThem) {
  // Expected rules: surrounding spaces are trimmed, and a line with a non-numeric PID or no
  // command is dropped. A plus sign is accepted. A PID too big for 32 bits is dropped. A later
  // line for the same PID replaces the earlier one.
  CommandTable t = parse_ps_commands(
      "  123 /usr/bin/thing --flag \n"
      "abc /bin/nope\n"
      "456\n"
      "+7 /bin/plus\n"
      "99999999999 /bin/too-big\n"
      "123 /usr/bin/replaced\n");
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t[123], "/usr/bin/replaced");
  EXPECT_EQ(t[7], "/bin/plus");
}

TEST(ProcRole, Table) {
  std::vector<Proc> ps = {
      proc(1, 0, "node", "/usr/bin/node"),
      proc(2, 0, "zsh", "/bin/zsh"),
      proc(3, 0, "zsh", "/bin/zsh"),
      proc(4, 0, "python3", "/usr/bin/python3"),
      proc(5, 0, "bash", "/usr/bin/bash"),
      proc(6, 0, "code", "/usr/share/code/code"),
      proc(7, 0, "worker", ""),
      proc(8, 0, "Python", "/opt/Python"),
      proc(9, 0, "long", "/opt/" + std::string(70, 'x')),
      proc(10, 0, "cjk", "/opt/" + std::string("测试程序名字很长") + std::string(60, 'y')),
      proc(11, 0, "node", "/usr/bin/node"),
  };
  // 42 has a command line but no process in the list.
  CommandTable cmds = {
      {1, "/usr/bin/node --inspect /srv/app/server.js"},
      {2, "/bin/zsh -c echo hi"},
      {3, "/bin/zsh -il"},
      {4, "python3 -m"},
      {5, "-bash"},
      {6, "/usr/share/code/code /home/u/.vscode/extensions/ms-python.python-2024.2.1/out/server.js"},
      {7, "/x/extensions/node_modules/typescript/lib/tsserver.js"},
      {8, "/opt/Python /x/extensions/-1.2/y"},
      {11, "/usr/bin/node /a/b/" + std::string("模块") + std::string(50, 'z') + ".js"},
      {42, "/x/extensions/node_modules/"},
  };
  BreakdownIndex idx = build_index(ps, cmds);
  struct Case {
    uint32_t pid;
    std::string role;
  };
  // Names are cut to 60 code points, not bytes, so 8 CJK characters plus 52 y make 60. A script
  // name is cut to 40: 2 CJK characters plus 38 z, losing ".js". An extension folder loses its
  // version suffix, so "ms-python.python-2024.2.1" gives "ms-python.python".
  const Case cases[] = {
      {1, "node server.js"},
      {2, "终端命令"},
      {3, "终端 zsh"},
      {4, "python3"},
      {5, "终端 bash"},
      {6, "扩展 ms-python.python"},
      {7, "typescript（内置）"},
      {8, "Python y"},  // a folder starting with a dash and a digit falls through to the interpreter rule
      {9, std::string(60, 'x')},
      {10, "测试程序名字很长" + std::string(52, 'y')},
      {11, "node 模块" + std::string(38, 'z')},
      {42, ""},  // not in the sample
  };
  // 42 yields an empty role because there is no process for it, even though it has a command.
  for (const Case& c : cases) EXPECT_EQ(proc_role(idx, c.pid), c.role) << c.pid;
}

TEST(WalkTree, PreOrderAscendingSelfParentSkippedAndCapped) {
  // The children of 10 are listed out of order, and 40 is its own parent.
  std::vector<Proc> ps = {proc(10, 1, "root"), proc(30, 10, "b"), proc(20, 10, "a"), proc(21, 20, "a1"),
                          proc(40, 40, "self")};
  BreakdownIndex idx = build_index(ps, {});
  WalkList w;
  walk_tree(idx, 10, 0, w);
  // Pre-order, with children taken in ascending PID and the depth rising by one per level.
  EXPECT_EQ(w, (WalkList{{10, 0}, {20, 1}, {21, 2}, {30, 1}}));
  WalkList self;
  walk_tree(idx, 40, 0, self);
  EXPECT_EQ(self, (WalkList{{40, 0}}));

  // A loop of parent links, and a chain longer than the cap.
  std::vector<Proc> loop = {proc(5, 6, "a"), proc(6, 5, "b")};
  BreakdownIndex li = build_index(loop, {});
  WalkList lw;
  walk_tree(li, 5, 0, lw);
  // 5 and 6 are each other's parent, so the walk runs until the cap rather than forever.
  EXPECT_EQ(lw.size(), kWalkMax + 1);
  std::vector<Proc> chain;
  for (uint32_t i = 0; i < 3000; ++i) chain.push_back(proc(100 + i, 99 + i, "c"));
  BreakdownIndex ci = build_index(chain, {});
  WalkList cw;
  walk_tree(ci, 100, 0, cw);
  // 3000 linked processes stop at depth 2000, giving 2001 entries.
  EXPECT_EQ(cw.size(), 2001u);
  EXPECT_EQ(cw.back().second, 2000u);
}

TEST(PlainBreakdown, RootsGroupsAndTotals) {
  std::vector<Proc> ps = {
      proc(0, 0, "kernel", "", 1, "Demo"),  // pid 0 never counts
      proc(1, 0, "init"),
      proc(50, 1, "demo", "/opt/demo/demo", 300, "Demo"),
      proc(51, 50, "demo", "/opt/demo/demo", 200, "Demo"),
      proc(52, 51, "bash", "/usr/bin/bash", 50),  // another app's, still in the tree
      proc(60, 1, "demo-agent", "/opt/demo/agent", 500, "Demo"),
      proc(70, 1, "peer", "/opt/demo/peer", 500, "Demo"),
  };
  // A non-zero CPU value on 51, which the section totals can pick up.
  ps[3].cpu = 1.5f;
  BreakdownSources src;
  std::vector<uint32_t> asked;
  src.commands = [&asked](const std::vector<uint32_t>& pids) {
    asked = pids;
    return CommandTable{{52, "/usr/bin/bash -l"}};
  };
  auto b = build_breakdown(ps, "Demo", src);
  ASSERT_TRUE(b);
  // Only the app's processes and those below them are read, not init.
  EXPECT_EQ(asked, (std::vector<uint32_t>{50, 51, 52, 60, 70}));
  EXPECT_EQ(b->kind, "plain");
  // count covers the four Demo processes with non-zero PIDs, and mem is 300+200+500+500. bash is
  // outside both because its app is empty.
  EXPECT_EQ(b->count, 4u);
  EXPECT_EQ(b->mem, 1500u);
  ASSERT_EQ(b->sections.size(), 1u);
  const auto& g = b->sections[0].groups;
  ASSERT_EQ(g.size(), 3u);
  // 550 (50's tree) ... no: 50's tree holds 550, the two 500s keep their order.
  EXPECT_EQ(g[0].key, "50");
  // The group for 50 sums its whole tree, 300+200+50 = 550, so it sorts ahead of the two 500s.
  EXPECT_EQ(g[0].mem, 550u);
  EXPECT_EQ(g[0].sub, "PID 50");
  EXPECT_EQ(g[0].kind, "other");
  ASSERT_EQ(g[0].items.size(), 3u);
  EXPECT_EQ(g[0].items[2].role, "终端 bash");
  // Depth 2 from the path 50, then 51, then 52.
  EXPECT_EQ(g[0].items[2].depth, 2u);
  EXPECT_EQ(g[1].key, "60");
  EXPECT_EQ(g[2].key, "70");

  auto none = build_breakdown(ps, "Nothing", src);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "「Nothing」现在没有进程在跑");
  std::vector<Proc> onlyZero = {proc(0, 0, "k", "", 1, "Zero")};
  // A process with pid 0 alone still counts as no process.
  EXPECT_EQ(build_breakdown(onlyZero, "Zero", src).error(), "「Zero」现在没有进程在跑");
}

TEST(WriteBreakdown, KeyOrderAndNullForNonFinite) {
  Breakdown b;
  b.app = "A";
  b.kind = "chromium";
  b.cpu = std::numeric_limits<float>::quiet_NaN();
  // Group and section totals come from their items, so cpu 1 and mem 2 carry up. Group "e" has no
  // items and does not appear in the JSON.
  BreakdownSection s = make_section(
      "t", "",
      {make_group("k", "tabs", "T", "", {BreakdownItem{1, "", "r", 0, 1, 2}}), make_group("e", "x", "E", "", {})});
  s.debugPort = 9222;
  s.tabs = {TabInfo{"页", "https://a/", 5}};
  b.sections.push_back(s);
  // NaN is written as null. Floats print with a decimal point, and keys keep a fixed order.
  EXPECT_EQ(write_breakdown(b),
            R"({"app":"A","kind":"chromium","note":"","cpu":null,"mem":0,"count":0,"sections":[{"title":"t","sub":"",)"
            R"("cpu":1.0,"mem":2,"groups":[{"key":"k","kind":"tabs","title":"T","sub":"","cpu":1.0,"mem":2,"items":)"
            R"([{"pid":1,"name":"","role":"r","depth":0,"cpu":1.0,"mem":2}]}],"debugPort":9222,"tabs":[{"title":"页",)"
            R"("url":"https://a/","heap":5}],"tabNote":""}]})");
}

TEST(BrowserName, Substrings) {
  // Search and Radiator are expected to count, so matching is not by whole name.
  for (const char* n : {"Google Chrome", "Chromium", "Microsoft Edge", "Brave Browser", "Arc", "Search", "Dia",
                        "Vivaldi", "Opera", "Radiator"})
    EXPECT_TRUE(is_browser_name(n)) << n;
  for (const char* n : {"Firefox", "Slack", "Code"}) EXPECT_FALSE(is_browser_name(n)) << n;
}

}  // namespace
}  // namespace vm
