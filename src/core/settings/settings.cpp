/*
 * Builds the default settings from one table of alert kinds, turns Settings into JSON and back,
 * repairs a read record into the ranges the rest of the program expects, and saves it. The rule
 * and auto-rule field lists are each one generic lambda that serves both writer and reader, so a
 * field added there is written and read under the same key. Settings lists its keys by hand in
 * write_json and read_record, and the two must be kept alike. Reading starts from the defaults;
 * normalize_settings is a separate step applied to a read record.
 */
#include "core/settings/settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "core/records/record_fields.h"
#include "core/settings/process_names.h"
#include "core/util/clock.h"
#include "core/util/data_file.h"
#include "core/util/files.h"

namespace vm {

namespace {

// The alert rule kinds, each with its default rule: the one list of kinds.
// The alert checks (engine/alerts) and the rules page (ui/src/pages/alerts)
// have an entry for each; a test holds them to this list.
struct RuleKindRow {
  const char* kind;
  bool enabled;
  uint64_t durationSecs;
  uint64_t cooldownMins;
  double threshold;
};

// The order here is the order of rule_kinds and default_rules, and so the order in which
// normalize_settings appends missing kinds.
constexpr RuleKindRow kRuleKinds[] = {
    {"sysCpu", true, 60, 30, 85.0},    {"memUsed", true, 30, 30, 90.0}, {"memPressure", true, 30, 30, 2.0},
    {"compressed", true, 30, 60, 6.0}, {"swap", false, 30, 60, 4.0},    {"gpu", false, 60, 30, 90.0},
    {"procCpu", true, 120, 30, 80.0},  {"procMem", true, 10, 60, 3.0},  {"appMem", true, 30, 60, 8.0},
    {"procGrow", true, 0, 60, 1.5},    {"thermal", true, 60, 60, 2.0},  {"appHang", true, 0, 30, 15.0},
};

}  // namespace

const std::vector<std::string>& rule_kinds() {
  // Built once, on first call, by an immediately called lambda; C++ runs a static's initialisation
  // only once, even when threads make the first call together.
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> v;
    for (const RuleKindRow& k : kRuleKinds) v.emplace_back(k.kind);
    return v;
  }();
  return kinds;
}

Rule new_rule(const std::string& kind, bool enabled, uint64_t durationSecs, uint64_t cooldownMins, double threshold) {
  Rule r;
  r.id = kind;
  r.kind = kind;
  r.enabled = enabled;
  r.threshold = threshold;
  r.durationSecs = durationSecs;
  r.cooldownMins = cooldownMins;
  // Every rule starts with a 60-minute window, which normalize_settings keeps because it lies
  // inside 10 to 120.
  r.windowMins = 60;
  return r;
}

std::vector<Rule> default_rules() {
  std::vector<Rule> rules;
  for (const RuleKindRow& k : kRuleKinds)
    rules.push_back(new_rule(k.kind, k.enabled, k.durationSecs, k.cooldownMins, k.threshold));
  return rules;
}

AutoRule default_auto_rule() {
  AutoRule a;
  a.id = "debug-browser";
  a.enabled = false;
  a.target = "调试端口";
  a.metric = "age";
  a.threshold = 3.0;
  a.mins = 0;
  a.action = "quit";
  return a;
}

Settings default_settings() {
  Settings s;
  s.rules = default_rules();
  for (std::string_view n : default_ignored_process_names()) s.ignore.emplace_back(n);
  s.autoRules = {default_auto_rule()};
  return s;
}

// ---- writing ----

namespace {

// Takes the record as auto&, so the same list walks a const record when writing and a mutable one
// when reading.
constexpr auto kRuleFields = [](auto& r, auto&& field) {
  field("id", r.id);
  field("kind", r.kind);
  field("enabled", r.enabled);
  field("threshold", r.threshold);
  field("durationSecs", r.durationSecs);
  field("cooldownMins", r.cooldownMins);
  field("windowMins", r.windowMins);
};

constexpr auto kAutoRuleFields = [](auto& r, auto&& field) {
  field("id", r.id);
  field("enabled", r.enabled);
  field("target", r.target);
  field("metric", r.metric);
  field("threshold", r.threshold);
  field("mins", r.mins);
  field("action", r.action);
};

void write_strings(JsonOut& o, const std::vector<std::string>& v) {
  o.begin_array();
  for (const auto& s : v) o.value(s);
  o.end_array();
}

}  // namespace

void write_json(JsonOut& o, const Rule& r) { write_fields(o, r, kRuleFields); }

void write_json(JsonOut& o, const AutoRule& r) { write_fields(o, r, kAutoRuleFields); }

