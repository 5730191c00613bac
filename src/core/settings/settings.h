#pragma once
// The user's settings: the record, its defaults, its JSON forms (compact for
// IPC, pretty for settings.json), normalisation and the file.
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/result.h"

namespace vm {

struct Rule {
  std::string id;
  std::string kind;
  bool enabled = true;
  double threshold = 0.0;
  uint64_t durationSecs = 30;
  uint64_t cooldownMins = 30;
  uint64_t windowMins = 60;
};

struct AutoRule {
  std::string id;
  bool enabled = false;
  std::string target;
  std::string metric = "cpu";
  double threshold = 100.0;
  uint64_t mins = 5;
  std::string action = "notify";
};

struct Settings {
  uint64_t intervalMs = 2000;
  uint64_t bgIntervalMs = 5000;
  std::string trayMode = "rings";
  bool showDock = false;
  bool ball = true;
  bool ballEdgeHide = true;
  double ballSize = 1.0;
  double ballOpacity = 1.0;
  bool ballFullScreen = true;
  bool notify = true;
  std::vector<Rule> rules;
  std::vector<std::string> ignore;
  std::vector<std::string> keepPorts;
  std::vector<AutoRule> autoRules;
  bool weeklyNotify = true;
  std::vector<std::string> menubar;
};

// The twelve alert rule kinds, in default order.
const std::vector<std::string>& rule_kinds();

Rule new_rule(const std::string& kind, bool enabled, uint64_t durationSecs, uint64_t cooldownMins, double threshold);
std::vector<Rule> default_rules();
AutoRule default_auto_rule();
Settings default_settings();
inline Settings clone_settings(const Settings& s) { return s; }

// Writers.
void write_json(JsonOut& o, const Rule& r);
void write_json(JsonOut& o, const AutoRule& r);
void write_json(JsonOut& o, const Settings& s);
std::string write_settings_json(const Settings& s);    // compact
std::string write_settings_pretty(const Settings& s);  // settings.json

// Readers: missing keys take defaults; a repeated key or null is an error.
void read_record(const Json& v, Rule& out, const ReadCtx& c);
void read_record(const Json& v, AutoRule& out, const ReadCtx& c);
void read_record(const Json& v, Settings& out, const ReadCtx& c);
Result<Settings> read_settings_text(std::string_view text);
Result<Settings> settings_from_value(const Json& v);

Settings normalize_settings(Settings s);

// settings.json in the data folder ("." when the folder is unknown).
std::string settings_path(const std::string& dataDir);
// The sibling data file `name` of settings.json.
std::string data_file(const std::string& settingsPath, const std::string& name);

// Writes the pretty form to a new temporary sibling, then renames it over the
// file; creates the folder first. The error text names the file, then the
// system's description followed by " (os error N)".
Status save_settings_file(const std::string& path, const Settings& s);

}  // namespace vm
