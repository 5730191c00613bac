/*
 * Adds the junk commands to the command table. junk_cached answers the last snapshot, and
 * junk_scan runs a scan that passes each found item to emit_all as a "junk-item" event. junk_clean
 * cleans the chosen ids and adds the freed bytes to the weekly record.
 */
#include "storage/junk/junk_commands.h"

#include <string>
#include <vector>

#include "core/state/subsystem_states.h"
#include "core/state/weekly_data.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/trash.h"
#include "storage/junk/junk_clean.h"
#include "storage/junk/junk_scan.h"

namespace vm {
namespace {

constexpr const char* kNoHome = "找不到家目录（HOME 没设置，也查不到账户信息），没法扫描";

Reply junk_cached(App& app) { return write_junk_list(app.states->get<JunkCache>().snapshot()); }

Reply junk_scan(App& app) {
  std::string home = home_dir();
  if (home.empty()) return err(kNoHome);
  JunkCache& cache = app.states->get<JunkCache>();
  // busy admits one scan at a time; a request made during a scan gets the current snapshot instead
  // of waiting.
  if (cache.busy.exchange(true)) return write_junk_list(cache.snapshot());
  ScanContext ctx = junk_scan_context(home);
  Shell* shell = &app.shell;
  ctx.onItem = [shell](const JunkItem& it) { shell->emit_all("junk-item", write_junk_item(it)); };
  // Any exception from the scan is swallowed, so busy is always reset and the reply still carries
  // what the cache holds.
  try {
    scan_junk(cache, ctx);
  } catch (...) {
  }
  cache.busy = false;
  return write_junk_list(cache.snapshot());
}

Reply junk_clean(App& app, const std::vector<std::string>& ids, const std::string& mode) {
  CleanTools tools;
  tools.shell = login_shell();
  tools.trash = trash_paths;
  auto results = run_junk_clean(app.states->get<JunkCache>(), ids, mode, tools);
  if (!results) return err(results.error());
  // Failed items are summed too, since a partial delete can report freed bytes.
  uint64_t sum = 0;
  for (const CleanResult& r : *results) sum += r.freed;
  {
    // The app state lock is held only while recording the total.
    auto st = app.state.lock();
    record_cleaned(st->longTerm.weekly, sum);
  }
  return write_clean_results(*results);
}

const Command kRows[] = {
    {"junk_cached", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return junk_cached(app); }},
    {"junk_scan", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return junk_scan(app); }},
    {"junk_clean", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply {
       auto ids = a.texts("ids");
       std::string mode = a.choice("mode", {"trash", "delete"});
       return junk_clean(app, ids, mode);
     }},
};

}  // namespace

CommandRows junk_commands() { return kRows; }

}  // namespace vm
