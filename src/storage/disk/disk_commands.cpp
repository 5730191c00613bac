#include "storage/disk/disk_commands.h"

#include <cstdlib>
#include <mutex>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "platform/linux/files.h"
#include "platform/system.h"

namespace vm {

void read_record(const Json& v, DiskToday& t, const ReadCtx& c) {
  RecordIn r(v, "DiskToday", c);
  r.opt("day", t.day);
  r.opt("boot", t.boot);
  r.opt("baseW", t.baseW);
  r.opt("baseSwap", t.baseSwap);
  r.opt("lastW", t.lastW);
  r.opt("lastSwap", t.lastSwap);
  r.opt("carryW", t.carryW);
  r.opt("carrySwap", t.carrySwap);
  r.done();
}

namespace {

std::mutex diskMu;
DiskToday diskToday;

Reply disk_info(App&) {
  JsonOut o;
  o.begin_object().key("volumes").begin_array().end_array();
  o.field("bootRead", uint64_t{0}).field("bootWrite", uint64_t{0}).field("bootSwap", swapout_bytes());
  o.field("todayWrite", uint64_t{0}).field("todaySwap", uint64_t{0}).field("bootTime", boot_time());
  o.end_object();
  return o.take();
}

Reply disk_cached(App&, const std::string& path) {
  std::string resolved = path;
  if (!path.empty() && path[0] == '~') {
    const char* home = std::getenv("HOME");
    resolved = std::string(home ? home : "") + path.substr(1);
  }
  JsonOut o;
  o.begin_object().field("path", resolved).key("node").null();
  o.key("big").begin_array().end_array().key("scanning").null().end_object();
  return o.take();
}

Reply disk_scan(App&, const std::string&) { return err(kNotAvailable); }
Reply disk_trash(App&, const std::string&) { return err(kNotAvailable); }

const Command kRows[] = {
    {"disk_cached", RunsOn::Main, [](App& app, ArgDecoder& a) -> Reply { return disk_cached(app, a.text("path")); }},
    {"disk_info", RunsOn::Main, [](App& app, ArgDecoder&) -> Reply { return disk_info(app); }},
    {"disk_scan", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return disk_scan(app, a.text("path")); }},
    {"disk_trash", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return disk_trash(app, a.text("path")); }},
};

}  // namespace

CommandRows disk_commands() { return kRows; }

void restore_disk_today(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text) return;
  auto r = read_json_text<DiskToday>(*text);
  if (!r) return;
  std::lock_guard l(diskMu);
  diskToday = std::move(*r);
}

DiskToday disk_today_copy() {
  std::lock_guard l(diskMu);
  return diskToday;
}

void track_disk_today(const std::string&) {}

}  // namespace vm
