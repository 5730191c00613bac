#include "engine/auto/rule_phases.h"

#include <gtest/gtest.h>

#include "core/state/weekly_data.h"

namespace vm {
namespace {

// The hooks as the sampler calls them: suggestions from the state's
// settings, alert and auto events, and the list update with the weekly count.
TEST(RulePhases, OneLockedSpanOfATick) {
  SamplerPhases ph;
  add_rule_phases(ph, "");
  ASSERT_TRUE(ph.build_suggestions && ph.prune_dismissed && ph.run_alert_rules && ph.run_auto_rules &&
              ph.push_new_alerts);
  EXPECT_FALSE(ph.roll_minute);

  StateData s;
  const uint64_t ts = 1'700'000'000'000;
  Snapshot snap;
  snap.ts = ts;
  snap.cpu.total = 99;
  Proc p;
  p.pid = 4242;  // an unknown pid: the notice rule never touches a process
  p.ppid = 1;
  p.name = "job";
  p.uid = 501;
  p.exe = "/usr/bin/job";
  p.start = ts / 1000 - 7200;
  p.mem = 300ull << 20;
  p.app = "job";
  snap.procs = {p};
  for (Rule& r : s.settings.rules) r.durationSecs = 0;
  AutoRule a;
  a.id = "n";
  a.enabled = true;
  a.target = "job";
  a.metric = "mem";
  a.threshold = 0.1;
  a.mins = 0;
  a.action = "notify";
  s.settings.autoRules = {a};
  s.dismissed = {"orphan:77:1"};

  std::unordered_set<uint32_t> services;
  TickInfo info{ts, 4000, 501, &services};
  auto sug = ph.build_suggestions(s, snap, info);
  ASSERT_EQ(sug.size(), 1u);
  EXPECT_EQ(sug[0].kind, "orphan");
  ph.prune_dismissed(s, snap);
  EXPECT_TRUE(s.dismissed.empty());

  Settings copy = s.settings;
  auto raised = ph.run_alert_rules(s, snap, copy, info);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].ruleId, "sysCpu");
  auto more = ph.run_auto_rules(s, snap, copy, info);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].title, "job 内存已经超过 0.1 GB");  // app mode: the app text is the label
  raised.insert(raised.end(), more.begin(), more.end());
  ph.push_new_alerts(s, raised);
  ASSERT_EQ(s.alerts.size(), 2u);
  EXPECT_EQ(s.alerts[0].ruleId, "auto");
  ASSERT_FALSE(s.longTerm.weekly.days.empty());
  EXPECT_EQ(s.longTerm.weekly.days.back().autoCount, 1u);
}

}  // namespace
}  // namespace vm
