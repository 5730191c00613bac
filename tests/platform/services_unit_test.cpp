#include <gtest/gtest.h>

#include "platform/proc_one.h"
#include "platform/services.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

// Each case pairs a cgroup path with the expected unit, user flag and uid. A nullopt unit means
// none is expected: scopes, the root and the empty path give none.
TEST(ServiceOfCgroup, SystemUserScopeAndNone) {
  struct Case {
    const char* cgroup;
    std::optional<std::string> unit;
    bool user;
    uint32_t uid;
  };
  const Case cases[] = {
      {"/system.slice/ssh.service", "ssh.service", false, 0},
      {"/system.slice/system-getty.slice/getty@tty1.service", "getty@tty1.service", false, 0},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/syncthing.service", "syncthing.service", true, 1000},
      {"/user.slice/user-1000.slice/user@1000.service/session.slice/pipewire.service", "pipewire.service", true, 1000},
      // The user's own service manager is a system service.
      {"/user.slice/user-1000.slice/user@1000.service", "user@1000.service", false, 0},
      {"/user.slice/user-1000.slice/user@1000.service/init.scope", std::nullopt, false, 0},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-firefox-12.scope", std::nullopt, false, 0},
      {"/user.slice/user-1000.slice/session-2.scope", std::nullopt, false, 0},
      {"/init.scope", std::nullopt, false, 0},
      {"/", std::nullopt, false, 0},
      {"", std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    auto ref = service_of_cgroup(c.cgroup);
    // Asserting presence first ends the test on a mismatch, so *c.unit below is only read when a
    // unit is expected.
    ASSERT_EQ(ref.has_value(), c.unit.has_value()) << c.cgroup;
    if (!ref) continue;
    EXPECT_EQ(ref->unit, *c.unit) << c.cgroup;
    EXPECT_EQ(ref->user, c.user) << c.cgroup;
    EXPECT_EQ(ref->uid, c.uid) << c.cgroup;
  }
}

TEST(UnitFilePath, SearchOrderTemplatesAndScopes) {
  test::TempTree t;
  std::string home = t.path("home/u");
  // The same unit is written under both etc and lib, so the check at 52 shows the etc copy is
  // preferred.
  t.write("etc/systemd/system/ssh.service", "[Service]\n");
  t.write("lib/systemd/system/ssh.service", "[Service]\n");
  t.write("lib/systemd/system/getty@.service", "[Service]\n");
  t.write("usr/lib/systemd/user/pipewire.service", "[Service]\n");
  t.write("home/u/.config/systemd/user/sync.service", "[Service]\n");
  t.write("run/user/1000/systemd/transient/run-u5.service", "[Service]\n");

  EXPECT_EQ(unit_file_path({"ssh.service", false, 0}, t.root(), home), t.path("etc/systemd/system/ssh.service"));
  EXPECT_EQ(unit_file_path({"getty@tty1.service", false, 0}, t.root(), home),
            t.path("lib/systemd/system/getty@.service"));
  EXPECT_EQ(unit_file_path({"pipewire.service", true, 1000}, t.root(), home),
            t.path("usr/lib/systemd/user/pipewire.service"));
  EXPECT_EQ(unit_file_path({"sync.service", true, 1000}, t.root(), home), home + "/.config/systemd/user/sync.service");
  // The uid 1000 selects the run/user/1000 transient folder.
  EXPECT_EQ(unit_file_path({"run-u5.service", true, 1000}, t.root(), home),
            t.path("run/user/1000/systemd/transient/run-u5.service"));
  // A user unit is not looked for among the system's, nor the other way.
  EXPECT_EQ(unit_file_path({"pipewire.service", false, 0}, t.root(), home), std::nullopt);
  EXPECT_EQ(unit_file_path({"ssh.service", true, 1000}, t.root(), home), std::nullopt);
  EXPECT_EQ(unit_file_path({"gone.service", false, 0}, t.root(), home), std::nullopt);
  // A name carrying path components gives none rather than a file outside the search folders.
  EXPECT_EQ(unit_file_path({"../../etc/passwd", false, 0}, t.root(), home), std::nullopt);
}

TEST(ReadProcFresh, ReadsOneProcessAndTreatsAGoneOneAsNone) {
  test::TempTree t;
  test::FakeProc p;
  p.pid = 321;
  // The cgroup file holds a "0::" line; the check at 78 expects that prefix and the newline
  // stripped.
  p.cgroup = "0::/system.slice/cron.service\n";
  p.write_to(t);
  auto f = read_proc_fresh(t.root(), 321);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->args, (std::vector<std::string>{"/usr/bin/worker", "--flag"}));
  EXPECT_EQ(f->exe, "/usr/bin/worker");
  EXPECT_EQ(f->cwd, "/home/u");
  EXPECT_EQ(f->cgroup, "/system.slice/cron.service");
  // The command text is the arguments joined by single spaces.
  EXPECT_EQ(read_command_text(t.root(), 321), "/usr/bin/worker --flag");

  // Unreadable links (another user's process) leave the texts empty.
  t.remove("proc/321/exe");
  t.remove("proc/321/cwd");
  f = read_proc_fresh(t.root(), 321);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->exe, "");
  EXPECT_EQ(f->cwd, "");

  // A pid with no folder, and pid 0, give none; the command text for a missing pid is empty.
  EXPECT_FALSE(read_proc_fresh(t.root(), 999));
  EXPECT_FALSE(read_proc_fresh(t.root(), 0));
  EXPECT_EQ(read_command_text(t.root(), 999), "");
}

}  // namespace
}  // namespace vm
