#pragma once
// The junk catalogue, the item record, its JSON and the pure rules of the
// scan: display paths, Docker's reclaimable sizes, project ages.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct JunkCategory {
  const char* id;
  const char* group;
  const char* label;
  const char* path;  // relative to the home folder
  bool safe;
  const char* note;
};

// The Linux locations of the developer caches, in the order the workers
// take them. Xcode, its simulators, CocoaPods and SwiftPM have no Linux
// location and are not listed.
std::span<const JunkCategory> junk_catalogue();

inline constexpr const char* kGroupXcode = "Xcode 和模拟器";
inline constexpr const char* kGroupPackages = "包管理器缓存";
inline constexpr const char* kGroupOther = "浏览器、引擎和其他";
inline constexpr const char* kGroupProjects = "项目里的 node_modules";

// Where the pnpm store and the Go module cache live below the home folder.
inline constexpr const char* kPnpmStore = ".local/share/pnpm/store";
inline constexpr const char* kGoModCache = "go/pkg/mod";

inline constexpr uint64_t kMinItemSize = 1048576;     // 1 MiB
inline constexpr uint64_t kMinProjectSize = 5242880;  // 5 MiB
inline constexpr uint64_t kSafeAgeSecs = 5184000;     // 60 days

struct JunkItem {
  std::string id;
  std::string group;
  std::string label;
  std::string path;  // display form, or the command text of a command item
  uint64_t size = 0;
  bool safe = false;
  std::string note;
  std::string how;  // "trash" or "cmd"
  uint64_t mtime = 0;
  // Kept in the process, never sent.
  std::vector<std::string> paths;
  std::optional<std::string> cmd;
};

struct JunkList {
  std::vector<JunkItem> items;
  uint64_t at = 0;
  bool scanning = false;
};

class JsonOut;
void write_json(JsonOut& o, const JunkItem& it);
void write_json(JsonOut& o, const JunkList& l);
std::string write_junk_item(const JunkItem& item);
std::string write_junk_list(const JunkList& list);

// "~/rest" for a path under `home` (whole components), else the path itself.
std::string tilde_path(std::string_view path, std::string_view home);

// Docker's "Reclaimable" text ("2.5GB (40%)") in bytes, decimal units.
uint64_t docker_size(std::string_view reclaimable);

// The items of `docker system df --format '{{json .}}'` output: the build
// cache and the unused images, in the order of the lines.
std::vector<JunkItem> docker_items(std::string_view output);

// The udids of `xcrun simctl list devices unavailable -j` output; none
// when the output is not such a report.
std::optional<std::vector<std::string>> simctl_unavailable_udids(std::string_view output);

// A project's node_modules item, or none below 5 MiB. `newest` is the
// newest time among the project's stamps, `start` the scan's start (both
// seconds since the epoch).
std::optional<JunkItem> project_item(const std::string& nodeModules, const std::string& home, uint64_t size,
                                     uint64_t newest, uint64_t start);

}  // namespace vm
