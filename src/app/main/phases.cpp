/*
 * Builds the sampler's phase set for the running program. Each phase is a lambda that forwards to
 * the history store, the rule engine, the weekly report, the native surfaces or the notifications.
 */
#include "app/main/phases.h"

#include "app/commands/notify.h"
#include "engine/auto/rule_phases.h"
#include "engine/longterm/history_store.h"
#include "engine/sampler/phases.h"
#include "engine/weekly/report.h"
#include "surfaces/tray/native_tick.h"

namespace vm {

SamplerPhases program_sampler_phases(const App& app) {
  SamplerPhases p;
  p.roll_minute = [](StateData& s, const Snapshot& snap, const Point& point) {
    return roll_minute(s.longTerm, snap, point);
  };
  add_rule_phases(p, app.services.alertsPath);
  p.weekly_decision = [](App& app, uint64_t ts) {
    // The sampler's second span: decide under the state lock, notify after
    // releasing it.
    std::optional<WeeklyNotice> notice;
    {
      auto g = app.state.lock();
      notice = decide_weekly(g->longTerm.weekly, ts);
    }
    if (notice) {
      Json info = Json::object();
      // A userInfo that does not parse still posts the notification, with an empty object as its
      // click target, so a click emits "goto" with {}.
      try {
        info = parse_json(notice->userInfo);
      } catch (const JsonError&) {
      }
      spawn_notification(app, notice->title, notice->body, std::move(info));
    }
  };
  // native_cells is computed once, when the phases are built, and the lambda keeps that copy for
  // every tick.
  p.update_surfaces = [cells = native_cells(app)](App& app, const Snapshot& sample, const Settings& settings,
                                                  bool recentAlert) {
    update_native_surfaces(app, cells, sample, settings, recentAlert);
  };
  // The alert is passed as the click target too, so a click carries its pid and app.
  p.post_notification = [](App& app, const AlertEvent& a) { post_notification(app, a.title, a.body, a); };
  return p;
}

}  // namespace vm
