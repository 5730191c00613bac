#include "storage/disk/disk_commands.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/utf8.h"
#include "core/settings/settings.h"
#include "core/state/subsystem_states.h"
#include "core/state/weekly_data.h"
#include "core/util/data_file.h"
#include "core/util/path_text.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/trash.h"
#include "platform/volumes.h"
#include "storage/disk/disk_measure.h"
#include "storage/disk/disk_model.h"
#include "storage/disk/disk_state.h"

namespace vm {

namespace {

// The home folder and the folders external volumes are mounted in. The home
// folder itself and each of these mount folders are refused on purpose,
// below: moving a whole home, or every mounted volume at once, to the Trash
// is never what a user means.
std::vector<std::string> trash_bases(const std::string& home) {
  return {home, "/Volumes", "/media", "/run/media", "/mnt"};
}

}  // namespace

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
  for (const std::string& base : trash_bases(h))
    if (path != base && path_within(path, base)) return path;
  return std::nullopt;
}

Result<std::string> trash_resolved(const std::string& rawPath, const std::string& home) {
  if (has_nul(rawPath) || has_nul(home)) return err(kPathHasNul);
  auto lexical = trash_target(rawPath, home);
  if (!lexical) return err(kTrashOutside);
  if (names_twin_entries(*lexical)) return err(kPathTwins);
  size_t slash = lexical->rfind('/');
  std::string parent = slash == 0 ? std::string("/") : lexical->substr(0, slash);
  std::string name = lexical->substr(slash + 1);
  int e = 0;
  auto realParent = real_path(parent, &e);
  if (!realParent) return err(e == ENOENT ? missing_path_error(*lexical, kTrashFailed) : std::string(kTrashFailed));
  std::string real = *realParent == "/" ? "/" + name : *realParent + "/" + name;
  // The bases as they really are too: a home reached through a link holds
  // its files under the link's target.
  std::string realHome = real_path(normalize_path(home)).value_or(normalize_path(home));
  for (const std::string& base : trash_bases(realHome)) {
    std::string rb = real_path(base).value_or(base);
    if (real != rb && path_within(real, rb)) return real;
  }
  return err(kTrashOutside);
}

namespace {

DiskState& disk_state(App& app) { return app.states->get<DiskState>(); }

Reply disk_info(App& app) {
  DiskReading r = read_disk_reading();
  DiskToday t;
  {
    DiskState& s = disk_state(app);
    std::lock_guard l(s.todayMu);
    update_disk_today(s.today, r.write, r.swap, r.boot, r.bootId, r.day);
    t = s.today;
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
  o.field("bootRead", r.read).field("bootWrite", r.write).field("bootSwap", r.swap);
  o.field("todayWrite", today_write(t)).field("todaySwap", today_swap(t)).field("bootTime", r.boot);
  o.end_object();
  return o.take();
}

Reply disk_cached(App& app, const std::string& path) {
  if (has_nul(path)) return err(kPathHasNul);
  std::string p = expand_tilde(path);
  // The view answers the path it was asked for.
  if (p.size() > kPathMaxBytes) return err(kPathTooLong + quoted_part(path));
  // The figures kept for one twin must not show under the other's row. Only
  // a path carrying U+FFFD lists a folder, so ordinary paths cost nothing.
  if (names_twin_entries(p)) return err(kPathTwins);
  return write_disk_view(build_disk_view(disk_state(app), p));
}

Reply disk_scan(App& app, const std::string& path) {
  Shell* shell = &app.shell;
  auto v = disk_scan_path(disk_state(app), path,
                          [shell](std::string payload) { shell->emit_all("disk-item", std::move(payload)); });
  if (!v) return err(v.error());
  return write_disk_view(*v);
}

Reply disk_trash(App& app, const std::string& raw) {
  const std::string home = home_dir();
  auto path = trash_resolved(raw, home);
  if (!path) return err(path.error());
  int e = 0;
  if (!lpath_exists(*path, &e) && e == ENOENT && has_replacement(*path)) return err(kPathNotUtf8);
  auto flags = trash_paths({*path});
  if (flags.empty() || !flags[0]) return err(kTrashFailed);
  // The big-file list holds the paths as measured, before any link in them
  // was resolved.
  uint64_t freed = remove_big_file(disk_state(app), *trash_target(raw, home));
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

DiskReading read_disk_reading() {
  DiskReading r;
  std::tie(r.read, r.write) = read_disk_counters();
  r.swap = swapout_bytes();
  r.boot = boot_time();
  r.bootId = read_boot_id("/");
  r.day = day_key(now_ms());
  return r;
}

DiskToday disk_today_copy(App& app) {
  DiskState& s = disk_state(app);
  std::lock_guard l(s.todayMu);
  return s.today;
}

Tracker disk_today_tracker(App& app) { return disk_today_tracker(app, read_disk_reading); }

Tracker disk_today_tracker(App& app, std::function<DiskReading()> read) {
  std::string path = data_file(app.settingsPath, "disk-today.json");
  DiskState* s = &app.states->get<DiskState>();
  Tracker t;
  t.thread = "disk-today";
  t.period = std::chrono::seconds(60);
  t.restore = [s, path] {
    auto text = read_data_file(path, kDiskTodayFileMax);
    if (!text) return;
    auto r = read_json_text<DiskToday>(*text);
    if (!r) {
      reject_data_file(path, *text, "不是今日磁盘写入记录");
      return;
    }
    std::lock_guard l(s->todayMu);
    s->today = std::move(*r);
  };
  auto written = std::make_shared<LastWrite>();
  t.pass = [s, path, read = std::move(read), written] {
    DiskReading r = read();
    std::string text;
    {
      std::lock_guard l(s->todayMu);
      update_disk_today(s->today, r.write, r.swap, r.boot, r.bootId, r.day);
      text = disk_today_json(s->today);
    }
    auto reads = [](const std::string& t) { return read_json_text<DiskToday>(t).ok(); };
    write_data_file_if_changed(*written, path, text, true, reads);
  };
  return t;
}

}  // namespace vm
