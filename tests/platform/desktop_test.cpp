/*
 * Tests how desktop entry files are parsed, how the entries are loaded from a list of data
 * folders, and how a process is matched to an app name. The match uses the executable's path, its
 * cgroup scope, or a Flatpak or Snap location. It also tests finding the systemd service unit from
 * a cgroup path, and a set of service pids read from a proc tree. That set is loaded at once, then
 * refreshed in the background after its interval.
 */
#include "platform/desktop_entries.h"

#include <gtest/gtest.h>

#include "platform/apps.h"
#include "platform/procfs.h"
#include "platform/services.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

// kRoot is a fixture folder used as the filesystem root. kDirs are the data folders searched
// beneath it, in order, with the user's folder first.
const std::string kRoot = std::string(VELMORA_FIXTURES) + "/proc/desktop";
const std::vector<std::string> kDirs = {"/home/u/.local/share", "/usr/local/share", "/usr/share",
                                        "/var/lib/flatpak/exports/share", "/var/lib/snapd/desktop"};

// Linear search that returns the first entry with the id, or nullptr. The pointer is only valid
// while v lives.
const DesktopEntry* by_id(const std::vector<DesktopEntry>& v, const std::string& id) {
  for (auto& e : v)
    if (e.id == id) return &e;
  return nullptr;
}

// Only the [Desktop Entry] group is read, so the later action group's Name=Other and Exec=other
// must not overwrite the main values. The Chinese name comes from Name[zh_CN].
TEST(DesktopEntries, ParsesTheMainGroupOnly) {
  auto e = parse_desktop_entry(
      "# c\n[Desktop Entry]\nName=Files\nName[zh_CN]=文件\nName[de]=Dateien\nExec=nautilus --new-window %U\n"
      "Icon=org.gnome.Nautilus\nType=Application\n[Desktop Action x]\nName=Other\nExec=other\n",
      "org.gnome.Nautilus.desktop", "/usr/share/applications/org.gnome.Nautilus.desktop");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Files");
  EXPECT_EQ(e->nameZh, "文件");
  EXPECT_EQ(e->exec, "nautilus --new-window %U");
  EXPECT_EQ(e->icon, "org.gnome.Nautilus");
  // A Link-type entry, a file without the main group, and an entry with no Name all give no entry.
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nName=L\nType=Link\n", "l", "l"));
  EXPECT_FALSE(parse_desktop_entry("[Other]\nName=X\n", "x", "x"));
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nExec=x\n", "x", "x"));  // no Name
}

