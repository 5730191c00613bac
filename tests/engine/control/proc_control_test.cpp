#include "engine/control/proc_control.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_backend.h"

namespace vm {
namespace {

using test::Call;
using test::FakeBackend;

constexpr uint32_t kOwnPid = 4000;
constexpr uint32_t kUid = 501;

Proc proc(uint32_t pid, uint32_t ppid, std::string name, uint32_t uid = kUid, std::string app = "") {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.uid = uid;
  p.app = std::move(app);
  p.start = 1000 + pid;
  return p;
}

TEST(ProtectionReason, FirstMatchingRowWins) {
  struct Case {
    Proc p;
    std::optional<std::string> want;
  };
  Proc exeOnly = proc(60, 1, "gnome-shell-x");
  exeOnly.exe = "/usr/bin/Xwayland";
  const Case cases[] = {
      {proc(0, 0, "swapper", 0), "系统核心进程"},
      {proc(1, 0, "systemd", 0), "系统核心进程"},
      {proc(kOwnPid, 1, "velmora"), "Velmora自己"},
      {proc(50, 1, "WindowServer", 88), "系统界面进程，停了电脑会卡住"},
      {proc(51, 1, "gnome-shell"), "系统界面进程，停了电脑会卡住"},
      {proc(52, 1, "dbus-daemon"), "系统界面进程，停了电脑会卡住"},
      {proc(53, 1, "kwin_x11"), "系统界面进程，停了电脑会卡住"},
      {proc(54, 1, "xdg-desktop-portal-gtk"), "系统界面进程，停了电脑会卡住"},
      {proc(55, 1, "systemd"), "系统界面进程，停了电脑会卡住"},          // systemd --user
      {proc(56, 1, "gnome-session-b"), "系统界面进程，停了电脑会卡住"},  // name cut to 15 bytes
      {proc(57, 1, "pipewire"), "系统界面进程，停了电脑会卡住"},
      {proc(58, 1, "xdg-desktop-por"), "系统界面进程，停了电脑会卡住"},  // a portal, cut to 15 bytes
      {proc(59, 1, "gdm-session-wor"), "系统界面进程，停了电脑会卡住"},
      {exeOnly, "系统界面进程，停了电脑会卡住"},
      {proc(70, 1, "cron", 0), "系统进程"},
      {proc(71, 1, "helper", kUid, "系统"), "系统进程"},
      {proc(72, 1, "bash", 1002), "别的用户的进程"},
      {proc(73, 1, "bash"), std::nullopt},
      {proc(74, 1, "systemd-journal-upload-ish"), std::nullopt},
      {proc(75, 1, "Xorgish"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protection_reason(c.p, kOwnPid, kUid), c.want) << c.p.name << " pid " << c.p.pid;
  }
}

TEST(ListDescendants, PreOrderChildrenInListOrder) {
  std::vector<Proc> ps = {proc(10, 1, "root"), proc(11, 10, "a"),           proc(12, 10, "b"),
                          proc(13, 11, "a1"),  proc(14, 14, "self-parent"), proc(15, 12, "b1")};
  auto d = list_descendants(ps, 10);
  std::vector<std::pair<uint32_t, uint64_t>> got;
  for (auto e : d) got.emplace_back(e.pid, e.depth);
  std::vector<std::pair<uint32_t, uint64_t>> want = {{11, 1}, {13, 2}, {12, 1}, {15, 2}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(list_descendants(ps, 14).empty());  // its own parent: not its child
  EXPECT_TRUE(list_descendants({}, 10).empty());
}

TEST(ListDescendants, FortyDeepChainStopsAtDepth31) {
  std::vector<Proc> ps;
  for (uint32_t i = 0; i <= 40; ++i) ps.push_back(proc(100 + i, i == 0 ? 1 : 99 + i, "n"));
  auto d = list_descendants(ps, 100);
  ASSERT_EQ(d.size(), 31u);
  EXPECT_EQ(d.front().pid, 101u);
  EXPECT_EQ(d.front().depth, 1u);
  EXPECT_EQ(d.back().pid, 131u);
  EXPECT_EQ(d.back().depth, 31u);
}

TEST(CollectTreeProcs, DescendantsThenTheRoot) {
  std::vector<Proc> ps = {proc(10, 1, "root"), proc(11, 10, "a"), proc(12, 11, "b")};
  auto idx = index_procs(ps);
  auto got = collect_tree_procs(ps, idx, 10);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->pid, 11u);
  EXPECT_EQ(got[1]->pid, 12u);
  EXPECT_EQ(got[2]->pid, 10u);
}

struct Fixture : ::testing::Test {
  FakeBackend b;
  SlowedSet slowed;
  std::vector<Proc> ps = {
      proc(1, 0, "systemd", 0),         proc(20, 1, "bash"),        proc(21, 20, "make"),
      proc(22, 20, "sudo-thing", 1002), proc(23, 22, "child"),      proc(30, 1, "gnome-shell"),
      proc(31, 1, "dbus-daemon"),       proc(40, 1, "other", 1002),
  };
  std::vector<ProcResult> act(std::vector<uint32_t> pids, bool tree, ProcAction action) {
    return apply_proc_action(ps, slowed, pids, tree, action, kOwnPid, b);
  }
};

TEST_F(Fixture, PidOneIsRefusedEvenForContinue) {
  for (ProcAction action :
       {ProcAction::Stop, ProcAction::Continue, ProcAction::Background, ProcAction::Normal, ProcAction::Terminate}) {
    auto r = act({1}, false, action);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(r[0].error, "系统核心进程，不能动");
    EXPECT_EQ(r[0].name, "systemd");
  }
  EXPECT_TRUE(b.calls.empty());
}

TEST_F(Fixture, CompositorAndSessionBusCannotBePausedThrottledOrEnded) {
  for (ProcAction action : {ProcAction::Stop, ProcAction::Background, ProcAction::Terminate}) {
    auto r = act({30, 31}, true, action);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].error, "系统界面进程，停了电脑会卡住，不能动");
    EXPECT_EQ(r[1].error, "系统界面进程，停了电脑会卡住，不能动");
  }
  EXPECT_TRUE(b.calls.empty());
}

TEST_F(Fixture, ContinueAndNormalAreAttemptedForAnotherUser) {
  b.fails[40] = CtlError{EPERM, {}};
  auto r = act({40}, false, ProcAction::Continue);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].error, "没有权限");
  r = act({40}, false, ProcAction::Normal);
  EXPECT_EQ(r[0].error, "没有权限");
  EXPECT_EQ(b.calls, (std::vector<Call>{{"cont", 40}, {"normal", 40}}));
  r = act({40}, false, ProcAction::Stop);
  EXPECT_EQ(r[0].error, "别的用户的进程，不能动");
  EXPECT_EQ(b.calls.size(), 2u);
}

