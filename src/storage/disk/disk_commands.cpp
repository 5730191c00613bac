#include "storage/disk/disk_commands.h"

#include <mutex>
#include <thread>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/state/weekly_data.h"
#include "core/util/data_file.h"
#include "core/util/files.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/trash.h"
#include "platform/volumes.h"
#include "storage/disk/disk_measure.h"
#include "storage/disk/disk_model.h"

namespace vm {

std::optional<std::string> trash_target(const std::string& rawPath, const std::string& home) {
  // A ".." could lead out of the allowed folders once links are resolved.
  std::string_view p = rawPath;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t end = p.find('/', pos);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(pos, end - pos) == "..") return std::nullopt;
    pos = end + 1;
  }
  if (home.empty() || home.front() != '/') return std::nullopt;
  std::string h = normalize_path(home);
  std::string path = rawPath.starts_with("~") ? normalize_path(h + rawPath.substr(1)) : normalize_path(rawPath);
  if (path.empty() || path.front() != '/') return std::nullopt;
  for (const std::string& base :
       {h, std::string("/Volumes"), std::string("/media"), std::string("/run/media"), std::string("/mnt")})
    if (path != base && path_within(path, base)) return path;
  return std::nullopt;
}

namespace {

std::mutex diskMu;
DiskToday diskToday;

Reply disk_info(App&) {
  auto [read, write] = read_disk_counters();
  uint64_t swap = swapout_bytes();
  uint64_t boot = boot_time();
  std::string bootId = read_boot_id("/");
  DiskToday t;
  {
    std::lock_guard l(diskMu);
    update_disk_today(diskToday, write, swap, boot, bootId, day_key(now_ms()));
    t = diskToday;
  }
  // Only local filesystems are asked: a dead network or FUSE mount would
  // hold the main thread in statvfs.
  std::vector<Volume> volumes = read_volumes("/");
  JsonOut o;
  o.begin_object().key("volumes").begin_array();
  for (const Volume& v : volumes) {
    o.begin_object().field("name", v.name).field("mount", v.mount).field("total", v.total).field("free", v.free);
    o.field("internal", v.internal).end_object();
  }
  o.end_array();
  o.field("bootRead", read).field("bootWrite", write).field("bootSwap", swap);
  o.field("todayWrite", today_write(t)).field("todaySwap", today_swap(t)).field("bootTime", boot);
  o.end_object();
  return o.take();
}

Reply disk_cached(App&, const std::string& path) { return write_disk_view(build_disk_view(expand_tilde(path))); }

Reply disk_scan(App& app, const std::string& path) {
  Shell* shell = &app.shell;
  auto v = disk_scan_path(path, [shell](std::string payload) { shell->emit_all("disk-item", std::move(payload)); });
  if (!v) return err(v.error());
  return write_disk_view(*v);
}

Reply disk_trash(App& app, const std::string& raw) {
  auto path = trash_target(raw, home_dir());
  if (!path) return err("只能清理家目录和外接盘里的文件");
  auto flags = trash_paths({*path});
  if (flags.empty() || !flags[0]) return err("没移成，可能没权限或者文件已经不在了");
  uint64_t freed = remove_big_file(*path);
  {
    auto st = app.state.lock();
    record_cleaned(st->longTerm.weekly, freed);
  }
  return reply_null();
}

const Command kRows[] = {
    {"disk_cached", RunsOn::Main, [](App& app, ArgDecoder& a) -> Reply { return disk_cached(app, a.text("path")); }},
    {"disk_info", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return disk_info(app); }},
    {"disk_scan", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return disk_scan(app, a.text("path")); }},
    {"disk_trash", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return disk_trash(app, a.text("path")); }},
};

}  // namespace

CommandRows disk_commands() { return kRows; }

void restore_disk_today(const std::string& path) {
  auto text = read_data_file(path, kDiskTodayFileMax);
  if (!text) return;
  auto r = read_json_text<DiskToday>(*text);
  if (!r) {
    reject_data_file(path, *text, "不是今日磁盘写入记录");
    return;
  }
  std::lock_guard l(diskMu);
  diskToday = std::move(*r);
}

DiskToday disk_today_copy() {
  std::lock_guard l(diskMu);
  return diskToday;
}

void track_disk_today(const std::string& path) {
  std::string written;
  for (;;) {
    auto [read, write] = read_disk_counters();
    (void)read;
    uint64_t swap = swapout_bytes();
    std::string text;
    {
      std::lock_guard l(diskMu);
      update_disk_today(diskToday, write, swap, boot_time(), read_boot_id("/"), day_key(now_ms()));
      text = disk_today_json(diskToday);
    }
    // Unchanged counters are not written again; a failed write is tried
    // again next turn.
    if (text != written && write_file_atomic(path, text, true)) written = std::move(text);
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
}

}  // namespace vm
