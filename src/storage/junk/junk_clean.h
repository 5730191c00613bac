#pragma once
// Cleaning chosen junk items: folders to the Trash together (or deleted),
// command items through their own clean-up command.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records/result.h"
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
inline constexpr const char* kCommandTimeout = "命令跑太久，已经停掉了";
inline constexpr const char* kCommandNoStart = "命令启动不了：";  // followed by the system's reason
inline constexpr const char* kCommandFailed = "命令出错了";
inline constexpr const char* kCleanNoMemory = "内存不够，没清完";
inline constexpr const char* kCleanBroke = "清理中途出错了，没清完";

// What is kept of a clean-up command's output: its last line is all a
// failure shows, and 64 KiB holds the last line of any tool that writes
// lines.
inline constexpr size_t kCommandKeep = 64 << 10;

// Holds the cache lock through the whole clean; removes the cleaned items.
std::vector<CleanResult> clean_junk(JunkCache& cache, const std::vector<std::string>& ids, const std::string& mode,
                                    const CleanTools& tools);

// The command's whole answer: clean_junk's results, or an error when the
// clean itself broke off (out of memory, a fault). Ids holding a NUL are
// refused before anything is cleaned.
Result<std::vector<CleanResult>> run_junk_clean(JunkCache& cache, const std::vector<std::string>& ids,
                                                const std::string& mode, const CleanTools& tools);

class JsonOut;
void write_json(JsonOut& o, const CleanResult& r);
std::string write_clean_results(const std::vector<CleanResult>& results);

// The line a failed command reports: the last non-blank line of stdout,
// else of stderr, else "命令出错了".
std::string command_error_line(const std::string& out, const std::string& err);

}  // namespace vm
