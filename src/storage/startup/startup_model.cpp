/*
 * Writes startup items as JSON, derives an item's bundle and display owner, orders items and keeps
 * the first-seen store. scan code fills the fields of each item, calls startup_owner on it, then
 * runs apply_first_seen against the parsed store, sorts with cmp_startup_items and writes both the
 * store and the items.
 */
#include "storage/startup/startup_model.h"

#include <glib.h>

#include <set>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"

namespace vm {
namespace {

// Matched against the program's base name exactly, so "python3.11" is not an interpreter.
const char* const kInterpreters[] = {"node", "python", "python3", "bun",  "deno", "bash",
                                     "sh",   "zsh",    "ruby",    "perl", "php",  "java"};

std::string last_piece(std::string_view s) {
  size_t slash = s.find_last_of('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

// Lowercases UTF-8 through GLib, falling back to the original text when GLib returns null.
std::string lower(const std::string& s) {
  gchar* l = g_utf8_strdown(s.c_str(), gssize(s.size()));
  std::string out = l ? l : s;
  g_free(l);
  return out;
}

// The field order is the JSON key order. appName, unit, filePackage and command are never written.
constexpr auto kStartupItemFields = [](const StartupItem& it, auto&& field) {
  field("id", it.id);
  field("label", it.label);
  field("scope", it.scope);
  field("program", it.program);
  field("args", it.args);
  field("owner", it.owner);
  field("appPath", it.appPath);
  field("signer", it.signer);
  field("runAtLoad", it.runAtLoad);
  field("keepAlive", it.keepAlive);
  field("disabled", it.disabled);
  field("pid", it.pid);
  field("mem", it.mem);
  field("firstSeen", it.firstSeen);
  field("mtime", it.mtime);
  field("missing", it.missing);
};

}  // namespace

std::string write_startup_items(const std::vector<StartupItem>& items) {
  return write_fields_array(items, kStartupItemFields);
}

std::string app_path_of(const std::string& program, const std::vector<std::string>& args) {
  // The program is checked first, then each argument.
  std::vector<const std::string*> texts{&program};
  for (const std::string& a : args) texts.push_back(&a);
  for (const std::string* t : texts) {
    size_t at = t->find(".app/");
    // "/Applications/Foo.app/Contents/MacOS/Foo" gives "/Applications/Foo.app". A text that is
    // just ".app" is not taken.
    if (at != std::string::npos) return t->substr(0, at + 4);
    if (t->size() > 3 && t->ends_with(".app")) return *t;
  }
  return "";
}

std::string startup_owner(const StartupItem& it) {
  if (!it.appName.empty()) return it.appName;
  if (!it.appPath.empty()) {
    std::string name = last_piece(it.appPath);
    while (name.ends_with(".app")) name.resize(name.size() - 4);
    return name;
  }
  std::string prog = last_piece(it.program);
  bool interp = false;
  for (const char* n : kInterpreters) interp = interp || prog == n;
  if (interp) {
    for (const std::string& a : it.args) {
      // Options are skipped; the first non-option argument decides, even when it is not a script.
      if (!a.empty() && a.front() == '-') continue;
      std::string s = a;
      while (!s.empty() && s.back() == '/') s.pop_back();
      size_t slash = s.find_last_of('/');
      if (slash == std::string::npos) return s;
      std::string file = s.substr(slash + 1);
      std::string head = s.substr(0, slash);
      std::string parent = last_piece(head);
      // "/home/u/proj/run.py" gives "proj/run.py", "/run.py" gives "run.py", and trailing slashes
      // are ignored.
      return parent.empty() ? file : parent + "/" + file;
    }
  }
  if (!it.program.empty()) {
    if (it.unit) return it.filePackage.empty() ? prog : it.filePackage;
    if (it.signer.empty() || it.signer == "Apple") return prog;
    return it.signer;
  }
  return it.label;
}

bool cmp_startup_items(const StartupItem& a, const StartupItem& b) {
  // Newer first-seen times come first, so items stamped 0 on a first run sort last. Ties order by
  // owner, ignoring case.
  if (a.firstSeen != b.firstSeen) return a.firstSeen > b.firstSeen;
  return lower(a.owner) < lower(b.owner);
}

std::optional<std::map<std::string, uint64_t>> parse_seen_store(std::string_view text) {
  Json v;
  try {
    v = parse_json(text);
  } catch (...) {
    return std::nullopt;
  }
  if (!v.is_object()) return std::nullopt;
  std::map<std::string, uint64_t> store;
  for (const auto& [k, val] : v.items()) {
    // A single negative, fractional or non-number value rejects the whole store.
    if (!val.is_number_unsigned()) return std::nullopt;
    store[k] = val.get<uint64_t>();
  }
  return store;
}

std::string write_seen_store(const std::map<std::string, uint64_t>& store) {
  JsonOut o;
  o.begin_object();
  for (const auto& [k, v] : store) o.field(k, v);
  o.end_object();
  return o.take();
}

void apply_first_seen(std::vector<StartupItem>& items, std::map<std::string, uint64_t>& store, uint64_t now) {
  // A store that is empty for any reason counts as a first run: every id gets 0, so nothing shows
  // as new.
  bool firstRun = store.empty();
  std::set<std::string> listed;
  for (StartupItem& it : items) {
    // emplace keeps the stored time of an id already present.
    auto [pos, inserted] = store.emplace(it.id, firstRun ? 0 : now);
    it.firstSeen = pos->second;
    listed.insert(it.id);
  }
  // Dropping unlisted ids means an item that disappears and returns later counts as new again.
  std::erase_if(store, [&](const auto& kv) { return !listed.count(kv.first); });
}

}  // namespace vm
