// The command bodies: the latest sample under the state lock, then a wake.
#include <gtest/gtest.h>

#include "core/state/app_state.h"
#include "engine/control/proc_control.h"
#include "fake_backend.h"
#include "support/fake_shell.h"

namespace vm {
namespace {

// With no snapshot stored in state.latest there is nothing to act on: run_proc_action returns an
// empty list and sends no wake, so try_recv reports Timeout.
TEST(RunProcAction, NeedsASampleAndWakesTheSamplerAfterwards) {
  test::FakeShell shell;
  WakeChannel ch = make_wake_channel();
  AppState state(ch.sender);
  App app{shell, state, ".", "./settings.json"};
  test::FakeBackend b;
  b.pid = 4000;
  b.uid = 501;

  EXPECT_TRUE(run_proc_action(app, {10}, false, ProcAction::Background, b).empty());
  EXPECT_EQ(ch.receiver.try_recv(), WakeResult::Timeout);  // no sample: no wake

  auto snap = std::make_shared<Snapshot>();
  Proc p;
  p.pid = 10;
  p.name = "job";
  p.uid = 501;
  p.start = 77;
  Proc self = p;
  self.pid = 4000;
  self.name = "velmora";
  snap->procs = {p, self};
  // run_proc_action reads this snapshot; self carries pid 4000, the backend's own pid, so it is
  // refused while pid 10 is throttled.
  state.lock()->latest = snap;

  auto r = run_proc_action(app, {10, 4000}, false, ProcAction::Background, b);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].ok);
  EXPECT_EQ(r[1].error, "Velmora自己，不能动");
  // slowed is keyed by pid and start time, so pid 10 enters as {10, 77}; one call gives one wake,
  // and the second try_recv times out.
  EXPECT_EQ(state.lock()->slowed, (SlowedSet{{10, 77}}));
  EXPECT_EQ(ch.receiver.try_recv(), WakeResult::Woken);
  EXPECT_EQ(ch.receiver.try_recv(), WakeResult::Timeout);
}

}  // namespace
}  // namespace vm
