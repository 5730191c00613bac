#pragma once
// Weekly statistics: one record per local day, mirrored in weekly.json.
// Every function here is called with the state lock held.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/records.h"
#include "core/util/clock.h"
#include "core/util/files.h"

namespace vm {

struct AppDay {
  uint32_t mins = 0;
  double cpu = 0;
  double mem = 0;
  uint64_t memMax = 0;
  uint32_t first = 0;
};

// The counters of a day, a week or a report row. In a stored Day, cpu and
// mem are sums over the sampled minutes; a report divides them by mins.
struct DayCounts {
  uint32_t mins = 0;
  double cpu = 0;
  double mem = 0;
  uint32_t stalls = 0;
  uint32_t tight = 0;
  uint32_t killed = 0;
  uint64_t freed = 0;
  uint64_t cleaned = 0;
};

// The counters' keys, in the order every writer puts them.
inline constexpr auto kDayCountFields = [](auto& c, auto&& field) {
  field("mins", c.mins);
  field("cpu", c.cpu);
  field("mem", c.mem);
  field("stalls", c.stalls);
  field("tight", c.tight);
  field("killed", c.killed);
  field("freed", c.freed);
  field("cleaned", c.cleaned);
};

struct Day : DayCounts {
  std::string day;
  uint32_t autoCount = 0;  // "auto" in weekly.json
  std::map<std::string, AppDay> apps;
};

// A process counted as ended: its sampled start time (0 when it was not in
// the sample) and when it was counted (ms).
struct CountedEnd {
  uint64_t start = 0;
  uint64_t atMs = 0;
};

struct FileData {
  std::vector<Day> days;  // oldest first, at most 70
  std::string notified;
  std::optional<std::string> path;
  uint32_t writeCounter = 0;
  // By pid, the processes counted as ended that a sample may still show:
  // one ended politely and then by force counts once. Not stored.
  std::map<uint32_t, CountedEnd> counted;
};

constexpr size_t kWeeklyDaysMax = 70;
constexpr size_t kDayAppsKept = 25;
// 70 days of trimmed apps take a few hundred KB; a far larger weekly.json is
// not one the program wrote.
constexpr uint64_t kWeeklyFileMax = 8u << 20;

// The local date of a ms time, "2025-03-07".
std::string day_key(uint64_t ms);

// The Day to add to for `key`, appended (and the previous last day's apps
// trimmed) when no stored day has it. The reference is valid until the next
// call that may append.
Day& get_day_entry(FileData& data, const std::string& key);

// Strict readers: missing keys take their defaults.
void read_record(const Json& v, AppDay& out, const ReadCtx& c);
void read_record(const Json& v, Day& out, const ReadCtx& c);
void write_json(JsonOut& o, const AppDay& a);
void write_json(JsonOut& o, const Day& d);
void read_record(const Json& v, FileData& out, const ReadCtx& c);

// weekly.json text and reading. An unreadable text gives an empty FileData.
std::string write_weekly_json(const FileData& data);
FileData read_weekly_json(std::string_view text);
// Reads weekly.json at `path`, its newest 70 days; the result keeps the path.
// An unreadable file gives an empty FileData and is moved aside.
FileData load_weekly(const std::string& path);

// Resets the write counter and, with a path, writes weekly.json through
// write_file_soon: under the state lock the text is made now and written
// once the lock is released. Errors are ignored.
void save_weekly(FileData& data);

// Freed bytes of a clean-up; 0 does nothing.
void record_cleaned_at(FileData& data, uint64_t bytes, uint64_t nowMs);
inline void record_cleaned(FileData& data, uint64_t bytes) { record_cleaned_at(data, bytes, now_ms()); }

// The weekly part of recording kills. `ended_pids` is taken before the
// state lock (an empty set means: lock nothing, record nothing);
// `record_kills_weekly` runs under the state lock with the latest sample
// (null when none) and adds killed/freed to today's Day, then saves. A
// process already counted (the same pid and start time, still in the
// sample or not yet sampled since) is not counted again.
std::set<uint32_t> ended_pids(const std::vector<ProcResult>& results);
void record_kills_weekly(FileData& data, const std::set<uint32_t>& pids, const Snapshot* latest, uint64_t nowMs);

// Alerts raised by auto rules in one tick; 0 does nothing.
void record_auto_at(FileData& data, uint32_t count, uint64_t nowMs);
inline void record_auto(FileData& data, uint32_t count) { record_auto_at(data, count, now_ms()); }

}  // namespace vm