// Key order in the output follows these calls; every key written here has an opt call in
// read_record below.
void write_json(JsonOut& o, const Settings& s) {
  o.begin_object();
  o.field("intervalMs", s.intervalMs).field("bgIntervalMs", s.bgIntervalMs).field("trayMode", s.trayMode);
  o.field("showDock", s.showDock).field("ball", s.ball).field("ballEdgeHide", s.ballEdgeHide);
  o.field("ballSize", s.ballSize).field("ballOpacity", s.ballOpacity).field("ballFullScreen", s.ballFullScreen);
  o.field("notify", s.notify);
  o.key("rules").begin_array();
  for (const auto& r : s.rules) write_json(o, r);
  o.end_array();
  o.key("ignore");
  write_strings(o, s.ignore);
  o.key("keepPorts");
  write_strings(o, s.keepPorts);
  o.key("autoRules").begin_array();
  for (const auto& r : s.autoRules) write_json(o, r);
  o.end_array();
  o.field("weeklyNotify", s.weeklyNotify);
  o.key("menubar");
  write_strings(o, s.menubar);
  o.end_object();
}

std::string write_settings_json(const Settings& s) {
  JsonOut o;
  write_json(o, s);
  return o.take();
}

std::string write_settings_pretty(const Settings& s) {
  JsonOut o(true);
  o.finite_only();
  write_json(o, s);
  return o.take();
}

// ---- reading ----

void read_record(const Json& v, Rule& out, const ReadCtx& c) {
  // Reset first, so a missing key leaves the struct's default rather than whatever the caller's
  // record held before.
  out = Rule{};
  read_fields(v, out, c, "Rule", Missing::KeepsValue, kRuleFields);
}

void read_record(const Json& v, AutoRule& out, const ReadCtx& c) {
  out = AutoRule{};
  read_fields(v, out, c, "AutoRule", Missing::KeepsValue, kAutoRuleFields);
}

void read_record(const Json& v, Settings& out, const ReadCtx& c) {
  RecordIn r(v, "Settings", c);
  // Starting from the defaults means an absent key keeps the default value, including the default
  // rules, ignore list and auto rule.
  out = default_settings();
  r.opt("intervalMs", out.intervalMs);
  r.opt("bgIntervalMs", out.bgIntervalMs);
  r.opt("trayMode", out.trayMode);
  r.opt("showDock", out.showDock);
  r.opt("ball", out.ball);
  r.opt("ballEdgeHide", out.ballEdgeHide);
  r.opt("ballSize", out.ballSize);
  r.opt("ballOpacity", out.ballOpacity);
  r.opt("ballFullScreen", out.ballFullScreen);
  r.opt("notify", out.notify);
  r.opt("rules", out.rules);
  r.opt("ignore", out.ignore);
  r.opt("keepPorts", out.keepPorts);
  r.opt("autoRules", out.autoRules);
  r.opt("weeklyNotify", out.weeklyNotify);
  r.opt("menubar", out.menubar);
  r.done();
}

Result<Settings> read_settings_text(std::string_view text) { return read_json_text<Settings>(text); }

Result<Settings> settings_from_value(const Json& v) { return read_json_value<Settings>(v); }

// ---- normalisation ----

