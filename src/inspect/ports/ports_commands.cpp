#include "inspect/ports/ports_commands.h"

#include "core/records/json_reader.h"
#include "platform/keyed_map.h"
#include "platform/linux/files.h"

namespace vm {

void read_record(const Json& v, Track& t, const ReadCtx& c) {
  RecordIn r(v, "Track", c);
  r.req("first", t.first);
  r.req("last", t.last);
  r.req("bytes", t.bytes);
  r.done();
}

namespace {

Reply list_ports(App&) { return std::string("[]"); }

Reply port_detail(App&, const std::string&, uint16_t) {
  return std::string(R"({"addrs":[],"exposed":false,"holders":[],"conns":[]})");
}

Reply lookup_port(App&, uint16_t) { return std::string("[]"); }

const Command kRows[] = {
    {"list_ports", RunsOn::Worker, [](App& app, ArgDecoder&) -> Reply { return list_ports(app); }},
    {"port_detail", RunsOn::Worker,
     [](App& app, ArgDecoder& a) -> Reply {
       std::string proto = a.text("proto");
       uint16_t port = a.u16("port");
       return port_detail(app, proto, port);
     }},
    {"lookup_port", RunsOn::Worker, [](App& app, ArgDecoder& a) -> Reply { return lookup_port(app, a.u16("port")); }},
};

// Port key -> its track.
struct PortTracksTag {};
KeyedMap<std::string, Track>& port_tracks() { return keyed_map<PortTracksTag, std::string, Track>(); }

}  // namespace

CommandRows ports_commands() { return kRows; }

void restore_port_tracks(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text) return;
  auto r = read_json_text<std::map<std::string, Track>>(*text);
  if (!r) return;
  using Map = KeyedMap<std::string, Track>::Map;
  Map fresh(std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  port_tracks().with([&](Map& map) { map.swap(fresh); });
}

std::map<std::string, Track> port_tracks_copy() {
  return port_tracks().with([](const auto& map) { return std::map<std::string, Track>(map.begin(), map.end()); });
}

void track_idle_ports(App&, const std::string&) {}

}  // namespace vm
