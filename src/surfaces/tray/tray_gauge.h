#pragma once
// The main tray icon "main" as a load gauge, updated once per sample.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/settings/settings.h"
#include "platform/shell.h"
#include "surfaces/ring_icon/ring_icon.h"

namespace vm {

struct TrayLevels {
  LoadLevel cpu = 0;  // never 2
  LoadLevel mem = 0;
};

// Memory from the pressure (4+ danger, 2-3 warn) or the memUsed threshold;
// CPU from the sysCpu threshold; a recent alert raises two normal levels to
// warn.
TrayLevels tray_levels(float cpu, double memPct, uint32_t pressure, bool recentAlert, const std::vector<Rule>& rules);

// Percent rounded half away from zero and clamped to 0..100 (non-finite: 0).
uint32_t ring_percent(double p);

// Title of a tray mode ("" for "rings" and "icon") and the tooltip.
std::string tray_title(const std::string& mode, double cpu, double memPct);
std::string tray_tooltip(double cpu, double memPct, double gpu);

// What the gauge last showed; only the sampler thread uses it.
struct TrayLook {
  uint32_t cpuPct = 0;
  uint32_t memPct = 0;
  uint8_t cpuLevel = 255;  // 255: nothing drawn
  uint8_t memLevel = 0;
  bool ringsDrawn = false;
  uint8_t plainLevel = 255;
  bool titleSet = false;
  std::string title;
  std::string tooltip;
};

// The program's is its App's (app.states->get<TrayLookCell>()).
struct TrayLookCell {
  std::mutex mu;
  TrayLook look;
};

// Redraws the icon "main" only when what it shows changed; sets title and
// tooltip only when their text changed. Nothing when there is no icon.
void update_tray_gauge(TrayLookCell& cell, Shell& shell, const Snapshot& sample, const Settings& settings,
                       bool recentAlert);

// The recent-alert flag of a tick: an alert raised in it, or the newest
// stored alert (front of the newest-first list) less than 60 s before the
// sample's time (a newer-than-sample alert counts as 0 ms old).
bool recent_alert_flag(bool raisedThisTick, uint64_t sampleTs, const std::deque<AlertEvent>& alerts);

}  // namespace vm