TEST_F(Fixture, MissingPidAnswersGoneWithoutACall) {
  auto r = act({999}, true, ProcAction::Stop);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "");
  EXPECT_EQ(r[0].error, "进程已经不在了");
  EXPECT_TRUE(b.calls.empty());
}

// A refused process inside a tree shields its whole subtree: 22 belongs to
// another user, so its child 23 (ours) stays as it was; below the session
// bus (A -> bus -> C -> D) nothing is touched at any depth.
TEST_F(Fixture, TreeSkipsProtectedDescendantsWithEverythingBelowThem) {
  ps.push_back(proc(24, 20, "dbus-daemon"));
  ps.push_back(proc(25, 24, "bus-child"));
  ps.push_back(proc(26, 25, "bus-grandchild"));
  ps.push_back(proc(27, 20, "sibling"));
  for (auto [action, call] : {std::pair{ProcAction::Stop, "stop"}, std::pair{ProcAction::Background, "bg"}}) {
    b.calls.clear();
    auto r = act({20}, true, action);
    EXPECT_EQ(b.calls, (std::vector<Call>{{call, 20}, {call, 21}, {call, 27}})) << call;
    ASSERT_EQ(r.size(), 3u);
    for (auto& x : r) EXPECT_TRUE(x.ok);
  }
  // The undo walks the same tree: what a pause or a throttle left alone
  // below 20 is not continued or set back to normal either.
  for (auto [action, call] : {std::pair{ProcAction::Continue, "cont"}, std::pair{ProcAction::Normal, "normal"}}) {
    b.calls.clear();
    auto r = act({20}, true, action);
    EXPECT_EQ(b.calls, (std::vector<Call>{{call, 20}, {call, 21}, {call, 27}})) << call;
    EXPECT_EQ(r.size(), 3u);
  }
}

