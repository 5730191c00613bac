/*
 * Keeps the measurement cache consistent through lexical path normalisation, so one folder always
 * maps to one key. merge_disk_scan swaps in a fresh measurement, build_disk_view reads it back,
 * and remove_big_file keeps cached sizes honest after a deletion; all three hold the cache lock,
 * while the scanning slot has its own lock. The field tables at the end give each record's JSON
 * keys in writing order.
 */
#include "storage/disk/disk_model.h"

#include <algorithm>
#include <mutex>

#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/records.h"
#include "core/records/utf8.h"
#include "platform/system.h"
#include "storage/disk/disk_state.h"

namespace vm {

std::string normalize_path(std::string_view path) {
  if (path.empty()) return {};
  bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // The bound includes path.size() so the last component is handled even without a trailing "/";
  // it then sets pos to size+1 and ends the loop. For example, "/a/./b/../c/" leaves the parts a
  // and c, giving "/a/c".
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view c = path.substr(pos, end - pos);
    if (c.empty() || c == ".") {
      // dropped
    } else if (c == "..") {
      // A ".." pops only a real component, so a relative "../../x" keeps both leading ".." parts;
      // in an absolute path a ".." with nothing before it is dropped.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(c);  // "/.." is "/"
    } else {
      parts.push_back(c);
    }
    pos = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // A relative path that cancels out, such as "a/..", becomes "." rather than "".
  if (out.empty()) out = ".";
  return out;
}

std::string expand_tilde(std::string_view path) {
  if (!path.empty() && path.front() == '~') return normalize_path(home_dir() + std::string(path.substr(1)));
  return normalize_path(path);
}

// The prefix must end on a component boundary: base "/a" contains "/a/b" but not "/ab". Base "/"
// contains every absolute path through the trailing "/" check.
bool path_within(std::string_view path, std::string_view base) {
  if (base.empty()) return false;
  if (path.substr(0, base.size()) != base) return false;
  if (path.size() == base.size()) return true;
  return base.back() == '/' || path[base.size()] == '/';
}

void sort_largest_first(std::vector<DiskEntry>& v) {
  // A stable sort keeps listing order among equal sizes, which TopEntries relies on seq to
  // reproduce.
  std::stable_sort(v.begin(), v.end(), [](const DiskEntry& a, const DiskEntry& b) { return a.size > b.size; });
}
void sort_largest_first(std::vector<BigFile>& v) {
  std::stable_sort(v.begin(), v.end(), [](const BigFile& a, const BigFile& b) { return a.size > b.size; });
}

void merge_disk_scan(DiskState& s, const std::string& root, std::unordered_map<std::string, DiskNode> nodes,
                     std::vector<BigFile> big) {
  std::string r = normalize_path(root);
  std::lock_guard l(s.cacheMu);
  DiskCacheData& cache = s.cache;
  // Every node at or below the root goes first, so folders that vanished since the last
  // measurement drop out instead of lingering.
  std::erase_if(cache.nodes, [&](const auto& kv) { return path_within(kv.first, r); });
  for (auto& [k, n] : nodes) cache.nodes[normalize_path(k)] = std::move(n);
  // Only big files strictly below the root are replaced. The new ones are appended, re-sorted and
  // cut back to kCacheBig.
  std::erase_if(cache.big, [&](const BigFile& b) { return b.path != r && path_within(b.path, r); });
  for (BigFile& b : big) cache.big.push_back(std::move(b));
  sort_largest_first(cache.big);
  if (cache.big.size() > kCacheBig) cache.big.resize(kCacheBig);
}

DiskView build_disk_view(DiskState& s, const std::string& path) {
  DiskView v;
  v.path = normalize_path(path);
  std::lock_guard l(s.cacheMu);
  for (const BigFile& b : s.cache.big)
    if (b.path != v.path && path_within(b.path, v.path)) v.big.push_back(b);
  sort_largest_first(v.big);
  if (v.big.size() > kViewBig) v.big.resize(kViewBig);
  // There is a node only when exactly this path was measured; an ancestor's measurement alone does
  // not supply one.
  if (auto it = s.cache.nodes.find(v.path); it != s.cache.nodes.end()) v.node = it->second;
  v.scanning = scanning_path(s);
  return v;
}

uint64_t remove_big_file(DiskState& s, const std::string& path) {
  std::string p = normalize_path(path);
  std::lock_guard l(s.cacheMu);
  DiskCacheData& cache = s.cache;
  uint64_t freed = 0;
  bool found = false;
  for (const BigFile& b : cache.big) {
    if (b.path == p) {
      freed = b.size;
      found = true;
      break;
    }
  }
  if (!found) return 0;
  std::erase_if(cache.big, [&](const BigFile& b) { return b.path == p; });
  // The folders that held the file no longer do: their sizes drop by what
  // left, instead of showing a size this program just made false.
  for (auto& [key, node] : cache.nodes) {
    // This skips the file's own key and every node that is not an ancestor. For key "/a" and file
    // "/a/b/c.bin", rest is "b/c.bin" and the entry looked up is "b".
    if (key == p || !path_within(p, key)) continue;
    std::string_view rest = std::string_view(p).substr(key.size());
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::string first = to_valid_utf8(rest.substr(0, rest.find('/')));
    // Subtractions are clamped at zero so a stale size cannot wrap around below zero.
    node.size -= std::min(node.size, freed);
    auto it = std::find_if(node.items.begin(), node.items.end(), [&](const DiskEntry& e) { return e.name == first; });
    if (it != node.items.end()) {
      it->size -= std::min(it->size, freed);
      sort_largest_first(node.items);
    } else if (node.restCount > 0) {
      node.restSize -= std::min(node.restSize, freed);
    }
  }
  return freed;
}

bool try_start_scanning(DiskState& s, const std::string& path) {
  std::lock_guard l(s.scanningMu);
  // Only one measurement runs at a time; the caller must call clear_scanning when it finishes.
  if (s.scanning) return false;
  s.scanning = path;
  return true;
}

void clear_scanning(DiskState& s) {
  std::lock_guard l(s.scanningMu);
  s.scanning.reset();
}

std::optional<std::string> scanning_path(DiskState& s) {
  std::lock_guard l(s.scanningMu);
  return s.scanning;
}

namespace {

// Each table lists a record's JSON keys in order for write_fields, keeping output key order fixed.
constexpr auto kDiskEntryFields = [](auto& e, auto&& field) {
  field("name", e.name);
  field("size", e.size);
  field("dir", e.dir);
};

constexpr auto kDiskNodeFields = [](auto& n, auto&& field) {
  field("size", n.size);
  field("items", n.items);
  field("restCount", n.restCount);
  field("restSize", n.restSize);
  field("at", n.at);
};

constexpr auto kBigFileFields = [](auto& b, auto&& field) {
  field("path", b.path);
  field("size", b.size);
  field("mtime", b.mtime);
};

}  // namespace

void write_json(JsonOut& o, const DiskEntry& e) { write_fields(o, e, kDiskEntryFields); }
void write_json(JsonOut& o, const DiskNode& n) { write_fields(o, n, kDiskNodeFields); }
void write_json(JsonOut& o, const BigFile& b) { write_fields(o, b, kBigFileFields); }

namespace {

constexpr auto kDiskViewFields = [](auto& v, auto&& field) {
  field("path", v.path);
  field("node", v.node);
  field("big", v.big);
  field("scanning", v.scanning);
};

}  // namespace

void write_json(JsonOut& o, const DiskView& v) { write_fields(o, v, kDiskViewFields); }

std::string write_disk_view(const DiskView& v) {
  JsonOut o;
  write_json(o, v);
  return o.take();
}

}  // namespace vm
