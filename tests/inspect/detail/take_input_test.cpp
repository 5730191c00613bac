/*
 * Checks take_detail_input against AppState. It fails with an error while no snapshot exists, then
 * returns the pid's CPU history, plus a stored long-term trend only when the trend's start matches
 * the sampled process's start.
 */
#include <gtest/gtest.h>

#include "inspect/detail/detail_commands.h"

namespace vm {
namespace {

TEST(TakeDetailInput, NoSampleThenHistoryAndOnlyTheSameProcessesTrend) {
  AppState state{WakeSender{}};
  state.lock()->procHistory[7] = {{1.0f, 2}, {3.0f, 4}};
  // History for pid 7 exists, but latest is still unset, so the call fails.
  auto none = take_detail_input(state, 7);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "还没采到数据");

  auto snap = std::make_shared<Snapshot>();
  Proc p;
  p.pid = 7;
  p.start = 500;
  snap->procs.push_back(p);
  {
    auto s = state.lock();
    s->latest = snap;
    // This start of 500 matches the sampled pid 7, so its single trend point is returned.
    s->longTerm.trends[7] = ProcTrend{500, {{60000, 1.0f, 9}}};
    s->longTerm.trends[8] = ProcTrend{123, {{60000, 1.0f, 9}}};
  }
  auto in = take_detail_input(state, 7);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->history.size(), 2u);
  EXPECT_EQ(in->trend.size(), 1u);
  // Pid 8 is not in the sample (start 0): the stored trend of start 123 is another process's.
  auto other = take_detail_input(state, 8);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->trend.empty());
}

}  // namespace
}  // namespace vm