TEST_F(Fixture, DuplicatePidsYieldOneResult) {
  ps.push_back(proc(27, 20, "sibling"));
  auto r = act({21, 21, 20, 21}, true, ProcAction::Continue);
  // 21 first alone, then 20 with its tree (21 already handled; another
  // user's 22 shields itself and 23).
  std::vector<uint32_t> pids;
  for (auto& x : r) pids.push_back(x.pid);
  EXPECT_EQ(pids, (std::vector<uint32_t>{21, 20, 27}));
}

TEST_F(Fixture, ThrottleThenNormalLeavesSlowedAsItWas) {
  act({20}, false, ProcAction::Stop);
  EXPECT_TRUE(slowed.empty());
  act({20}, true, ProcAction::Background);
  // 23 lies below another user's 22 and is shielded by it.
  EXPECT_EQ(slowed, (SlowedSet{{20, 1020}, {21, 1021}}));
  act({20}, true, ProcAction::Normal);
  EXPECT_TRUE(slowed.empty());
}

TEST_F(Fixture, FailedThrottleAddsNothing) {
  b.fails[21] = CtlError{EAGAIN, "优先级没有改过来"};
  auto r = act({21}, false, ProcAction::Background);
  EXPECT_EQ(r[0].error, "优先级没有改过来");
  EXPECT_TRUE(slowed.empty());
}

TEST_F(Fixture, TerminateNeverTakesTheTree) {
  auto r = act({20}, true, ProcAction::Terminate);
  EXPECT_EQ(b.calls, (std::vector<Call>{{"term", 20}}));
  ASSERT_EQ(r.size(), 1u);
}

TEST_F(Fixture, ErrorNumbersMapToTexts) {
  struct Case {
    CtlError e;
    std::string want;
  };
  const Case cases[] = {
      {{EPERM, {}}, "没有权限"},
      {{ESRCH, {}}, "进程已经不在了"},
      {{EINVAL, {}}, "Invalid argument (os error 22)"},
      {{EAGAIN, "优先级没有改过来"}, "优先级没有改过来"},
  };
  for (const Case& c : cases) {
    b.fails[21] = c.e;
    b.fails[23] = c.e;
    auto r = act({21}, false, ProcAction::Stop);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ok);
    EXPECT_FALSE(r[0].needAdmin);
    EXPECT_EQ(r[0].name, "make");
    EXPECT_EQ(r[0].error, c.want);
  }
  // A failing descendant gives no result.
  auto r = act({22}, true, ProcAction::Continue);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].pid, 22u);
}

// The display server's or the session manager's children are the desktop:
// refusing the root must not stop or slow everything below it.
TEST_F(Fixture, ARefusedRootTakesNothingOfItsTreeAlong) {
  ps.push_back(proc(32, 30, "gnome-shell-calendar-server"));
  ps.push_back(proc(33, 31, "at-spi-bus-launcher"));
  ps.push_back(proc(41, 40, "mine-below-another-user"));
  for (ProcAction action : {ProcAction::Stop, ProcAction::Background}) {
    b.calls.clear();
    auto r = act({30, 31, 40}, true, action);
    ASSERT_EQ(r.size(), 3u);
    for (auto& x : r) EXPECT_FALSE(x.ok) << x.pid;
    EXPECT_TRUE(b.calls.empty()) << "action " << int(action) << " reached " << b.calls[0].pid;
  }
  EXPECT_TRUE(slowed.empty());
  // A child asked for by itself is judged by itself.
  auto r = act({32}, false, ProcAction::Stop);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].ok);
}

