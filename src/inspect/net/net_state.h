#pragma once
// Per-process and per-app network traffic: the process-wide NetState that
// turns consecutive cumulative readings into rates and today's totals.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/records.h"
#include "platform/net_traffic.h"

namespace vm {

using SteadyTime = std::chrono::steady_clock::time_point;

struct NetRow {
  uint32_t pid = 0;
  std::string name;
  std::string app;
  std::string exe;
  uint64_t rxRate = 0;
  uint64_t txRate = 0;
  uint64_t rxToday = 0;
  uint64_t txToday = 0;
};

using AppTraffic = std::map<std::string, PidBytes>;

struct NetList {
  std::vector<NetRow> rows;
  AppTraffic apps;
  uint64_t since = 0;
};

struct NetState {
  std::string day;  // local date key of the day being counted
  AppTraffic apps;  // today's bytes per application name
  uint64_t since = 0;
  std::optional<std::string> path;     // net-today.json
  std::optional<SteadyTime> lastRead;  // when the counters in `prev` were read
  PidTraffic prev;
  PidTraffic today;
  PidTraffic rates;
};

// Adds one reading to `s` and answers the list as it then stands.
// `procs` maps the latest sample's pids to their records (empty without a
// sample); `dayKey` is today's local date key and `nowMs` the wall clock.
// A failed reading changes no counter, and a reading taken before the one
// already applied (two callers overlapping) is dropped: its bytes are in
// the newer one.
NetList apply_net_reading(NetState& s, const TrafficReading& r, const std::unordered_map<uint32_t, const Proc*>& procs,
                          const std::string& dayKey, uint64_t nowMs);

// The application name a pid's bytes are booked under.
std::string net_app_name(const Proc* p, uint32_t pid);

// Today's per-app traffic as net-today.json stores it.
struct NetToday {
  std::string day;
  uint64_t since = 0;
  std::map<std::string, std::vector<uint64_t>> apps;  // app -> [rx, tx]
};

class JsonOut;
void write_json(JsonOut& o, const PidBytes& b);
void write_json(JsonOut& o, const NetRow& v);
void write_json(JsonOut& o, const NetList& v);
void write_json(JsonOut& o, const NetToday& v);
std::string net_list_json(const NetList& l);
// Today's counting as net-today.json stores it.
NetToday net_today_of(const NetState& s);
std::string net_today_json(const NetState& s);
inline constexpr const char* kEmptyNetList = R"({"rows":[],"apps":{},"since":0})";

// Adopts a net-today.json text when it reads and its day is `todayKey`.
bool adopt_net_today(NetState& s, std::string_view text, const std::string& todayKey);
// Whether the text is a net-today.json record at all, of whatever day.
bool net_today_reads(std::string_view text);

}  // namespace vm