// split_exec drops field codes such as %u and %F, and joins quoted text into one argument without
// the quotes. Inside quotes it keeps escaped quotes, and it turns %% into a single %.
TEST(DesktopEntries, ExecArguments) {
  struct Case {
    const char* exec;
    std::vector<std::string> args;
  } cases[] = {
      {"firefox %u", {"firefox"}},
      {"\"/opt/My App/run\" --x=\"a b\" %F", {"/opt/My App/run", "--x=a b"}},
      {"sh -c \"echo \\\"hi\\\"\"", {"sh", "-c", "echo \"hi\""}},
      {"prog 100%%", {"prog", "100%"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_exec(c.exec), c.args) << c.exec;
  DesktopEntry e;
  // exec_program skips env and its NAME=value assignments to reach the program. A TryExec value,
  // when set, is used in its place.
  e.exec = "env A=1 B=2 /usr/bin/prog --flag";
  EXPECT_EQ(exec_program(e), "/usr/bin/prog");
  e.tryExec = "prog-try";
  EXPECT_EQ(exec_program(e), "prog-try");
}

// The fixture's gone, link and notes.txt files yield no entries.
TEST(DesktopEntries, LoadsFoldersInOrder) {
  auto all = load_desktop_entries(kRoot, kDirs);
  const DesktopEntry* ff = by_id(all, "firefox-esr.desktop");
  ASSERT_NE(ff, nullptr);
  // The same id appears in more than one folder, and the copy in the earlier folder wins.
  EXPECT_EQ(ff->name, "My Firefox");  // the user's own copy hides the system one
  EXPECT_NE(by_id(all, "kde-org.kde.dolphin.desktop"), nullptr);
  EXPECT_EQ(by_id(all, "gone.desktop"), nullptr);
  EXPECT_EQ(by_id(all, "link.desktop"), nullptr);
  EXPECT_EQ(by_id(all, "notes.txt"), nullptr);
  const DesktopEntry* code = by_id(all, "code.desktop");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->name, "Visual Studio Code");
  // Loading only /usr/share brings out the system copy and its own Chinese name, which the full
  // load hides.
  auto sys = load_desktop_entries(kRoot, {"/usr/share"});
  EXPECT_EQ(by_id(sys, "firefox-esr.desktop")->nameZh, "火狐浏览器");
}

TEST(AppAttribution, LinuxSources) {
  // The index gets kRoot so that program names and symlinks are resolved inside the fixture tree,
  // not on this machine.
  DesktopIndex idx(load_desktop_entries(kRoot, kDirs), kRoot);
  struct Case {
    const char* exe;
    const char* cgroup;
    std::optional<std::string> app;
  } cases[] = {
      // The entry's program, by path.
      {"/usr/lib/firefox-esr/firefox-esr", "/user.slice/session-2.scope", "My Firefox"},
      // Through `env` and quotes.
      {"/usr/share/code/code", "", "Visual Studio Code"},
      // A bare program name resolved on PATH and through its symlink.
      {"/usr/bin/gnome-terminal.real", "", "Terminal"},
      // Same file name elsewhere (installed under /opt).
      {"/opt/dolphin/dolphin", "", "Dolphin"},
      // Terminal programs and entries hidden from menus take no part.
      {"/usr/bin/vim", "", std::nullopt},
      {"/usr/libexec/xdg-desktop-portal-gtk", "", std::nullopt},
      // An entry that runs an interpreter does not claim every process of it.
      {"/usr/bin/python3", "", std::nullopt},
      // The desktop's app scope names the entry.
      {"/usr/bin/python3",
       "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4242.scope", "Terminal"},
      {"/usr/bin/python3",
       "/user.slice/user-1000.slice/user@1000.service/app.slice/app-kde\\x2dorg.kde.dolphin@a1b2.service", "Dolphin"},
      // Flatpak: its exported entry, else the app id.
      {"/app/bin/gimp-2.10",
       "/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.gimp.GIMP-77.scope",
       "GNU Image Manipulation Program"},
      {"/app/bin/x", "/user.slice/user@1000.service/app.slice/app-flatpak-com.example.Tool-5.scope",
       "com.example.Tool"},
      // Snap: from the scope or the install path.
      {"/snap/spotify/60/usr/share/spotify/spotify", "/user.slice/snap.spotify.spotify-1f2e.scope", "Spotify"},
      {"/snap/hello/12/bin/hello", "", "hello"},
      {"/snap/core22/100/usr/bin/bash", "", std::nullopt},
      // Nothing says: an unknown scope without an entry, a plain tool.
      {"/usr/bin/top", "/user.slice/user@1000.service/app.slice/app-gnome-unknown-9.scope", std::nullopt},
      {"", "", std::nullopt},
  };
  // nullopt means nothing ties the process to an app.
  for (const auto& c : cases) EXPECT_EQ(linux_app_name(c.exe, c.cgroup, idx), c.app) << c.exe << " " << c.cgroup;
}

// The entry's program is a symlink to an interpreter, so it must not claim the interpreter, either
// at its own path or under the same file name elsewhere. A symlink to an ordinary program still
// lets the link's target match.
TEST(AppAttribution, ProgramLinkedToAnInterpreterClaimsNoneOfItsProcesses) {
  test::TempTree t;
  t.write("usr/bin/python3.11", "");
  t.link("usr/bin/tool", "python3.11");
  t.write("usr/bin/app.real", "");
  t.link("usr/bin/app", "app.real");
  DesktopEntry tool, app;
  tool.id = "tool.desktop";
  tool.name = "Tool";
  tool.exec = "tool %f";
  app.id = "app.desktop";
  app.name = "App";
  app.exec = "app";
  DesktopIndex idx({tool, app}, t.root());
  EXPECT_EQ(idx.find_by_exe("/usr/bin/python3.11"), nullptr);
  EXPECT_EQ(idx.find_by_exe("/opt/py/python3.11"), nullptr);
  ASSERT_NE(idx.find_by_exe("/usr/bin/app.real"), nullptr);
  EXPECT_EQ(idx.find_by_exe("/usr/bin/app.real")->name, "App");
}

TEST(Services, UnitOfACgroup) {
  struct Case {
    const char* path;
    std::optional<std::string> unit;
  } cases[] = {
      {"/system.slice/ssh.service", "ssh.service"},
      {"/system.slice/docker.service/sub", "docker.service"},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/pipewire.service", "pipewire.service"},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-12.scope", std::nullopt},
      {"/user.slice/user-1000.slice/session-3.scope", std::nullopt},
      {"/init.scope", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(service_unit(c.path), c.unit) << c.path;
}

TEST(Services, PidSetFromProc) {
  test::TempTree t;
  // Only the cgroup files naming a .service count. Pid 12 is found through its second, unified
  // line, and pid 13 has no cgroup file at all.
  t.write("proc/10/cgroup", "0::/system.slice/cron.service\n");
  t.write("proc/11/cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");
  t.write("proc/12/cgroup", "1:name=systemd:/x\n0::/system.slice/dbus.service\n");
  t.write("proc/13/stat", "no cgroup file");
  EXPECT_EQ(read_service_pids(t.root()), (std::set<uint32_t>{10, 12}));

  // The interval is 300 s. load_now reads at once, and maybe_refresh reloads only once the
  // interval has passed since t0.
  ServicePids sp(t.root(), std::chrono::seconds(300));
  auto t0 = std::chrono::steady_clock::now();
  sp.load_now(t0);
  EXPECT_EQ(sp.current()->size(), 2u);
  t.write("proc/14/cgroup", "0::/system.slice/new.service\n");
  sp.maybe_refresh(t0 + std::chrono::seconds(100));  // too early
  EXPECT_EQ(sp.current()->size(), 2u);
  sp.maybe_refresh(t0 + std::chrono::seconds(301));  // runs in the background
  // The reload runs in the background, so the test polls for up to about one second (500 tries of
  // 2 ms).
  for (int i = 0; i < 500 && sp.current()->size() != 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(sp.current()->size(), 3u);
}

}  // namespace
}  // namespace vm
