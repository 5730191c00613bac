#include "inspect/net/net_commands.h"

#include <mutex>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "platform/linux/files.h"

namespace vm {

void read_record(const Json& v, NetToday& t, const ReadCtx& c) {
  RecordIn r(v, "Today", c);
  r.req("day", t.day);
  r.req("since", t.since);
  r.req("apps", t.apps);
  r.done();
  for (const auto& [app, pair] : t.apps)
    if (pair.size() != 2) throw JsonError("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
}

namespace {

std::mutex netMu;
std::optional<NetToday> netToday;
std::string netPath;

Reply net_conns(App&, uint32_t) { return std::string("[]"); }

Reply net_list(App&) {
  uint64_t since = 0;
  if (auto t = net_today_copy()) since = t->since;
  JsonOut o;
  o.begin_object().key("rows").begin_array().end_array();
  o.key("apps").begin_object().end_object();
  o.field("since", since).end_object();
  return o.take();
}

const Command kRows[] = {
    {"net_conns", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return net_conns(app, a.pid("pid")); }},
    {"net_list", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return net_list(app); }},
};

}  // namespace

CommandRows net_commands() { return kRows; }

void restore_net_today(const std::string& path, const std::string& todayKey) {
  std::lock_guard l(netMu);
  if (auto text = read_whole_file(path)) {
    auto r = read_json_text<NetToday>(*text);
    if (r && r->day == todayKey) netToday = std::move(*r);
  }
  netPath = path;
}

std::optional<NetToday> net_today_copy() {
  std::lock_guard l(netMu);
  return netToday;
}

std::string net_today_path() {
  std::lock_guard l(netMu);
  return netPath;
}

void track_net_today(App&) {}

}  // namespace vm
