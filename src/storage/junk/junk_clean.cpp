/*
 * Cleans chosen junk items while holding the cache lock. Unless the mode is "delete", folder items
 * go to the Trash in one batched call. Each command item then runs through the login shell, and in
 * delete mode each folder item is removed path by path. Ids that succeeded are erased from the
 * cache, which is published once if any did. run_junk_clean refuses NUL ids and turns thrown
 * exceptions into an error result, and write_clean_results serializes the outcome.
 */
#include "storage/junk/junk_clean.h"

#include <new>
#include <set>

#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/records.h"
#include "core/util/desktop_words.h"
#include "core/util/path_text.h"
#include "core/util/text.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "storage/junk/junk_fs.h"

namespace vm {
namespace {

// The last non-blank line, without its line ending; none when all are blank.
std::optional<std::string> last_line(const std::string& text) {
  std::optional<std::string> last;
  for (std::string_view line : split_lines(text))
    if (!trim(line).empty()) last = std::string(line);
  return last;
}

}  // namespace

std::string command_error_line(const std::string& out, const std::string& err) {
  if (auto l = last_line(out)) return *l;
  if (auto l = last_line(err)) return *l;
  return kCommandFailed;
}

std::vector<CleanResult> clean_junk(JunkCache& cache, const std::vector<std::string>& ids, const std::string& mode,
                                    const CleanTools& tools) {
  std::lock_guard lock(cache.mu);
  // Items are picked in cache order, not in the order of ids; duplicate ids collapse, and unknown
  // ids produce no result at all.
  std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<const JunkItem*> picked;
  for (const JunkItem& it : cache.items) {
    if (wanted.count(it.id)) picked.push_back(&it);
  }
  // Any mode other than "delete" takes the Trash path.
  bool del = mode == "delete";

  std::vector<CleanResult> results;
  if (!del) {
    std::vector<const JunkItem*> trashSet;
    std::vector<std::string> paths;
    for (const JunkItem* it : picked) {
      if (it->cmd) continue;
      trashSet.push_back(it);
      paths.insert(paths.end(), it->paths.begin(), it->paths.end());
    }
    std::vector<bool> flags;
    // All paths go in one call, flattened in item order; with no trash function the flags stay
    // empty and every Trash item fails.
    if (!paths.empty() && tools.trash) flags = tools.trash(paths);
    // A short answer counts the paths it does not cover as failed.
    size_t next = 0;
    for (const JunkItem* it : trashSet) {
      bool all = true;
      // next advances past every path of an item even after a failed flag, so it stays aligned
      // with the flattened list; e.g. items with 2 paths and 1 path read flags[0..1] and flags[2].
      for (size_t k = 0; k < it->paths.size(); ++k, ++next) all = all && next < flags.size() && flags[next];
      if (all) results.push_back({it->id, true, it->size, ""});
      else results.push_back({it->id, false, 0, desktop_words(kTrashFailed)});
    }
  }

  // Command items run here in both modes; in Trash mode folder items were handled above and match
  // neither branch.
  for (const JunkItem* it : picked) {
    if (it->cmd) {
      ToolRun r = run_tool(tools.shell, {"-lc", *it->cmd}, ToolLimits{tools.limitSecs, kCommandKeep, true});
      if (r.outcome == ToolRun::Outcome::TimedOut) results.push_back({it->id, false, 0, kCommandTimeout});
      else if (r.outcome == ToolRun::Outcome::CannotStart)
        results.push_back({it->id, false, 0, kCommandNoStart + os_error_text(r.startError)});
      else if (r.outcome != ToolRun::Outcome::Done) results.push_back({it->id, false, 0, kCommandFailed});
      else if (r.output.success) results.push_back({it->id, true, it->size, ""});
      else results.push_back({it->id, false, 0, command_error_line(r.output.out, r.output.err)});
    } else if (del) {
      std::string lastErr;
      for (const std::string& p : it->paths) {
        std::string e = remove_tree(p);
        // Every path is attempted; only the last error text is kept.
        if (!e.empty()) lastErr = std::move(e);
      }
      if (lastErr.empty()) {
        results.push_back({it->id, true, it->size, ""});
      } else {
        // A partial delete reports the size minus what is still allocated, clamped at 0; e.g. size
        // 100 MB with 30 MB left reports 70 MB freed.
        uint64_t remaining = 0;
        for (const std::string& p : it->paths) remaining += tree_allocated_size(p);
        results.push_back({it->id, false, remaining > it->size ? 0 : it->size - remaining, lastErr});
      }
    }
  }

  std::set<std::string> done;
  for (const CleanResult& r : results) {
    if (r.ok) done.insert(r.id);
  }
  if (!done.empty()) {
    std::erase_if(cache.items, [&](const JunkItem& it) { return done.count(it.id) > 0; });
    cache.publish();
  }
  return results;
}

Result<std::vector<CleanResult>> run_junk_clean(JunkCache& cache, const std::vector<std::string>& ids,
                                                const std::string& mode, const CleanTools& tools) {
  // Checked before the cache lock is taken, so a refused request cleans nothing.
  for (const std::string& id : ids)
    if (has_nul(id)) return err(kPathHasNul);
  try {
    return clean_junk(cache, ids, mode, tools);
  } catch (const std::bad_alloc&) {
    return err(kCleanNoMemory);
  } catch (...) {
    return err(kCleanBroke);
  }
}

namespace {

constexpr auto kCleanResultFields = [](auto& r, auto&& field) {
  field("id", r.id);
  field("ok", r.ok);
  field("freed", r.freed);
  field("error", r.error);
};

}  // namespace

void write_json(JsonOut& o, const CleanResult& r) { write_fields(o, r, kCleanResultFields); }

std::string write_clean_results(const std::vector<CleanResult>& results) { return to_json(results); }

}  // namespace vm
