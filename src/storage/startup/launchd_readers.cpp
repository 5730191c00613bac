/*
 * Turns the text of macOS launch tools into startup records: plutil's JSON into one StartupItem,
 * print-disabled output into a label-to-flag map, a codesign report into a signer and launchctl
 * list into pids. Each reader works only on the text it is given. launchd_disabled then merges the
 * two domain maps with the property list's own flag. Malformed input gives none, an empty result
 * or skipped lines rather than an exception.
 */
#include "storage/startup/launchd_readers.h"

#include <vector>

#include "core/records/json_reader.h"
#include "core/util/text.h"

namespace vm {
std::optional<StartupItem> launch_item_from_plist(std::string_view plutilJson, const std::string& path,
                                                  const std::string& scope,
                                                  const std::function<bool(const std::string&)>& exists,
                                                  std::optional<int64_t> mtimeSecs) {
  Json v;
  try {
    // Duplicate keys are collected and then ignored.
    std::vector<DuplicateKey> dups;  // the last of a repeated key counts
    v = parse_json(plutilJson, &dups);
  } catch (...) {
    return std::nullopt;
  }
  if (!v.is_object()) return std::nullopt;
  auto label = v.find("Label");
  if (label == v.end() || !label->is_string()) return std::nullopt;

  StartupItem it;
  it.id = path;
  it.label = label->get<std::string>();
  it.scope = scope;
  // Array entries that are not text are skipped, so both the program fallback and args see only
  // text entries.
  std::vector<std::string> programArgs;
  if (auto pa = v.find("ProgramArguments"); pa != v.end() && pa->is_array())
    for (const Json& a : *pa)
      if (a.is_string()) programArgs.push_back(a.get<std::string>());
  // Program wins, but args still come from ProgramArguments: Program "/a" with ["x", "-v"] gives
  // program "/a" and args ["-v"].
  if (auto p = v.find("Program"); p != v.end() && p->is_string()) it.program = p->get<std::string>();
  else if (!programArgs.empty()) it.program = programArgs.front();
  if (!programArgs.empty()) it.args.assign(programArgs.begin() + 1, programArgs.end());
  it.appPath = app_path_of(it.program, programArgs);
  // A KeepAlive dictionary counts as true whatever it holds; false, numbers or text count as
  // false.
  if (auto k = v.find("KeepAlive"); k != v.end()) it.keepAlive = (k->is_boolean() && k->get<bool>()) || k->is_object();
  if (auto r = v.find("RunAtLoad"); r != v.end() && r->is_boolean()) it.runAtLoad = r->get<bool>();
  if (auto d = v.find("Disabled"); d != v.end() && d->is_boolean()) it.disabled = d->get<bool>();
  // Only an absolute program is checked with `exists`; a relative one is never marked missing.
  it.missing = it.program.empty() || (it.program.front() == '/' && !exists(it.program));
  // Seconds become milliseconds (5 gives 5000); none, zero or negative gives 0.
  it.mtime = mtimeSecs && *mtimeSecs > 0 ? uint64_t(*mtimeSecs) * 1000 : 0;
  return it;
}

std::map<std::string, bool> parse_disabled_services(std::string_view output) {
  std::map<std::string, bool> m;
  // Lines without "=>", such as the header and braces, are skipped. `"com.x.y" => disabled` gives
  // com.x.y → true.
  for_lines(output, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    size_t arrow = line.find("=>");
    if (arrow == std::string_view::npos) return;
    std::string_view key = trim(line.substr(0, arrow));
    while (!key.empty() && key.front() == '"') key.remove_prefix(1);
    while (!key.empty() && key.back() == '"') key.remove_suffix(1);
    std::string_view value = trim(line.substr(arrow + 2));
    m[std::string(key)] = value == "true" || value == "disabled";
  });
  return m;
}

bool launchd_disabled(const StartupItem& item, const std::map<std::string, bool>& gui,
                      const std::map<std::string, bool>& system) {
  // Only a scope of exactly "daemon" uses the system map; every other scope uses the gui map.
  const auto& map = item.scope == "daemon" ? system : gui;
  auto f = map.find(item.label);
  return f == map.end() ? item.disabled : f->second;
}

std::string parse_codesign_signer(std::string_view report) {
  std::optional<std::string_view> rest;
  for_lines(report, [&](std::string_view line) {
    // Only the first Authority line counts; later ones describe the chain above it.
    if (!rest && line.starts_with("Authority=")) rest = line.substr(std::string_view("Authority=").size());
  });
  if (!rest) return {};
  if (rest->starts_with("Software Signing") || rest->starts_with("Apple ")) return "Apple";
  std::string_view name = *rest;
  // "Developer ID Application: Some Dev (ABCDE12345)" loses the part before ": " and then the
  // trailing " (...)", giving "Some Dev".
  if (size_t colon = name.find(": "); colon != std::string_view::npos) name = name.substr(colon + 2);
  if (name.ends_with(")")) {
    if (size_t team = name.rfind(" ("); team != std::string_view::npos) name = name.substr(0, team);
  }
  return std::string(name);
}

std::set<uint32_t> parse_launchctl_pids(std::string_view output) {
  std::set<uint32_t> pids;
  bool header = true;
  for_lines(output, [&](std::string_view line) {
    // The first line is dropped whatever it holds.
    if (header) {
      header = false;
      return;
    }
    // The first column, up to the first tab, is trimmed; "-" fails to parse and is left out.
    if (auto pid = parse_decimal<uint32_t>(trim(line.substr(0, line.find('\t'))))) pids.insert(*pid);
  });
  return pids;
}

}  // namespace vm
