/*
 * Tests the editor-specific part of the process breakdown: finding the editor's command-line tool
 * near a running executable, parsing the tab-separated table that tool prints for --status,
 * turning process descriptions into roles, and building a section that groups processes by window.
 * Directory listings, tool output and the tool reader come from lambdas or small shell scripts, so
 * no real editor is involved. The last test drives build_breakdown through BreakdownSources to
 * check that the editor kind is chosen only when the tool returns a non-empty table.
 */
#include "inspect/breakdown/editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "inspect/breakdown/breakdown.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

// Sets only the fields these tests read; app defaults to "Code", so every process belongs to the
// editor unless a test passes another app.
Proc proc(uint32_t pid, uint32_t ppid, std::string name, std::string exe = "", uint64_t mem = 100,
          std::string app = "Code") {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.exe = std::move(exe);
  p.mem = mem;
  p.app = std::move(app);
  return p;
}

TEST(FindEditorCli, OnlyKnownNamesBesideTheExecutable) {
  // Fake directory listing: each key is a folder and its value the names a listing returns, while
  // any other folder lists as empty.
  std::map<std::string, std::vector<std::string>> dirs = {
      {"/usr/share/code/bin", {"code-tunnel", "code", "code.cmd"}},
      {"/opt/cur/bin", {"launcher", "cursor", "code"}},
      {"/opt/other/bin", {"launcher"}},
      {"/opt/dots/bin", {"code.sh", "x.y"}},
      {"/opt/res/resources/app/bin", {"codium"}},
      {"/Applications/Code.app/Contents/Resources/app/bin", {"code"}},
  };
  ListDir list = [&](const std::string& d) {
    auto it = dirs.find(d);
    return it == dirs.end() ? std::vector<std::string>{} : it->second;
  };
  struct Case {
    std::string exe;
    std::optional<std::string> tool;
  };
  // The tool is looked for in a bin folder near the executable, and only exact known names count.
  // "code.cmd", "code.sh" and "launcher" are skipped, and "code" is picked over "cursor" in the
  // same folder.
  const Case cases[] = {
      {"/usr/share/code/code", "/usr/share/code/bin/code"},
      {"/opt/cur/cursor", "/opt/cur/bin/code"},  // sorts first
      {"/opt/other/app", std::nullopt},          // an unknown program is never run
      {"/opt/dots/app", std::nullopt},
      {"/opt/res/codium", "/opt/res/resources/app/bin/codium"},
      // A bundle nested inside the editor's uses the outer one.
      {"/Applications/Code.app/Contents/Frameworks/Code Helper.app/Contents/MacOS/Code Helper",
       "/Applications/Code.app/Contents/Resources/app/bin/code"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    Proc p = proc(1, 0, "x", c.exe);
    EXPECT_EQ(find_editor_cli({&p}, list), c.tool) << c.exe;
  }
  // The first process with a tool wins.
  Proc a = proc(1, 0, "a", "/opt/other/app"), b = proc(2, 0, "b", "/usr/share/code/code");
  // a has no tool beside it, so the search moves on to b and returns b's tool even though a comes
  // first.
  EXPECT_EQ(find_editor_cli({&a, &b}, list), "/usr/share/code/bin/code");
}

TEST(EditorStatus, TableParsing) {
  // Expected reading: lines before the first header are ignored, and blank lines and repeated
  // headers are skipped. The PID may carry spaces and a plus sign, and a row with a non-numeric
  // PID is dropped. The description loses its leading spaces and any fields after it. A later row
  // for the same PID replaces the earlier one, so 1000 ends as "code again". "Workspace Stats:"
  // ends the table, so 1003 is never read.
  const char* text =
      "Version:          Code 1.85\n"
      "1\t2\t3\tbefore header ignored\n"
      "CPU %\tMem MB\t   PID\tProcess\n"
      "    0\t   123\t  1000\tcode\n"
      "\n"
      "    0\t    98\t +1001\t   gpu-process\n"
      "CPU %\tMem MB\t   PID\tProcess\n"
      "    0\t    98\t  abc\tnot a pid\n"
      "    1\t   200\t  1002\twindow [1] (notes.txt — myproject)\textra\n"
      "    1\t   200\t  1000\tcode again\n"
      "Workspace Stats:\n"
      "    0\t    98\t  1003\tafter the end\n";
  EditorStatus s = parse_editor_status(text);
  EXPECT_EQ(s,
            (EditorStatus{{1000, "code again"}, {1001, "gpu-process"}, {1002, "window [1] (notes.txt — myproject)"}}));
  // Without a header line no row is read, even one with four tab-separated fields.
  EXPECT_TRUE(parse_editor_status("no header\n1\t2\t3\t4\n").empty());
}

TEST(EditorRole, Table) {
  struct Case {
    const char* desc;
    const char* role;
  };
  // Known descriptions map to fixed role names. A path becomes the base name of its first word, so
  // "/usr/local/bin/tool --flag" gives "tool". Anything else is kept as it is.
  const Case cases[] = {
      {"code", "主进程"},
      {"extension-host [2]", "扩展进程"},
      {"pty-host", "终端服务"},
      {"fileWatcher [1]", "文件监视"},
      {"utility-network-service", "网络"},
      {"/usr/local/bin/tool --flag", "tool"},
      {"electron-nodejs (x)", "electron-nodejs (x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(editor_role(c.desc), c.role) << c.desc;
}

TEST(EditorSection, WindowsMembersTerminalsSharedAndRest) {
  std::vector<Proc> ps = {
      proc(1, 0, "init", "", 1, ""),
      proc(100, 1, "code", "/usr/share/code/code", 500),
      proc(110, 100, "code", "/usr/share/code/code", 300),  // window 1
      proc(120, 100, "code", "/usr/share/code/code", 200),  // window 2
      proc(130, 100, "code", "/usr/share/code/code", 100),  // extension host of window 2
      proc(131, 130, "node", "/usr/bin/node", 50, ""),      // its child
      proc(140, 100, "code", "/usr/share/code/code", 40),   // pty host
      proc(141, 140, "bash", "/usr/bin/bash", 10, ""),
      proc(150, 100, "code", "/usr/share/code/code", 30),  // webview
      proc(160, 100, "code", "/usr/share/code/code", 20),  // shared extension host
      proc(170, 1, "code", "/usr/share/code/code", 5),     // not described, outside the tree
  };
  // Every editor process except 131, 141 and 170 is described. 190 is described but not running.
  EditorStatus st = {
      {100, "code"},           {110, "window [1] (notes.txt — a — myproject)"},
      {120, "window [2]"},     {130, "extension-host [2]"},
      {140, "pty-host"},       {150, "window"},
      {160, "extension-host"}, {190, "window [3] (gone)"},
  };
  // No command lines are given, so roles come only from the status descriptions and process names.
  BreakdownIndex idx = build_index(ps, {});
  std::vector<const Proc*> apps;
  for (const Proc& p : ps)
    if (p.app == "Code") apps.push_back(&p);
  BreakdownSection s = build_editor_section(idx, apps, "Code", st);
  EXPECT_EQ(s.title, "Code");
  // The count comes from the window rows in the status, so the missing 190 adds one.
  EXPECT_EQ(s.sub, "3 个窗口");  // the gone window still counts
  std::vector<std::string> keys;
  for (const auto& g : s.groups) keys.push_back(g.key);
  // One group per running described window keyed by its number, then webviews, terminals, shared
  // processes and the rest.
  EXPECT_EQ(keys, (std::vector<std::string>{"w1", "w2", "views", "term", "shared", "other"}));
  // Within the parentheses, the part after the last " — " is the title and everything before it
  // the subtitle.
  EXPECT_EQ(s.groups[0].title, "myproject");
  EXPECT_EQ(s.groups[0].sub, "notes.txt — a");
  // A window without parentheses gets a numbered title.
  EXPECT_EQ(s.groups[1].title, "窗口 2");
  ASSERT_EQ(s.groups[1].items.size(), 3u);
  EXPECT_EQ(s.groups[1].items[0].role, "窗口界面");
  EXPECT_EQ(s.groups[1].items[1].role, "扩展进程");
  // 131 has no status row but sits under 130, so it joins window 2 one level deeper.
  EXPECT_EQ(s.groups[1].items[2].pid, 131u);
  EXPECT_EQ(s.groups[1].items[2].depth, 1u);
  EXPECT_EQ(s.groups[2].items[0].role, "网页面板");
  ASSERT_EQ(s.groups[3].items.size(), 2u);
  EXPECT_EQ(s.groups[3].items[0].role, "终端服务");
  // bash is undescribed and hangs under the pty host, so it is listed in the terminal group with a
  // shell role.
  EXPECT_EQ(s.groups[3].items[1].role, "终端 bash");
  // code (100) walks what is unplaced of its tree: itself and 160.
  ASSERT_EQ(s.groups[4].items.size(), 2u);
  EXPECT_EQ(s.groups[4].items[0].role, "主进程");
  EXPECT_EQ(s.groups[4].items[1].pid, 160u);
  EXPECT_EQ(s.groups[4].items[1].role, "扩展进程");
  ASSERT_EQ(s.groups[5].items.size(), 1u);
  // 170 is an editor process outside 100's tree with no description, so it lands in the last
  // group.
  EXPECT_EQ(s.groups[5].items[0].pid, 170u);
}

// Fake tools: scripts written to a temp folder.
std::string write_tool(const test::TempTree& t, const std::string& name, const std::string& body) {
  // The shebang makes the kernel run the body with /bin/sh, and the mode bits make the file
  // executable.
  t.write(name, "#!/bin/sh\n" + body);
  ::chmod(t.path(name).c_str(), 0755);
  return t.path(name);
}

TEST(ReadEditorStatus, RunsTheToolWithinItsLimit) {
  test::TempTree t;
  // The script fails unless its first argument is --status, so this also checks the argument the
  // tool is run with.
  std::string ok = write_tool(
      t, "ok", "[ \"$1\" = --status ] || exit 1\nprintf 'CPU %%\\tMem\\tPID\\tProcess\\n0\\t1\\t42\\tcode\\n'\n");
  EXPECT_EQ(read_editor_status(ok), (EditorStatus{{42, "code"}}));
  EXPECT_TRUE(read_editor_status(t.path("missing")).empty());
  // One byte that is not UTF-8 anywhere in the output: no table at all.
  std::string broken =
      write_tool(t, "broken", "printf 'CPU %%\tMem\tPID\tProcess\n0\t1\t42\tcode\n0\t1\t43\twin \377\n'\n");
  EXPECT_TRUE(read_editor_status(broken).empty());

  // A tool whose child keeps stdout open: the call still ends, with what was printed.
  std::string holder =
      write_tool(t, "holder", "printf 'CPU %%\\tM\\tP\\tD\\n0\\t1\\t7\\tcode\\n'\nsleep 30 &\nexit 0\n");
  auto start = std::chrono::steady_clock::now();
  EditorStatus held = read_editor_status(holder);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(12));
  EXPECT_EQ(held, (EditorStatus{{7, "code"}}));
}

TEST(ReadEditorStatus, ToolPastTheDeadlineGivesNothing) {
  test::TempTree t;
  // The script prints a valid table but then outlives the limit, and the test expects that output
  // to be thrown away.
  std::string slow = write_tool(t, "slow", "printf 'CPU %%\\tM\\tP\\tD\\n0\\t1\\t7\\tcode\\n'\nsleep 30\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(read_editor_status(slow).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
}

TEST(EditorKind, ChosenWhenTheToolDescribesProcessesElseFallsThrough) {
  std::vector<Proc> ps = {proc(100, 1, "code", "/usr/share/code/code", 500),
                          proc(110, 100, "code", "/usr/share/code/code", 300)};
  BreakdownSources src;
  // Only /usr/share/code/bin lists a "code" entry, which is the folder beside the processes'
  // executable.
  src.listDir = [](const std::string& d) {
    return d == "/usr/share/code/bin" ? std::vector<std::string>{"code"} : std::vector<std::string>{};
  };
  std::string asked;
  EditorStatus answer = {{100, "code"}, {110, "window [1] (x)"}};
  src.readEditor = [&](const std::string& tool) {
    asked = tool;
    return answer;
  };
  auto b = build_breakdown(ps, "Code", src);
  ASSERT_TRUE(b);
  EXPECT_EQ(asked, "/usr/share/code/bin/code");
  EXPECT_EQ(b->kind, "vscode");
  EXPECT_EQ(b->note, "按 VS Code 自己报的窗口对上进程；终端是所有窗口共用一个，分不出是哪个窗口开的。");
  // With an empty answer the tool is still found, but the breakdown falls back to the plain kind.
  answer.clear();
  b = build_breakdown(ps, "Code", src);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, "plain");
}

}  // namespace
}  // namespace vm
