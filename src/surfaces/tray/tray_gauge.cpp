/*
 * Turns each sample into the look of the tray icon "main". tray_levels grades CPU and memory, and
 * update_tray_gauge then draws either two rings with percentages or one glyph at the higher grade,
 * followed by the title and tooltip. The last shown values live in the TrayLook under its cell's
 * mutex. Each shell call is skipped when the value it would set matches them, so a steady load
 * causes no redraw. recent_alert_flag supplies the alert input that callers pass in.
 */
#include "surfaces/tray/tray_gauge.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "core/util/figures.h"
#include "surfaces/ball/ball_status.h"

namespace vm {

namespace {

// Rounds half away from zero for the title and tooltip numbers. The clamp keeps lround inside the
// range of long, and NaN or infinity prints as 0.
long whole(double v) { return std::isfinite(v) ? std::lround(std::clamp(v, -1e12, 1e12)) : 0; }

}  // namespace

TrayLevels tray_levels(float cpu, double memPct, uint32_t pressure, bool recentAlert, const std::vector<Rule>& rules) {
  TrayLevels l;
  if (pressure >= 4) l.mem = 2;
  else if (pressure >= 2) l.mem = 1;
  else if (memPct >= rule_threshold(rules, "memUsed", 90.0)) l.mem = 1;
  l.cpu = cpu >= rule_threshold(rules, "sysCpu", 85.0) ? 1 : 0;
  // Only two normal grades are lifted. A recent alert with CPU 30, memory 50 % and pressure 0
  // gives warn for both. Once either grade is already above normal, the alert changes nothing.
  if (l.cpu == 0 && l.mem == 0 && recentAlert) l.cpu = l.mem = 1;
  return l;
}

uint32_t ring_percent(double p) {
  if (!std::isfinite(p) || p <= 0) return 0;
  return static_cast<uint32_t>(std::min(std::round(p), 100.0));
}

std::string tray_title(const std::string& mode, double cpu, double memPct) {
  if (mode == "rings" || mode == "icon") return "";
  if (mode == "cpu") return fmt::format("CPU {}%", whole(cpu));
  if (mode == "mem") return fmt::format("内存 {}%", whole(memPct));
  return fmt::format("C{} M{}", whole(cpu), whole(memPct));
}

std::string tray_tooltip(double cpu, double memPct, double gpu) {
  return fmt::format("CPU {}% · 内存 {}% · 显卡 {}%", whole(cpu), whole(memPct), whole(gpu));
}

bool recent_alert_flag(bool raisedThisTick, uint64_t sampleTs, const std::deque<AlertEvent>& alerts) {
  if (raisedThisTick) return true;
  if (alerts.empty()) return false;
  const uint64_t ts = alerts.front().ts;
  const uint64_t age = sampleTs > ts ? sampleTs - ts : 0;
  return age < 60000;
}

void update_tray_gauge(TrayLookCell& cell, Shell& shell, const Snapshot& sample, const Settings& settings,
                       bool recentAlert) {
  if (!shell.tray_exists("main")) return;
  const double memPct = mem_percent(sample);
  const TrayLevels lv = tray_levels(sample.cpu.total, memPct, sample.mem.pressure, recentAlert, settings.rules);
  std::lock_guard lock(cell.mu);
  TrayLook& look = cell.look;
  if (settings.trayMode == "rings") {
    // Coming from the plain glyph, the 255 sentinel forces the ring redraw below, even when the
    // stored percents and levels happen to match.
    if (!look.ringsDrawn) look.cpuLevel = 255;
    const uint32_t cpuPct = ring_percent(sample.cpu.total);
    const uint32_t memPctR = ring_percent(static_cast<float>(memPct));
    if (look.cpuLevel == 255 || cpuPct != look.cpuPct || memPctR != look.memPct || lv.cpu != look.cpuLevel ||
        lv.mem != look.memLevel) {
      look.cpuPct = cpuPct;
      look.memPct = memPctR;
      look.cpuLevel = lv.cpu;
      look.memLevel = lv.mem;
      shell.tray_set_image("main", render_ring_icon(cpuPct, memPctR, lv.cpu, lv.mem));
    }
    look.ringsDrawn = true;
    // No real level equals 255, so the glyph is drawn again after a return to plain mode.
    look.plainLevel = 255;
  } else {
    const LoadLevel level = std::max(lv.cpu, lv.mem);
    if (look.ringsDrawn || level != look.plainLevel) {
      shell.tray_set_image("main", render_glyph(level));
      look.plainLevel = level;
    }
    look.ringsDrawn = false;
  }
  const std::string title = tray_title(settings.trayMode, sample.cpu.total, memPct);
  // titleSet makes the first call set the title even when it is "", as in rings mode. Otherwise
  // the empty title would equal the empty stored one and never be sent.
  if (!look.titleSet || title != look.title) {
    shell.tray_set_title("main", title);
    look.title = title;
    look.titleSet = true;
  }
  const std::string tip = tray_tooltip(sample.cpu.total, memPct, sample.gpu.usage);
  if (tip != look.tooltip) {
    shell.tray_set_tooltip("main", tip);
    look.tooltip = tip;
  }
}

}  // namespace vm