// Stopping the program's own web process freezes its page and the call
// never returns: its descendants are refused like the program itself, and a
// tree that holds them (its own, or an ancestor's) leaves them out.
TEST_F(Fixture, TheProgramsOwnDescendantsAreRefused) {
  ps.push_back(proc(3990, 20, "launcher"));
  ps.push_back(proc(kOwnPid, 3990, "velmora"));
  ps.push_back(proc(4001, kOwnPid, "WebKitWebProcess"));
  ps.push_back(proc(4002, kOwnPid, "WebKitNetworkProcess"));
  ps.push_back(proc(4003, 4002, "helper"));
  for (ProcAction action : {ProcAction::Stop, ProcAction::Background, ProcAction::Terminate}) {
    b.calls.clear();
    auto r = act({4001, 4003, kOwnPid}, true, action);
    ASSERT_EQ(r.size(), 3u);
    for (auto& x : r) EXPECT_EQ(x.error, "Velmora自己，不能动") << x.pid;
    EXPECT_TRUE(b.calls.empty());
  }
  b.calls.clear();
  auto r = act({3990}, true, ProcAction::Stop);
  EXPECT_EQ(b.calls, (std::vector<Call>{{"stop", 3990}}));
  ASSERT_EQ(r.size(), 1u);
}

// The program's parent (a terminal's shell, its launcher) stopped or slowed
// holds the program with it: refused like ending it, and a tree above it
// leaves the parent out with everything below, the program included.
TEST_F(Fixture, TheProgramsParentIsRefusedAndItsTreeLeftAlone) {
  ps.push_back(proc(3990, 20, "launcher"));
  ps.push_back(proc(kOwnPid, 3990, "velmora"));
  ps.push_back(proc(3991, 3990, "launcher-helper"));
  b.ancestors = {20, 3990};
  for (ProcAction action : {ProcAction::Stop, ProcAction::Background, ProcAction::Terminate}) {
    b.calls.clear();
    auto r = act({3990}, true, action);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(r[0].error, "Velmora是从它启动的，不能动") << int(action);
    EXPECT_TRUE(b.calls.empty()) << "action " << int(action) << " reached " << b.calls[0].pid;
  }
  // From the top: 21 and 27 only; 3990 and all below it stay as they are,
  // and so do they when the pause is undone.
  ps.push_back(proc(27, 20, "sibling"));
  b.ancestors = {3990};
  for (auto [action, call] : {std::pair{ProcAction::Stop, "stop"}, std::pair{ProcAction::Continue, "cont"},
                              std::pair{ProcAction::Background, "bg"}, std::pair{ProcAction::Normal, "normal"}}) {
    b.calls.clear();
    act({20}, true, action);
    EXPECT_EQ(b.calls, (std::vector<Call>{{call, 20}, {call, 21}, {call, 27}})) << call;
  }
}

TEST_F(Fixture, AChildTheSampleHasNotSeenIsRefusedByTheBackend) {
  ps.push_back(proc(4100, 1, "spawned-later"));
  b.own = {4100};
  auto r = act({4100}, false, ProcAction::Stop);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].error, "Velmora自己，不能动");
  EXPECT_TRUE(b.calls.empty());
}

TEST(NextKillablePid, SkipsLowOwnAndRepeatedPidsInRequestOrder) {
  std::vector<Proc> ps = {proc(5, 1, "five")};
  std::vector<uint32_t> pids = {0, 1, kOwnPid, 5, 7, 5, 7, 9};
  auto it = killable_pids(pids, &ps, kOwnPid);
  std::vector<std::pair<uint32_t, std::string>> got;
  while (auto k = next_killable_pid(it)) got.emplace_back(k->pid, k->name);
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{{5, "five"}, {7, ""}, {9, ""}}));
  auto none = killable_pids(pids, nullptr, kOwnPid);
  EXPECT_EQ(next_killable_pid(none)->name, "");
}

}  // namespace
}  // namespace vm
