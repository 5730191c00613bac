#pragma once
// Start-up of the program and the setup hook that turns the bare state into
// the running system.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/records/result.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "core/state/tracker.h"
#include "core/state/wake.h"
#include "engine/sampler/phases.h"

namespace vm {

// Starts a named, detached thread running body and holding the states
// (start_named_thread); false when it cannot start.
using NamedThreadStarter =
    std::function<bool(const std::string& name, std::shared_ptr<SubsystemStates> states, std::function<void()> body)>;

inline constexpr const char* kSamplerWontStart = "采样线程起不来";
inline constexpr const char* kAppWontStart = "Velmora起不来";

// Alerts at start: those older than seven days dropped, the first 500 kept.
std::deque<AlertEvent> restore_alerts(std::vector<AlertEvent> alerts, uint64_t nowMs);

// Largest data files read at start; anything bigger is not what the program
// writes (500 alerts, the settings with their lists).
inline constexpr uint64_t kSettingsFileMax = 1u << 20;
inline constexpr uint64_t kAlertsFileMax = 4u << 20;

// The stored settings, normalised; the defaults when the file is missing or
// does not read as settings (then it is moved aside, never written over).
Settings load_settings(const std::string& path);
// alerts.json as stored; empty when missing or unreadable (moved aside).
std::vector<AlertEvent> load_alerts(const std::string& path);

// The sampler's surface phase, followed once, after the first sample, by the
// main window: it gets that sample first, so its first frame shows figures.
using SurfacePhase = std::function<void(App&, const Snapshot&, const Settings&, bool recentAlert)>;
SurfacePhase show_main_after_first_sample(SurfacePhase surfaces);

// Runs once on the main thread when the loop is ready; the sampler runs
// `phases`. The alert list is read from app.services.alertsPath. Errors: the
// tray's.
Status setup_app(App& app, WakeReceiver wake, SamplerPhases phases,
                 const NamedThreadStarter& startThread = start_named_thread);

// The program: returns the exit code.
int app_main(int argc, char** argv);

}  // namespace vm
