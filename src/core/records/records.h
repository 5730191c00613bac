#pragma once
// The records of samples, alerts and results that travel to the web UI and
// into the data files. Field order is the JSON key order.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace vm {

constexpr uint32_t kUnknownUid = 4294967295u;

// The app text of the operating system's own processes.
inline constexpr std::string_view kSystemApp = "系统";
inline bool is_system_app(std::string_view app) { return app == kSystemApp; }

struct PowerSummary {
  float systemW = 0;
  uint32_t pct = 0;
  bool charging = false;
  bool plugged = false;
};

struct DiskRate {
  uint64_t read = 0;
  uint64_t write = 0;
};

struct NetRate {
  uint64_t rx = 0;
  uint64_t tx = 0;
};

struct CpuFigures {
  float total = 0;
  std::vector<float> cores;
  std::array<double, 3> load{0, 0, 0};
  std::string brand;
};

struct MemFigures {
  uint64_t total = 0, used = 0, app = 0, wired = 0, compressed = 0, cached = 0, free = 0;
  uint64_t swapTotal = 0, swapUsed = 0;
  uint32_t pressure = 1;
  uint32_t freePct = 0;
};

struct GpuFigures {
  float usage = 0;
  float renderer = 0;
  uint64_t usedMem = 0;
  std::string model;
};

struct Proc {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  std::string name;
  float cpu = 0;
  uint64_t mem = 0;
  bool footprint = false;
  float gpu = 0;
  uint64_t diskR = 0;
  uint64_t diskW = 0;
  uint32_t uid = kUnknownUid;
  std::string user;
  std::string app;
  std::string exe;
  uint64_t start = 0;
  std::vector<std::string> tags;
  float power = 0;
  float energy = 0;
  bool paused = false;
  bool bg = false;
  float hang = 0;       // written only when not 0
  bool unresp = false;  // written only when true
};

// An independent deep copy (texts and tags included).
inline Proc clone_proc(const Proc& p) { return p; }

struct Suggestion {
  std::string id;
  std::string kind;
  std::string label;
  uint32_t pid = 0;
  std::string name;
  std::string app;
  uint32_t uid = 0;
  std::string title;
  std::string reason;
  std::string hint;
  uint64_t mem = 0;
  float cpu = 0;
  uint64_t count = 0;
  bool tree = false;
  std::string ignoreKey;
  bool safe = false;
};

struct SelfUsage {
  float cpu = 0;
  uint64_t mem = 0;
  uint32_t uid = 0;
  float sampleMs = 0;
};

// One app's figures over all its processes (a system process is no app),
// for a snapshot that carries only some of them: the count, and the sums a
// page would add up from the full list, in its order, from the values as
// written (`json_number`).
struct AppTotal {
  std::string app;
  uint32_t n = 0;
  double cpu = 0;
  uint64_t mem = 0;
  double gpu = 0;
};

// Which processes a snapshot carries: every one, or only those a window's
// page draws (the overview's and the panel's apps), or none.
enum class ProcsView : uint8_t { All, Overview, Panel, None };
std::string_view procs_view_name(ProcsView v);
std::optional<ProcsView> procs_view_named(std::string_view name);

struct Snapshot {
  uint64_t ts = 0;
  uint32_t thermal = 0;
  std::optional<PowerSummary> power;
  DiskRate disk;
  NetRate net;
  CpuFigures cpu;
  MemFigures mem;
  GpuFigures gpu;
  std::vector<Proc> procs;
  std::vector<AppTotal> apps;  // of the apps whose processes a cut left out
  SelfUsage me;
  std::vector<Suggestion> suggest;
  ProcsView view = ProcsView::All;
  // Set on a message of changes to the "all" view: the `ts` of the sample
  // whose list the window holds; `procs` are then the processes new or
  // changed since it, in pid order, and `gone` the pids ended.
  std::optional<uint64_t> base;
  std::vector<uint32_t> gone;
};

struct Point {
  uint64_t ts = 0;
  float cpu = 0;
  float mem = 0;
  float gpu = 0;
  uint64_t compressed = 0;
  uint64_t swap = 0;
};

struct Top {
  uint32_t pid = 0;
  std::string name;
  std::string app;
  float cpu = 0;
  uint64_t mem = 0;
};

struct Minute {
  uint64_t ts = 0;
  float cpu = 0;
  float mem = 0;
  uint32_t pressure = 0;
  uint64_t swap = 0;
  std::vector<Top> top;
  std::vector<std::string> marks;
};

struct AlertEvent {
  uint64_t ts = 0;
  std::string ruleId;
  std::string title;
  std::string body;
  std::optional<uint32_t> pid;
  std::optional<std::string> app;
  double value = 0;
};

struct ProcResult {
  uint32_t pid = 0;
  std::string name;
  bool ok = false;
  bool needAdmin = false;
  std::string error;
};

struct BallState {
  float cpu = 0;
  float mem = 0;
  std::string level = "ok";
  uint64_t sug = 0;
  uint64_t sugMem = 0;
  double scale = 1.0;
  double alpha = 1.0;
};

struct Saved {
  int32_t x = 0;
  int32_t y = 0;
};

// Writers (compact JSON, keys in field order).
void write_json(JsonOut& o, const PowerSummary& v);
void write_json(JsonOut& o, const Proc& v);
void write_json(JsonOut& o, const Suggestion& v);
void write_json(JsonOut& o, const SelfUsage& v);
void write_json(JsonOut& o, const AppTotal& v);
void write_json(JsonOut& o, const Snapshot& v);
void write_json(JsonOut& o, const Point& v);
void write_json(JsonOut& o, const Top& v);
void write_json(JsonOut& o, const Minute& v);
void write_json(JsonOut& o, const AlertEvent& v);
void write_json(JsonOut& o, const ProcResult& v);
void write_json(JsonOut& o, const BallState& v);
void write_json(JsonOut& o, const Saved& v);

template <class T>
void write_json(JsonOut& o, const std::vector<T>& v) {
  o.begin_array();
  for (const T& e : v) write_json(o, e);
  o.end_array();
}

template <class T>
void write_json(JsonOut& o, const std::map<std::string, T>& v) {
  o.begin_object();
  for (const auto& [key, e] : v) {
    o.key(key);
    write_json(o, e);
  }
  o.end_object();
}

template <class T>
std::string to_json(const T& v) {
  JsonOut o;
  write_json(o, v);
  return o.take();
}

// The same JSON with every character beyond ASCII escaped: for the large
// events a page parses on every sample.
template <class T>
std::string to_ascii_json(const T& v) {
  JsonOut o;
  o.ascii_only();
  write_json(o, v);
  return o.take();
}

// Readers of the stored records (history files, alerts.json, ball.json).
void read_record(const Json& v, Point& out, const ReadCtx& c);
void read_record(const Json& v, Top& out, const ReadCtx& c);
void read_record(const Json& v, Minute& out, const ReadCtx& c);
void read_record(const Json& v, AlertEvent& out, const ReadCtx& c);
void read_record(const Json& v, Saved& out, const ReadCtx& c);

// The context for history files and alerts.json: a null float reads as NaN.
inline ReadCtx stored_ctx() { return ReadCtx{true}; }

}  // namespace vm