namespace {

// Decodes the code point at s[i] (valid UTF-8 assumed, as the reader and
// writer guarantee); sets len to its byte length.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // An ASCII byte, or a lead byte at the very end, is returned as itself with length 1.
  if (c < 0x80 || i + 1 >= s.size()) {
    len = 1;
    return c;
  }
  // For C3 A9 the result is (0x03 << 6) | 0x29 = 0xE9.
  if (c < 0xE0) {
    len = 2;
    return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c < 0xF0) {
    // A three- or four-byte lead without room for its tail is likewise taken alone, so the walk
    // never reads past the end.
    if (i + 2 >= s.size()) return len = 1, c;
    len = 3;
    return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if (i + 3 >= s.size()) return len = 1, c;
  len = 4;
  return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

bool is_unicode_space(char32_t c) {
  // These are exactly the Unicode White_Space characters, no-break and ideographic space among
  // them.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode(const std::string& s) {
  // Walk the code points once, remembering where the non-space text starts
  // and ends.
  size_t start = std::string::npos, end = 0;
  // Inner spaces survive because end only moves past non-space code points: " a b" followed by
  // U+3000 gives start 1, end 4 and "a b".
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = decode_at(s, i, len);
    if (!is_unicode_space(c)) {
      if (start == std::string::npos) start = i;
      end = i + len;
    }
    i += len;
  }
  // Empty or all-space text gives an empty string.
  if (start == std::string::npos) return {};
  return s.substr(start, end - start);
}

template <class T>
T clamp_to(T v, T lo, T hi) {
  // Expects lo <= hi. A NaN passes through unchanged because both comparisons are false, which is
  // why the callers test isfinite first.
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

Settings normalize_settings(Settings s) {
  // Alert rules: known kinds only, every default kind present, id = kind.
  const auto& kinds = rule_kinds();
  std::vector<Rule> rules;
  rules.reserve(s.rules.size() + kinds.size());
  // Rules of unknown kinds are dropped. The rest keep their order and values, and missing default
  // kinds follow in table order.
  for (auto& r : s.rules)
    if (std::find(kinds.begin(), kinds.end(), r.kind) != kinds.end()) rules.push_back(std::move(r));
  for (const Rule& d : default_rules()) {
    bool present = std::any_of(rules.begin(), rules.end(), [&](const Rule& r) { return r.kind == d.kind; });
    if (!present) rules.push_back(d);
  }
  for (Rule& r : rules) {
    r.id = r.kind;
    // A window of 5 becomes 10 and one of 500 becomes 120.
    r.windowMins = clamp_to<uint64_t>(r.windowMins, 10, 120);
  }
  s.rules = std::move(rules);

  // Menu-bar items: known ids, first occurrence only.
  static const std::set<std::string> metrics = {"cpu", "mem", "gpu", "net", "disk"};
  std::vector<std::string> menubar;
  // ["mem","cpu","mem","fan"] becomes ["mem","cpu"].
  for (auto& m : s.menubar)
    if (metrics.count(m) && std::find(menubar.begin(), menubar.end(), m) == menubar.end()) menubar.push_back(m);
  s.menubar = std::move(menubar);

  // Auto rules: repaired in place, none removed.
  std::set<std::string> seen;
  for (size_t i = 0; i < s.autoRules.size(); ++i) {
    AutoRule& a = s.autoRules[i];
    a.target = trim_unicode(a.target);
    // Unknown metrics fall back to cpu, and unknown actions to notify.
    if (a.metric != "cpu" && a.metric != "mem" && a.metric != "age") a.metric = "cpu";
    if (a.action != "notify" && a.action != "throttle" && a.action != "pause" && a.action != "quit")
      a.action = "notify";
    // NaN or infinity becomes 1.0; anything under 0.01, negatives included, becomes 0.01; there is
    // no upper bound.
    if (!std::isfinite(a.threshold)) a.threshold = 1.0;
    else if (a.threshold < 0.01) a.threshold = 0.01;
    if (a.mins > 1440) a.mins = 1440;
    // An empty or already seen id gets a fresh one from the clock and the index: now_ms 5000 at
    // index 2 gives "r5000-2". The index keeps ids made in the same millisecond apart.
    if (a.id.empty() || seen.count(a.id)) a.id = "r" + std::to_string(now_ms()) + "-" + std::to_string(i);
    seen.insert(a.id);
    // Checked after trimming, so a target of only spaces disables the rule.
    if (a.target.empty()) a.enabled = false;
  }

  // An intervalMs of 500 becomes 1000, and a bgIntervalMs of 90000 becomes 60000.
  s.intervalMs = clamp_to<uint64_t>(s.intervalMs, 1000, 10000);
  s.bgIntervalMs = clamp_to<uint64_t>(s.bgIntervalMs, 2000, 60000);
  // A non-finite size or opacity is reset to 1.0 rather than clamped.
  s.ballSize = std::isfinite(s.ballSize) ? clamp_to(s.ballSize, 0.7, 1.6) : 1.0;
  s.ballOpacity = std::isfinite(s.ballOpacity) ? clamp_to(s.ballOpacity, 0.3, 1.0) : 1.0;
  return s;
}

// ---- the file ----

std::string settings_path(const std::string& dataDir) {
  // An empty dataDir gives "./settings.json".
  std::filesystem::path dir = dataDir.empty() ? std::filesystem::path(".") : std::filesystem::path(dataDir);
  return (dir / "settings.json").string();
}

std::string data_file(const std::string& settingsPath, const std::string& name) {
  // "d/settings.json" with "weekly.json" gives "d/weekly.json". A bare file name has an empty
  // parent, so the result is just name.
  return (std::filesystem::path(settingsPath).parent_path() / name).string();
}

Status save_settings_file(const std::string& path, const Settings& s) {
  WriteError e;
  // The check handed to write_data_file accepts a text only if read_settings_text parses it as
  // Settings.
  auto reads = [](const std::string& text) { return read_settings_text(text).ok(); };
  if (!write_data_file(path, write_settings_pretty(s), true, reads, &e)) return err(e.text());
  return Status::success();
}

}  // namespace vm
