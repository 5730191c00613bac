/*
 * Holds the fixed table of per-user cache folders and the pure rules of the junk scan. JunkItem
 * and JunkList go to JSON through field lists. The other helpers turn home paths into display
 * form, parse Docker df lines and reclaimable sizes into command items, pull simulator udids from
 * a listing, and build a node_modules item from a size and a stamp time. None of them touch the
 * file system; the caller supplies sizes and times.
 */
#include "storage/junk/junk_model.h"

#include <cmath>
#include <limits>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/records.h"
#include "core/util/text.h"

namespace vm {
namespace {

// junk_catalogue returns a span over this static array, so the rows live for the whole program.
const JunkCategory kCatalogue[] = {
    {"npm", kGroupPackages, "npm 下载缓存", ".npm/_cacache", true, "装包时重新下载"},
    {"yarn", kGroupPackages, "Yarn 下载缓存", ".cache/yarn", true, "装包时重新下载"},
    {"bun", kGroupPackages, "Bun 下载缓存", ".bun/install/cache", true, "装包时重新下载"},
    {"pip", kGroupPackages, "pip 下载缓存", ".cache/pip", true, "装包时重新下载"},
    {"go-build", kGroupPackages, "Go 编译缓存", ".cache/go-build", true, "下次编译重新生成"},
    {"cargo-cache", kGroupPackages, "Cargo 下载的包", ".cargo/registry/cache", true, "编译时重新下载"},
    {"cargo-src", kGroupPackages, "Cargo 解压的源码", ".cargo/registry/src", false, "编译时从下载的包重新解压"},
    {"gradle", kGroupPackages, "Gradle 缓存", ".gradle/caches", false, "安卓、Java 项目下次编译要重新下载依赖"},
    {"pub", kGroupPackages, "Flutter / Dart 包", ".pub-cache", false, "flutter pub get 时重新下载，几 GB"},
    {"homebrew", kGroupPackages, "Homebrew 安装包", ".cache/Homebrew", true, "装好以后就用不到了"},
    {"playwright", kGroupOther, "Playwright 浏览器", ".cache/ms-playwright", false,
     "自动化测试用的浏览器，删了要重新下载"},
    {"puppeteer", kGroupOther, "Puppeteer 浏览器", ".cache/puppeteer", false, "删了要重新下载"},
    {"electron", kGroupOther, "Electron 下载缓存", ".cache/electron", true, "打包 Electron 时重新下载"},
    {"node-gyp", kGroupOther, "node-gyp 头文件", ".cache/node-gyp", true, "编译原生模块时重新下载"},
    {"typescript", kGroupOther, "TypeScript 类型缓存", ".cache/typescript", true, "编辑器用到时重新下载"},
    {"deno", kGroupOther, "Deno 缓存", ".cache/deno", true, "运行时重新下载"},
    {"unity", kGroupOther, "Unity 编辑器缓存", ".cache/unity3d", true, "Unity 打开时重新生成"},
    {"android-cache", kGroupOther, "安卓 SDK 下载缓存", ".android/cache", true, "SDK 管理器用到时重新下载"},
};

// The paths and the command stay in the process.
constexpr auto kJunkItemFields = [](auto& it, auto&& field) {
  field("id", it.id);
  field("group", it.group);
  field("label", it.label);
  field("path", it.path);
  field("size", it.size);
  field("safe", it.safe);
  field("note", it.note);
  field("how", it.how);
  field("mtime", it.mtime);
};

constexpr auto kJunkListFields = [](auto& l, auto&& field) {
  field("items", l.items);
  field("at", l.at);
  field("scanning", l.scanning);
};

// Tests ASCII letters directly, independent of locale.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::span<const JunkCategory> junk_catalogue() { return kCatalogue; }

void write_json(JsonOut& o, const JunkItem& it) { write_fields(o, it, kJunkItemFields); }
void write_json(JsonOut& o, const JunkList& l) { write_fields(o, l, kJunkListFields); }

std::string write_junk_item(const JunkItem& item) { return to_json(item); }
std::string write_junk_list(const JunkList& list) { return to_json(list); }

std::string tilde_path(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // An empty or "/" home never matches. A prefix that ends mid-component falls through; e.g. home
  // "/home/u" leaves "/home/user/x" unchanged, since its rest "ser/x" does not start with '/'.
  if (!home.empty() && home != "/" && path.substr(0, home.size()) == home) {
    std::string_view rest = path.substr(home.size());
    // A path equal to home gives "~/", and slashes after home collapse, so "/home/u//a" gives
    // "~/a".
    if (rest.empty()) return "~/";
    if (rest.front() == '/') {
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      return "~/" + std::string(rest);
    }
  }
  return std::string(path);
}

uint64_t docker_size(std::string_view text) {
  // Only the first whitespace-separated word is read, so "2.5GB (40%)" yields "2.5GB".
  size_t b = text.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return 0;
  size_t e = text.find_first_of(" \t\r\n\f\v", b);
  std::string_view word = text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  // The number is everything before the first ASCII letter; "2.5GB" splits into "2.5" and "GB",
  // giving 2.5 × 1e9 = 2500000000.
  size_t cut = 0;
  while (cut < word.size() && !is_ascii_alpha(word[cut])) ++cut;
  std::string number(word.substr(0, cut));
  std::string unit(word.substr(cut));
  // Upper-cases ASCII letters so "kB" and "gb" match the unit table.
  for (char& c : unit) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  double n = 0;
  // Text with no digit, a partly parsed number such as "1.2.3", or a stod exception all give 0.
  bool digits = number.find_first_of("0123456789") != std::string::npos;
  if (digits) {
    size_t used = 0;
    try {
      n = std::stod(number, &used);
      if (used != number.size()) n = 0;
    } catch (...) {
      n = 0;
    }
  }
  // An unknown or empty unit leaves factor 1, so "512B" gives 512.
  double factor = 1;
  if (unit == "K" || unit == "KB") factor = 1e3;
  else if (unit == "M" || unit == "MB") factor = 1e6;
  else if (unit == "G" || unit == "GB") factor = 1e9;
  else if (unit == "T" || unit == "TB") factor = 1e12;
  double v = std::trunc(n * factor);
  // !(v > 0) also catches NaN, and it catches negative values before they reach the cast.
  if (!(v > 0)) return 0;
  // The literal rounds to 2^64 as a double, so values at or above it saturate instead of
  // overflowing the cast.
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return uint64_t(v);
}

std::vector<JunkItem> docker_items(std::string_view output) {
  std::vector<JunkItem> out;
  // Each line is parsed on its own. Lines that fail to parse, are not objects or have another Type
  // are skipped, and a missing Reclaimable gives size 0.
  for (std::string_view line : split_lines(output)) {
    Json v;
    try {
      v = parse_json(line);
    } catch (...) {
      continue;
    }
    if (!v.is_object()) continue;
    std::string type = v.contains("Type") && v["Type"].is_string() ? v["Type"].get<std::string>() : "";
    std::string rec =
        v.contains("Reclaimable") && v["Reclaimable"].is_string() ? v["Reclaimable"].get<std::string>() : "";
    JunkItem it;
    if (type == "Build Cache") {
      it.id = "docker-build";
      it.label = "Docker 构建缓存";
      it.cmd = "docker builder prune -af";
      it.note = "下次构建重新生成";
      it.safe = true;
    } else if (type == "Images") {
      it.id = "docker-images";
      it.label = "Docker 没在用的镜像";
      it.cmd = "docker image prune -af";
      it.note = "删掉没有容器在用的镜像，要用时重新拉";
      it.safe = false;
    } else {
      continue;
    }
    it.group = kGroupOther;
    // A command item has no folder, so path carries the command text for display.
    it.path = *it.cmd;
    it.how = "cmd";
    it.size = docker_size(rec);
    out.push_back(std::move(it));
  }
  return out;
}

// nullopt when the JSON is invalid or lacks a devices object. Runtimes whose value is not an
// array, and devices without a string udid, are skipped, so an empty vector means a valid report
// with no such devices.
std::optional<std::vector<std::string>> simctl_unavailable_udids(std::string_view output) {
  Json v;
  try {
    v = parse_json(output);
  } catch (...) {
    return std::nullopt;
  }
  if (!v.is_object() || !v.contains("devices") || !v["devices"].is_object()) return std::nullopt;
  std::vector<std::string> udids;
  for (const auto& [runtime, list] : v["devices"].items()) {
    if (!list.is_array()) continue;
    for (const Json& d : list) {
      if (d.is_object() && d.contains("udid") && d["udid"].is_string()) udids.push_back(d["udid"].get<std::string>());
    }
  }
  return udids;
}

std::optional<JunkItem> project_item(const std::string& nodeModules, const std::string& home, uint64_t size,
                                     uint64_t newest, uint64_t start) {
  size_t slash = nodeModules.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  // A node_modules folder directly under "/" gives project "/" and an empty label.
  std::string project = slash == 0 ? "/" : nodeModules.substr(0, slash);
  if (size < kMinProjectSize) return std::nullopt;
  // A stamp newer than the scan start counts as age 0 instead of wrapping.
  uint64_t age = newest > start ? 0 : start - newest;
  JunkItem it;
  it.id = "nm:" + nodeModules;
  it.group = kGroupProjects;
  it.label = project == "/" ? "" : base_name(project);
  it.path = tilde_path(project, home);
  it.size = size;
  // Days are whole and rounded down; e.g. an age of 90000 s reads as 1 day, and under 86400 s gets
  // the same-day note.
  it.note = age < 86400 ? std::string("今天还动过") : std::to_string(age / 86400) + " 天没动过，要用时重新装";
  it.how = "trash";
  it.mtime = newest;
  // An age of 5184000 s is safe; one second less is not.
  it.safe = age >= kSafeAgeSecs;
  // Cleaning acts on paths, so the node_modules folder itself goes, while path shows the project
  // folder.
  it.paths = {nodeModules};
  return it;
}

}  // namespace vm
