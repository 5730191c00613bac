/*
 * Finds which package owns each file with `dpkg-query -S`, remembering every answer together with
 * a stamp of the file's device, inode, size and modification time. A path is sent to the tool only
 * when it has no stamp on record or its stamp differs. owners holds mu_ for the whole call,
 * including the tool run, so concurrent callers wait for one answer instead of each running the
 * tool.
 */
#include "storage/startup/package_owners.h"

#include <sys/stat.h>

#include <optional>
#include <set>

#include "platform/startup_sources.h"
#include "platform/system.h"

namespace vm {
namespace {

// Uses stat, so a symlink is stamped by the file it points to.
std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

std::map<std::string, std::string> PackageOwnerCache::owners(const std::vector<std::string>& paths,
                                                             const std::string& root, const std::string& dpkgQuery,
                                                             uint64_t limitSecs) {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  std::map<std::string, Stamp> ask;
  // The set removes duplicate paths and also serves as the keep list below.
  std::set<std::string> asked(paths.begin(), paths.end());
  for (const std::string& p : asked) {
    auto st = stat_of(root + p);
    if (!st) continue;
    Stamp s{uint64_t(st->st_dev), uint64_t(st->st_ino), uint64_t(st->st_size),
            int64_t(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec};
    auto k = known_.find(p);
    // A remembered "no package" answer is also reused, so unowned files are not asked about again.
    if (k != known_.end() && k->second.stamp == s) {
      if (!k->second.package.empty()) out[p] = k->second.package;
    } else {
      ask[p] = s;
    }
  }
  // Entries for paths missing from this call are forgotten, so the memory holds only the current
  // listing's paths.
  std::erase_if(known_, [&](const auto& kv) { return !asked.count(kv.first); });
  if (ask.empty()) return out;

  // "--" keeps a path that starts with '-' from being read as an option.
  std::vector<std::string> args = {"-S", "--"};
  for (const auto& [p, s] : ask) {
    args.push_back(p);
    if (std::string twin = merged_usr_twin(p); !twin.empty()) args.push_back(twin);
  }
  auto r = run_with_timeout(dpkgQuery, args, limitSecs);
  // dpkg-query ends with 1 when some path is no package's: only a run that
  // could not start or ended some other way tells nothing.
  if (!r || (r->exitCode != 0 && r->exitCode != 1)) return out;
  auto found = parse_dpkg_owners(r->out);
  for (const auto& [p, s] : ask) {
    auto f = found.find(p);
    // The answer may come under the other spelling of a merged-/usr path.
    if (f == found.end()) f = found.find(merged_usr_twin(p));
    std::string pkg = f == found.end() ? std::string() : f->second;
    if (!pkg.empty()) out[p] = pkg;
    // No-package answers are stored too, under the new stamp.
    known_[p] = Known{s, pkg};
  }
  return out;
}

}  // namespace vm
