#pragma once
// The space browser's records and the measurement cache (kept in the
// DiskState): one node per measured folder (and its large sub-folders), one
// list of big files found below any measured folder, and the slot naming the
// folder being measured now. Paths are normalised lexically before they are used as keys
// or compared, so "/x/", "/x/." and "/x" are one folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vm {

struct DiskEntry {
  std::string name;
  uint64_t size = 0;  // allocated bytes; a folder's whole tree plus its own blocks
  bool dir = false;
};

struct DiskNode {
  std::vector<DiskEntry> items;  // at most kNodeItems, largest first
  uint64_t size = 0;
  uint64_t restCount = 0;
  uint64_t restSize = 0;
  uint64_t at = 0;  // ms since the epoch when the measurement started
};

struct BigFile {
  std::string path;
  uint64_t size = 0;
  uint64_t mtime = 0;  // seconds; 0 for times before the epoch
};

struct DiskView {
  std::string path;
  std::optional<DiskNode> node;
  std::vector<BigFile> big;  // at most kViewBig, largest first
  std::optional<std::string> scanning;
};

constexpr size_t kNodeItems = 200;
constexpr size_t kCacheBig = 300;
constexpr size_t kViewBig = 50;

// Lexical normal form: "//" and "." components dropped, ".." takes away the
// component before it (never above "/"), no trailing "/" except for "/"
// itself. Relative paths stay relative; "" stays "".
std::string normalize_path(std::string_view path);
// A leading "~" replaced by the home folder (home_dir()), then normalised.
std::string expand_tilde(std::string_view path);
// `path` equals `base` or lies below it, component by component; both are
// taken as normalised. An empty base contains nothing.
bool path_within(std::string_view path, std::string_view base);

// Largest first; equal sizes keep their order.
void sort_largest_first(std::vector<DiskEntry>& v);
void sort_largest_first(std::vector<BigFile>& v);

// The whole cache, reached through the functions below (each takes the
// cache lock).
struct DiskCacheData {
  std::vector<BigFile> big;                         // at most kCacheBig, largest first
  std::unordered_map<std::string, DiskNode> nodes;  // keys normalised
};

struct DiskState;

// Under the cache lock: replaces the nodes and big files at and below
// `root` with those of one measurement.
void merge_disk_scan(DiskState& s, const std::string& root, std::unordered_map<std::string, DiskNode> nodes,
                     std::vector<BigFile> big);
// Node of exactly `path`, big files below it and the folder being measured.
DiskView build_disk_view(DiskState& s, const std::string& path);
// Drops every big file at `path`; answers the size of the first one (0 when
// none). That size also leaves every cached folder above the file: the
// node's size and the entry the file lay in.
uint64_t remove_big_file(DiskState& s, const std::string& path);

// The folder being measured: set only when empty (false when another runs).
bool try_start_scanning(DiskState& s, const std::string& path);
void clear_scanning(DiskState& s);
std::optional<std::string> scanning_path(DiskState& s);

class JsonOut;
void write_json(JsonOut& o, const DiskEntry& e);
void write_json(JsonOut& o, const DiskNode& n);
void write_json(JsonOut& o, const BigFile& b);
void write_json(JsonOut& o, const DiskView& v);
std::string write_disk_view(const DiskView& v);

}  // namespace vm
