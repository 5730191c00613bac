#pragma once
// Cleaning chosen junk items: folders to the Trash together (or deleted),
// command items through their own clean-up command.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/junk/junk_scan.h"

namespace vm {

struct CleanResult {
  std::string id;
  bool ok = false;
  uint64_t freed = 0;
  std::string error;
};

struct CleanTools {
  std::string shell;  // login shell, run with "-lc" and the command
  uint64_t limitSecs = 600;
  // One flag per path, true when the path is now in the Trash.
  std::function<std::vector<bool>(const std::vector<std::string>&)> trash;
};

inline constexpr const char* kTrashFailed = "移不到废纸篓（可能没权限或正被占用）";
inline constexpr const char* kCommandTimeout = "命令跑太久或找不到";
inline constexpr const char* kCommandFailed = "命令出错了";

// Holds the cache lock through the whole clean; removes the cleaned items.
std::vector<CleanResult> clean_junk(JunkCache& cache, const std::vector<std::string>& ids, const std::string& mode,
                                    const CleanTools& tools);

std::string write_clean_results(const std::vector<CleanResult>& results);

// The line a failed command reports: the last non-blank line of stdout,
// else of stderr, else "命令出错了".
std::string command_error_line(const std::string& out, const std::string& err);

}  // namespace vm
