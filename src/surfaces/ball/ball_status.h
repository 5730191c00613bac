#pragma once
// What the ball shows: its level from the latest sample and the alert
// rules, and the status sent to the ball's page when it would look
// different.
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/settings/settings.h"
#include "platform/shell.h"
#include "surfaces/ball/ball_world.h"

namespace vm {

// Thresholds of the first enabled rule of a kind ("sysCpu" 85, "memUsed" 90
// when there is none).
double rule_threshold(const std::vector<Rule>& rules, const std::string& kind, double fallback);

// Whether two states look the same on the ball: whole percents, level,
// badge, the tooltip's megabytes, size and opacity.
bool ball_shows_same(const BallState& a, const BallState& b);

// "ok", "warn" or "danger".
std::string ball_level(double memPct, float cpu, uint32_t pressure, bool recentAlert, const std::vector<Rule>& rules);

BallState current_ball_state(BallWorld& w);
void update_ball(BallWorld& w, Shell& shell, const Snapshot& sample, bool recentAlert, const std::vector<Rule>& rules);
void emit_ball_state(Shell& shell, const BallState& st);
// Sends the whole current state, whatever the page had.
void resend_ball_state(BallWorld& w, Shell& shell);

}  // namespace vm
