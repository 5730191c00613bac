#pragma once
// Which package installed a file, remembered per file. The package database
// answers many paths in one dpkg-query run, but every run reads every
// package's file list (over half a second), so a path is asked about again
// only when its file changed (another inode, size or modification time).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

class PackageOwnerCache {
 public:
  // The owning package of each of `paths` (absolute, below `root`) that has
  // one. One run of `dpkgQuery` at most, for the paths not remembered, under
  // both spellings of a merged-/usr path. A run that fails leaves nothing
  // remembered. Entries of paths not asked for this time are forgotten.
  std::map<std::string, std::string> owners(const std::vector<std::string>& paths, const std::string& root,
                                            const std::string& dpkgQuery, uint64_t limitSecs);

 private:
  struct Stamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Known {
    Stamp stamp;
    std::string package;  // empty: no package has it
  };
  std::mutex mu_;
  std::map<std::string, Known> known_;
};

}  // namespace vm
